/*
 * Wraps key handles of the cpt library: a private or secret key, and for RSA also a public one,
 * each with its own settings. Initialize stores the settings, and SetKey, Create, CreatePair and
 * CreatePwdKey turn them into library attributes, so it must come first; Import calls it itself,
 * and LoadKey works from a label and an id alone. The object owns both handles, and a new key
 * destroys the one it replaces. Export goes the other way, from a held handle and its settings to
 * a blob that can be wrapped under a master key.
 */
#include "ccryptokey.h"

#include "ccryptosession.h"
#include "cfile.h"
#include "cmasterkey.h"
#include "cptcrypt.h"
#include "creturncode.h"
#include "csecretfile.h"
#include "secretwipe.h"

#include <cstring>

namespace
{
constexpr int VARIANT_WITH_TERMINATOR = 3;

// Copies text into a NUL-padded field only when it fits within maxText.
void CopyField(char (&field)[CPT_LABEL_SIZE], const PString& text, size_t maxText)
{
    // A longer text is left out whole, not cut, and no error is reported. No terminator is written
    // either, so the caller must have zeroed the field.
    if (text.size() <= maxText)
    {
        memcpy(field, text.c_str(), text.size());
    }
}

const char* LabelOrNull(const PString& label)
{
    // An empty label reaches the library as a null pointer, not as an empty text.
    return label.size() > 0 ? label.c_str() : nullptr;
}

// Encryption parameters of a key's settings; false when one cannot be read.
bool CipherParameters(const CKeyProperties& properties, stCptEncPar& par)
{
    unsigned int algorithm = 0;
    unsigned char padding = 0, iv = 0, checksum = 0;
    if (properties.GetAlgorithmId(algorithm) != RC_SUCCESS ||
        properties.GetPaddingSettings(padding) != RC_SUCCESS || properties.GetIvSettings(iv) != RC_SUCCESS ||
        properties.GetChecksumSettings(checksum) != RC_SUCCESS)
    {
        return false;
    }
    par = {algorithm, padding, iv, checksum};
    return true;
}
} // namespace

CCryptoKey::CCryptoKey() : m_pPublic(nullptr), m_pPrivate(nullptr) {}

CCryptoKey::~CCryptoKey()
{
    if (m_pPrivate != nullptr || m_pPublic != nullptr)
    {
        Destroy(PString());
    }
}

int CCryptoKey::SessionHandle(CCryptoSession* session, stCptSsnNode*& handle)
{
    if (session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    session->GetHandle(handle);
    return RC_SUCCESS;
}

// Common start of the calls that make a single key. The settings are read before the session is
// checked, so unreadable settings give RC_FAILED even when the session is null too. It uses the
// private settings for secret and password keys as well.
int CCryptoKey::Prepare(CCryptoSession* session, bool withUid, size_t maxText, stCptKeyProps& attributes,
                        stCptSsnNode*& handle) const
{
    if (BuildAttributes(m_clPrivateProperties, withUid, maxText, attributes) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    return SessionHandle(session, handle);
}

void CCryptoKey::ReplacePrivate(stCptKeyNode* handle)
{
    // Passing the handle already held must not destroy it, or a dead handle would be stored below.
    // Null simply drops the held key.
    if (m_pPrivate != nullptr && m_pPrivate != handle)
    {
        cptDestroyKey(m_pPrivate, nullptr, nullptr);
    }
    m_pPrivate = handle;
}

// Copies the settings and leaves any held key alone. For a type outside the RSA range only the
// private settings change; the public ones keep their earlier content.
int CCryptoKey::Initialize(CKeyProperties* properties)
{
    if (properties == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int type = -1;
    if (properties->GetKeyType(type) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    // RSA settings split into the private type and the public one after it.
    if (type >= 0 && type <= static_cast<int>(CPT_KEY_RSA2048_PUBLIC))
    {
        // Either half of a pair may be named. CPT_KEY_RSA2048_PUBLIC, for example, lies above
        // CPT_KEY_RSA1024_PUBLIC, so the private settings get CPT_KEY_RSA2048_PRIVATE and the
        // public ones that value plus 1.
        const int privateType = type <= static_cast<int>(CPT_KEY_RSA1024_PUBLIC)
                                    ? static_cast<int>(CPT_KEY_RSA1024_PRIVATE)
                                    : static_cast<int>(CPT_KEY_RSA2048_PRIVATE);
        m_clPublicProperties = *properties;
        m_clPublicProperties.SetKeyType(privateType + 1);
        m_clPrivateProperties = *properties;
        m_clPrivateProperties.SetKeyType(privateType);
        return RC_SUCCESS;
    }
    m_clPrivateProperties = *properties;
    return RC_SUCCESS;
}

int CCryptoKey::Initialize(unsigned char checksum, unsigned char iv, unsigned int algorithm,
                           unsigned char padding, unsigned int exportFormat, unsigned int keyToken,
                           const PString& label, const PString& keyUid)
{
    // Built in a local object first, so refused values leave the held settings as they were.
    CKeyProperties properties;
    const int rc =
        properties.Initialize(checksum, iv, algorithm, padding, exportFormat, keyToken, label, keyUid);
    return rc == RC_SUCCESS ? Initialize(&properties) : rc;
}

int CCryptoKey::Initialize(const PString& checksum, const PString& iv, const PString& algorithm,
                           const PString& padding, const PString& exportFormat, const PString& keyToken,
                           const PString& label, const PString& keyUid)
{
    CKeyProperties properties;
    const int rc =
        properties.Initialize(checksum, iv, algorithm, padding, exportFormat, keyToken, label, keyUid);
    return rc == RC_SUCCESS ? Initialize(&properties) : rc;
}

int CCryptoKey::BuildAttributes(const CKeyProperties& properties, bool withUid, size_t maxText,
                                stCptKeyProps& attributes)
{
    // Needed before CopyField, which may write nothing; without it szKeyId would hold stray stack
    // bytes whenever withUid is false.
    memset(&attributes, 0, sizeof(attributes));
    unsigned int format = 0, token = 0;
    PString label, uid;
    int type = -1;
    // The id is read only when asked for, so a failure to read it cannot stop callers that do not
    // use it.
    if (properties.GetExportFormat(format) != RC_SUCCESS || properties.GetIsKeyToken(token) != RC_SUCCESS ||
        properties.GetKeyLabel(label) != RC_SUCCESS ||
        (withUid && properties.GetKeyidUID(uid) != RC_SUCCESS) || properties.GetKeyType(type) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    attributes.ui4KeyType = static_cast<uint32_t>(type);
    attributes.ui4ExportFormat = format;
    attributes.ui4IsKeyToken = token;
    CopyField(attributes.szLabel, label, maxText);
    if (withUid)
    {
        CopyField(attributes.szKeyId, uid, maxText);
    }
    return RC_SUCCESS;
}

int CCryptoKey::SetKey(CCryptoSession* session, const CByteBuffer& key)
{
    stCptKeyProps attributes;
    stCptSsnNode* handle = nullptr;
    const int rc = Prepare(session, false, CPT_LABEL_SIZE - 1, attributes, handle);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The library writes the new handle straight into m_pPrivate, so the old key must be destroyed
    // first or its handle would be lost. Unlike in Create, a failure here therefore does not keep
    // the earlier key.
    ReplacePrivate(nullptr);
    return cptSetKey(handle, &attributes, key.GetData(), key.GetCount(), nullptr, &m_pPrivate);
}

int CCryptoKey::Create(CCryptoSession* session, int variant)
{
    stCptKeyProps attributes;
    // One byte stays free for the terminator, and for variant 3 one more: a label of
    // CPT_LABEL_SIZE - 1 characters is copied for other variants but left out for variant 3.
    const size_t maxText = variant == VARIANT_WITH_TERMINATOR ? CPT_LABEL_SIZE - 2 : CPT_LABEL_SIZE - 1;
    stCptSsnNode* handle = nullptr;
    int rc = Prepare(session, true, maxText, attributes, handle);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Made in a local variable, so a failure leaves the held key in place.
    stCptKeyNode* made = nullptr;
    rc = cptCreateKey(handle, &attributes, &made);
    if (rc == RC_SUCCESS)
    {
        ReplacePrivate(made);
    }
    return rc;
}

// Needs an earlier Initialize with an RSA type, as only that fills the public settings.
int CCryptoKey::CreatePair(CCryptoSession* session)
{
    stCptKeyProps privateAttributes, publicAttributes;
    if (BuildAttributes(m_clPrivateProperties, false, CPT_LABEL_SIZE - 1, privateAttributes) != RC_SUCCESS ||
        BuildAttributes(m_clPublicProperties, false, CPT_LABEL_SIZE - 1, publicAttributes) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    stCptSsnNode* handle = nullptr;
    int rc = SessionHandle(session, handle);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptKeyNode* privateKey = nullptr;
    stCptKeyNode* publicKey = nullptr;
    rc = cptCreateKeyPair(handle, &privateAttributes, &publicAttributes, &privateKey, &publicKey);
    if (rc == RC_SUCCESS)
    {
        // Both halves change together, and only once the library has made the new pair; until then
        // the old pair stays usable.
        ReplacePrivate(privateKey);
        DestroyPublicKey(PString());
        m_pPublic = publicKey;
    }
    return rc;
}

int CCryptoKey::CreatePwdKey(CCryptoSession* session, const PString& salt, const PString& password,
                             unsigned int method, unsigned int iterations)
{
    stCptKeyProps attributes;
    stCptSsnNode* handle = nullptr;
    int rc = Prepare(session, false, CPT_LABEL_SIZE - 1, attributes, handle);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stCptPwdPar par = {method, iterations};
    stCptKeyNode* made = nullptr;
    // Password and salt are passed as bytes with their lengths, without the terminating zero.
    rc = cptCreatePwdKey(handle, &attributes, &par, reinterpret_cast<const uint8_t*>(password.c_str()),
                         password.size(), reinterpret_cast<const uint8_t*>(salt.c_str()), salt.size(), &made);
    if (rc == RC_SUCCESS)
    {
        ReplacePrivate(made);
    }
    return rc;
}

int CCryptoKey::Import(CCryptoSession* session, CMasterKey* masterKey, CKeyProperties* properties,
                       const CByteBuffer& blob)
{
    // Initialize also rejects null properties, which the code below relies on when it reads them.
    // The settings are replaced here already, so they stay replaced if a later step fails, while
    // the held key changes only on success.
    if (Initialize(properties) != RC_SUCCESS || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int token = 0;
    PString label;
    if (properties->GetIsKeyToken(token) != RC_SUCCESS || properties->GetKeyLabel(label) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    stCptImportPar par;
    memset(&par, 0, sizeof(par));
    // Without a master key pUnwrapKey stays null from the memset, and the blob is imported with no
    // unwrapping key.
    if (masterKey != nullptr)
    {
        masterKey->GetKeyHandle(par.pUnwrapKey);
    }
    par.ui4LabelFlag = token;
    CopyField(par.szLabel, label, CPT_LABEL_SIZE - 1);
    stCptSsnNode* handle = nullptr;
    session->GetHandle(handle);
    // The cast is needed because the same blob type also serves as output in ExportHandle; here it
    // is only the input.
    const stCptBlob in = {blob.GetCount(), const_cast<uint8_t*>(blob.GetData())};
    stCptKeyNode* made = nullptr;
    const int rc = cptImportKey(handle, &in, 1, &par, nullptr, &made);
    if (rc == RC_SUCCESS)
    {
        ReplacePrivate(made);
    }
    return rc;
}

// Shared by both Export overloads. The format comes from properties and the encryption parameters
// from cipherProperties; they are separate so that the public key can be exported in its own
// format but with the private key's cipher settings.
int CCryptoKey::ExportHandle(stCptKeyNode* handle, CMasterKey* masterKey, const CKeyProperties& properties,
                             const CKeyProperties& cipherProperties, CByteBuffer& blob)
{
    unsigned int format = 0;
    stCptEncPar cipher;
    if (properties.GetExportFormat(format) != RC_SUCCESS || !CipherParameters(cipherProperties, cipher))
    {
        return RC_FAILED;
    }
    stCptExportPar par = {format, nullptr, &cipher};
    if (masterKey != nullptr)
    {
        masterKey->GetKeyHandle(par.pWrapKey);
    }
    // The buffer is not allocated or grown here; the caller must bring one with enough room.
    if (blob.GetData() == nullptr)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    // ui4Len goes in as the room and comes back as the length written: with SaveToFile's buffer it
    // is 4096 before the call and the size of the exported key after it.
    stCptBlob out = {blob.GetCapacity(), blob.GetData()};
    const int rc = cptExportKey(handle, &par, &out, 1);
    if (rc == RC_SUCCESS)
    {
        blob.SetCount(out.ui4Len);
    }
    return rc;
}

int CCryptoKey::Export(CMasterKey* masterKey, CKeyProperties& properties, CByteBuffer& blob)
{
    const int rc = ExportHandle(m_pPrivate, masterKey, m_clPrivateProperties, m_clPrivateProperties, blob);
    if (rc == RC_SUCCESS)
    {
        properties = m_clPrivateProperties;
    }
    return rc;
}

int CCryptoKey::Export(CMasterKey* masterKey, CKeyProperties& privateProperties, CByteBuffer& privateBlob,
                       CKeyProperties& publicProperties, CByteBuffer& publicBlob)
{
    int rc = ExportHandle(m_pPrivate, masterKey, m_clPrivateProperties, m_clPrivateProperties, privateBlob);
    // Without a public key publicBlob is left untouched, although publicProperties is still set
    // below. If the public export fails, privateBlob is already filled and remains so.
    if (rc == RC_SUCCESS && m_pPublic != nullptr)
    {
        rc = ExportHandle(m_pPublic, masterKey, m_clPublicProperties, m_clPrivateProperties, publicBlob);
    }
    if (rc == RC_SUCCESS)
    {
        privateProperties = m_clPrivateProperties;
        publicProperties = m_clPublicProperties;
    }
    return rc;
}

int CCryptoKey::SaveToFile(const PString& path, CMasterKey* masterKey)
{
    CKeyProperties properties;
    CByteBuffer blob(4096u);
    int rc = Export(masterKey, properties, blob);
    if (rc == RC_SUCCESS)
    {
        rc = CSecretFile::Write(path, blob.GetData(), blob.GetCount());
    }
    // Wiped after a failed write too, since without a master key the blob is not wrapped.
    WipeSecret(blob);
    return rc;
}

int CCryptoKey::LoadFromFile(const PString& path, CByteBuffer& buffer)
{
    const int rc = ValidKeyFile(path);
    return rc == RC_SUCCESS ? CSecretFile::Read(path, buffer) : rc;
}

int CCryptoKey::ValidKeyFile(const PString& path)
{
    unsigned int size = 0;
    // Only the success of the size query counts; the size itself is not looked at.
    return CFile::GetFileSize(path, size);
}

// Replaces the held key with one the library finds by label and id. The settings are not changed,
// so a later Export applies the ones already held to the loaded key.
int CCryptoKey::LoadKey(CCryptoSession* session, const PString& label, const PString& keyUid)
{
    stCptSsnNode* handle = nullptr;
    int rc = SessionHandle(session, handle);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptKeyNode* found = nullptr;
    rc = cptGetKey(handle, label.c_str(), keyUid.c_str(), &found);
    if (rc == RC_SUCCESS)
    {
        ReplacePrivate(found);
    }
    return rc;
}

// Exports a stored key in plaintext through a temporary handle; the key and settings held by this
// object play no part. The caller must provide the buffer and look after the plain key bytes.
int CCryptoKey::GetKey(CCryptoSession* session, const PString& label, CByteBuffer& out)
{
    stCptSsnNode* handle = nullptr;
    int rc = SessionHandle(session, handle);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptKeyNode* found = nullptr;
    rc = cptGetKey(handle, label.c_str(), "", &found);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stCptExportPar par = {CPT_EXPORT_PLAINTEXT, nullptr, nullptr};
    stCptBlob blob = {out.GetCapacity(), out.GetData()};
    rc = out.GetData() != nullptr ? cptExportKey(found, &par, &blob, 1) : RC_BUFFER_TOO_SMALL;
    if (rc == RC_SUCCESS)
    {
        out.SetCount(blob.ui4Len);
    }
    // Reached after a failed export or a missing buffer too, so the temporary handle is released
    // in each case.
    cptDestroyKey(found, nullptr, nullptr);
    return rc;
}

int CCryptoKey::SetExportFormat(unsigned int format)
{
    // Affects later exports of the private key; the public key keeps the format in its own
    // settings.
    return m_clPrivateProperties.SetExportFormat(format);
}

// The handle stays owned by this object and becomes invalid when the key is replaced or destroyed.
// It is null, still with RC_SUCCESS, while no key is held, so callers must test the handle itself.
int CCryptoKey::GetPrivateKeyHandle(stCptKeyNode*& handle) const
{
    handle = m_pPrivate;
    return RC_SUCCESS;
}

int CCryptoKey::GetPublicKeyHandle(stCptKeyNode*& handle) const
{
    handle = m_pPublic;
    return RC_SUCCESS;
}

int CCryptoKey::GetPrivateProperties(CKeyProperties& properties) const
{
    properties = m_clPrivateProperties;
    return RC_SUCCESS;
}

int CCryptoKey::GetPublicProperties(CKeyProperties& properties) const
{
    properties = m_clPublicProperties;
    return RC_SUCCESS;
}

int CCryptoKey::SetKekId(const PString& kekId)
{
    m_sKekId = kekId;
    return RC_SUCCESS;
}

// Clearing each handle after its release makes a second call, or the destructor after this one, do
// nothing. The library's results are not passed on: the answer is RC_SUCCESS in every case.
int CCryptoKey::Destroy(const PString& label)
{
    if (m_pPrivate != nullptr)
    {
        cptDestroyKey(m_pPrivate, LabelOrNull(label), nullptr);
        m_pPrivate = nullptr;
    }
    return DestroyPublicKey(label);
}

int CCryptoKey::DestroyPublicKey(const PString& label)
{
    if (m_pPublic != nullptr)
    {
        cptDestroyKey(m_pPublic, LabelOrNull(label), nullptr);
        m_pPublic = nullptr;
    }
    return RC_SUCCESS;
}
