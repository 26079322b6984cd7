/*
 * Keeps one key in memory and converts its value to and from raw bytes, hex, Base64 and a
 * scrambled export blob, while its settings convert between numbers and names. The text setters
 * wipe the old value before they look at the input, so a failed call leaves no key behind. The two
 * scrambled forms run through a provider, a session and a key object built from the record's own
 * checksum, IV and algorithm, so those settings must be in place before either is called. The
 * value buffer is wiped again when the record is overwritten or destroyed.
 */
#include "ckey.h"

#include <openssl/crypto.h>

#include <cstring>

#include "cbaselogger.h"
#include "ccryptokey.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "ckeyproperties.h"
#include "cpt.h"
#include "creturncode.h"
#include "keyvocabulary.h"
#include "pconvert.h"

namespace
{
// The record's own algorithm names: a subset of the parser's spellings.
const uint32_t kRecordAlgorithms[] = {0, 1, 4, 5, 11, 15, 16, 17, 21, 31, 35, 36, 46, 48, 116};
// The record names no checksum 6.
const stKeySettingName kRecordChecksumNames[] = {{0, "CHECKSUM_NONE"}, {1, "CHECKSUM_CRC32"}};

// The two limits belong together: Base64 turns 3 bytes into 4 characters, so 1536 / 3 * 4 = 2048.
// Changing one means changing the other.
constexpr unsigned int kBase64MaxValue = 1536;
constexpr unsigned int kBase64MaxText = 2048;
// Room for the scrambled blob of any symmetric or HMAC key.
constexpr unsigned int kBlobCapacity = 1024;

// Both name forms of the algorithm ask this list, so a number it lacks, such as 2, can be neither
// set by name nor reported by name.
bool recordHasAlgorithm(uint32_t id)
{
    for (uint32_t known : kRecordAlgorithms)
    {
        if (known == id)
        {
            return true;
        }
    }
    return false;
}

void logWarning(const char* text, int code)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString(text), code);
}

// An empty text passes, because the loop finds nothing to reject. Empty and odd-length texts are
// left to DecodeHex, which answers 0 for them.
bool isHexText(const PString& text)
{
    for (unsigned int i = 0; i < text.size(); ++i)
    {
        const char c = text[static_cast<int>(i)];
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit)
        {
            return false;
        }
    }
    return true;
}

// Decodes straight into out so that no unwiped copy of the bytes is left on
// the heap. 1; 0 for an empty or odd-length text (out empty); -14.
int DecodeHex(const PString& hex, CByteBuffer& out)
{
    const unsigned int n = hex.size();
    if (n == 0 || n % 2 != 0)
    {
        out.Clear();
        return 0;
    }
    const unsigned int bytes = n / 2;
    if (out.GetCapacity() < bytes)
    {
        // Grow is passed the shortfall, not the new size: 64 digits need 32 bytes, so a buffer of
        // 20 asks for 12 more.
        const int grown = out.Grow(bytes - out.GetCapacity());
        if (grown != 1)
        {
            return grown;
        }
    }
    // Goes in as the room available and comes back as the number of bytes written, which becomes
    // the buffer's count below.
    unsigned int written = out.GetCapacity();
    const int rc = P_hex2buffer(hex.c_str(), n, out.GetData(), &written);
    if (rc != 1)
    {
        // A conversion that fails part way may already have written key bytes, so the whole
        // capacity is wiped before the count is reset.
        OPENSSL_cleanse(out.GetData(), out.GetCapacity());
        out.Clear();
        return rc;
    }
    out.SetCount(written);
    return 1;
}

// Steps 1 and 2 of both scrambled forms: a software provider and a session.
int openSession(CCryptoProvider& provider, CCryptoSession& session)
{
    // The session is given a pointer to the provider, so the provider has to be initialized first
    // and has to outlive the session.
    int rc = provider.Initialize();
    if (rc != RC_SUCCESS)
    {
        logWarning("Failed to Initialize provider!", rc);
        return rc;
    }
    rc = session.Initialize(&provider);
    if (rc != RC_SUCCESS)
    {
        logWarning("Failed to open session!", rc);
    }
    return rc;
}

// Key bytes on the heap that are wiped before they are freed.
class CWipedBytes
{
public:
    explicit CWipedBytes(unsigned int size) : m_buffer(size) {}
    // A copy would put the key bytes in a second buffer, so the bytes stay with one owner and are
    // handed out by reference.
    CWipedBytes(const CWipedBytes&) = delete;
    CWipedBytes& operator=(const CWipedBytes&) = delete;
    ~CWipedBytes()
    {
        if (m_buffer.GetData() != nullptr)
        {
            OPENSSL_cleanse(m_buffer.GetData(), m_buffer.GetCapacity());
        }
    }
    CByteBuffer& Buffer() { return m_buffer; }

private:
    CByteBuffer m_buffer;
};

// Steps 3 and 4: the names of the record's settings, and the key object of
// a scrambled export with them.
int initializeScrambledKey(const CKey& key, CCryptoKey& cryptoKey)
{
    PString checksum;
    PString iv;
    PString algorithm;
    // The name getters fail for a number outside the record's tables. A checksum of 6 set through
    // the enum form, for example, has no row in kRecordChecksumNames, so the scrambled forms stop
    // here with RC_FAILED.
    if (key.GetCheckSum(checksum) != 1)
    {
        logWarning("GetCheckSum failed!", RC_FAILED);
        return RC_FAILED;
    }
    if (key.GetIV(iv) != 1)
    {
        logWarning("GetIV failed!", RC_FAILED);
        return RC_FAILED;
    }
    if (key.GetAlgorithm(algorithm) != 1)
    {
        logWarning("GetAlgorithm failed!", RC_FAILED);
        return RC_FAILED;
    }
    // The padding is fixed here; the record's own m_ePadding is not consulted, so changing it has
    // no effect on the scrambled forms.
    const int rc =
        cryptoKey.Initialize(checksum, iv, algorithm, PString("PADDING_PKCS5"),
                             PString("CPT_EXPORT_SCRAMBLED"), PString("NO"), PString(""), PString(""));
    if (rc != 1)
    {
        logWarning("Failed to initialize key!", rc);
    }
    return rc;
}

// Reads the blob's type from bytes 2 to 5, highest byte first: 00 00 01 02 gives 0x0102, or 258.
// There is no length check here, so the caller must have made sure of at least 6 bytes.
uint32_t blobType(const CByteBuffer& blob)
{
    const unsigned char* b = blob.GetData();
    return (uint32_t{b[2]} << 24) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 8) | uint32_t{b[5]};
}
// A key setting read from or written as its policy name; 0 for a name or
// value the table does not know (the setting then unchanged).
template <typename Setting>
int setFromName(const stKeySettingName* table, size_t count, const PString& name, Setting& setting)
{
    uint32_t value = 0;
    // The lookup writes to a local, so a name that is not found cannot disturb the setting.
    if (!keySettingValue(table, count, name.c_str(), &value))
    {
        return 0;
    }
    setting = static_cast<Setting>(value);
    return 1;
}

// The reverse of setFromName: finds the name for the stored number, and leaves the caller's text
// as it was when the table has no row for it.
template <typename Setting>
int nameOf(const stKeySettingName* table, size_t count, Setting setting, PString& name)
{
    const char* found = keySettingName(table, count, static_cast<uint32_t>(setting));
    if (found == nullptr)
    {
        return 0;
    }
    name = found;
    return 1;
}

} // namespace

// A new record does not start out empty: its value is these two bytes until a setter replaces
// them, so the hex form of a fresh record is "2000".
CKey::CKey()
{
    const unsigned char initial[2] = {0x20, 0x00};
    m_clKeyValue.Add(initial, sizeof(initial));
}

// The member defaults are in place before CopyFrom runs, so the external key id, which it leaves
// out, starts empty.
CKey::CKey(const CKey& other)
{
    CopyFrom(other);
}

CKey& CKey::operator=(const CKey& other)
{
    // Without this test CopyFrom would wipe the value it is about to copy.
    if (this != &other)
    {
        CopyFrom(other);
    }
    return *this;
}

CKey::~CKey()
{
    WipeValue();
}

// Copies field by field, so a new member has to be added here by hand or copies will silently keep
// its old or default value.
void CKey::CopyFrom(const CKey& other)
{
    // The old key is wiped before the assignment, because nothing is assumed about what the
    // assignment does with the bytes it replaces.
    WipeValue();
    m_clKeyValue = other.m_clKeyValue;
    m_i4KeyId = other.m_i4KeyId;
    m_i4DEKeyId = other.m_i4DEKeyId;
    m_eAlgorithm = other.m_eAlgorithm;
    m_eIv = other.m_eIv;
    m_eCheckSum = other.m_eCheckSum;
    m_ePadding = other.m_ePadding;
    m_i4KeySourceId = other.m_i4KeySourceId;
    m_sDescription = other.m_sDescription;
    m_eKeyState = other.m_eKeyState;
    m_sCreationTime = other.m_sCreationTime;
    m_sExternalKeyGroup = other.m_sExternalKeyGroup;
    m_sKeyOwner = other.m_sKeyOwner;
    m_sActivationTime = other.m_sActivationTime;
    m_sModificationTime = other.m_sModificationTime;
    m_i4KeyLength = other.m_i4KeyLength;
    m_sUID = other.m_sUID;
    m_sMAC = other.m_sMAC;
    m_i4KeyType = other.m_i4KeyType;
}

void CKey::WipeValue()
{
    if (m_clKeyValue.GetData() != nullptr)
    {
        // Covers the capacity and not just the count: when a 16-byte key has replaced a 32-byte
        // one in the same storage, bytes past the count may still belong to the older key.
        OPENSSL_cleanse(m_clKeyValue.GetData(), m_clKeyValue.GetCapacity());
    }
    m_clKeyValue.Clear();
}

int CKey::GetKeyValue(CByteBuffer& value) const
{
    value = m_clKeyValue;
    return 1;
}

int CKey::SetKeyValue(const CByteBuffer& value)
{
    // When the argument is the record's own buffer, wiping first would destroy the source, so the
    // call then changes nothing.
    if (&value != &m_clKeyValue)
    {
        WipeValue();
        m_clKeyValue = value;
    }
    return 1;
}

// The character check comes before the length check: "xyz" gives RC_INVALID_FORMAT, while "abc"
// passes it and gets 0 from DecodeHex for its odd length. The old value is gone in both cases.
int CKey::SetHexKeyValue(const PString& hex)
{
    WipeValue();
    // Key texts come from downloads; a stray character must not become key bits.
    if (!isHexText(hex))
    {
        return RC_INVALID_FORMAT;
    }
    return DecodeHex(hex, m_clKeyValue);
}

int CKey::GetHexKeyValue(PString& hex) const
{
    // Any failure code of the conversion is folded into -1.
    return m_clKeyValue.ToHex(hex) == 1 ? 1 : -1;
}

int CKey::SetBase64KeyValue(const PString& text)
{
    WipeValue();
    const unsigned int capacity = m_clKeyValue.GetCapacity();
    // The limit compares characters with bytes, so it is stricter than the decoded size needs: a
    // 32-byte key is 44 characters long and needs a capacity of 44.
    if (text.size() == 0 || text.size() > capacity || m_clKeyValue.GetData() == nullptr)
    {
        return -1;
    }
    unsigned int decoded = 0;
    const int rc = P_decodebase64(m_clKeyValue.GetData(), capacity, text.c_str(), text.size(), &decoded);
    if (rc != 1)
    {
        // Bytes decoded before the failure are still in the buffer although its count was never
        // set, hence the second wipe.
        WipeValue();
        return rc;
    }
    m_clKeyValue.SetCount(decoded);
    return 1;
}

int CKey::GetBase64KeyValue(PString& text) const
{
    // Emptied before any check, so a caller never mistakes an earlier text for this key's when the
    // call fails.
    text = "";
    const unsigned int count = m_clKeyValue.GetCount();
    if (count == 0 || count > kBase64MaxValue)
    {
        return -1;
    }
    // The extra character keeps the array zero-terminated even when 1536 bytes fill all 2048
    // characters.
    char encoded[kBase64MaxText + 1] = {};
    unsigned int length = 0;
    const int rc = P_encodebase64(encoded, kBase64MaxText, m_clKeyValue.GetData(), count, &length);
    if (rc == 1)
    {
        text.Append(length, encoded);
    }
    // The text is the key in another spelling.
    OPENSSL_cleanse(encoded, sizeof(encoded));
    return rc;
}

int CKey::GetJexHexKeyValue(PString& hex) const
{
    // Locals are destroyed in reverse order, so the key object goes first, then the session, then
    // the provider the session points to. Keep the declarations in this order.
    CCryptoProvider provider;
    CCryptoSession session;
    int rc = openSession(provider, session);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CCryptoKey cryptoKey;
    rc = initializeScrambledKey(*this, cryptoKey);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The value goes into the key object through the open session, and the export format is set
    // before Export. Each step returns its own code, and the caller's text is written only by the
    // last line.
    rc = cryptoKey.SetKey(&session, m_clKeyValue);
    if (rc != RC_SUCCESS)
    {
        logWarning("Set key failed!", rc);
        return rc;
    }
    rc = cryptoKey.SetExportFormat(CPT_EXPORT_SCRAMBLED);
    if (rc != RC_SUCCESS)
    {
        logWarning("Init key export properties failed!", rc);
        return rc;
    }
    CKeyProperties exported;
    CByteBuffer blob(kBlobCapacity);
    rc = cryptoKey.Export(nullptr, exported, blob);
    if (rc != RC_SUCCESS)
    {
        logWarning("Failed to export key!", rc);
        return rc;
    }
    return blob.ToHex(hex) == 1 ? RC_SUCCESS : RC_FAILED;
}

// Checks run from the record outwards: session, settings, hex text, blob type, then the
// unwrapping. The old value is wiped before all of them, so even a provider that fails to start
// leaves the record without a key.
int CKey::SetJexHexKeyValue(const PString& hex)
{
    WipeValue();
    CCryptoProvider provider;
    CCryptoSession session;
    int rc = openSession(provider, session);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CCryptoKey cryptoKey;
    // The blob is opened without this object, but building it makes a record whose checksum, IV or
    // algorithm has no name fail before the hex is read.
    rc = initializeScrambledKey(*this, cryptoKey);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Sized so that DecodeHex has no need to grow it, since growing could leave bytes in storage
    // the wipe does not reach: 64 digits need 32 bytes and get 33. The extra byte also keeps the
    // size above zero for an empty text.
    CWipedBytes blob(hex.size() / 2 + 1);
    rc = isHexText(hex) ? DecodeHex(hex, blob.Buffer()) : RC_INVALID_FORMAT;
    if (rc != 1)
    {
        logWarning("Converting key to byte failed!", rc);
        return rc;
    }
    // The blob is opened in place rather than imported and re-marked as
    // plaintext-exportable: a key never leaves in a form its export bits
    // refuse, and this form is the scrambled one the blob declares.
    CByteBuffer& bytes = blob.Buffer();
    stCptBlob opened = {bytes.GetCount(), bytes.GetData()};
    stCptKeyProps blobProps;
    memset(&blobProps, 0, sizeof(blobProps));
    // The count is tested first because blobType reads up to byte 5.
    if (bytes.GetCount() < 6 || blobType(bytes) != CPT_EXPORT_SCRAMBLED)
    {
        rc = RC_INVALID_KEY_DATA;
    }
    else
    {
        rc = cptiUnwrapKeyValue(nullptr, &opened, &blobProps, nullptr);
    }
    if (rc != RC_SUCCESS)
    {
        logWarning("Import key failed!", rc);
        return rc;
    }
    // The descriptor now gives the position and length of the clear value. Add appends, so the
    // wipe at the start is what makes these bytes the whole value.
    rc = m_clKeyValue.Add(opened.pData, opened.ui4Len);
    if (rc != 1)
    {
        WipeValue();
        logWarning("Failed to export key!", rc);
        return rc;
    }
    return RC_SUCCESS;
}

int CKey::GetKeyId(int& id) const
{
    id = m_i4KeyId;
    return 1;
}

int CKey::SetKeyId(int id)
{
    m_i4KeyId = id;
    return 1;
}

int CKey::GetDEKeyId(int& id) const
{
    id = m_i4DEKeyId;
    return 1;
}

int CKey::SetDEKeyId(int id)
{
    m_i4DEKeyId = id;
    return 1;
}

// Belongs to this object alone: CopyFrom does not carry it, so code that copies a record has to
// set it again where it is needed.
int CKey::SetExternalKeyId(const PString& id)
{
    m_sExternalKeyId = id;
    return 1;
}

PString CKey::GetExternalKeyId() const
{
    return m_sExternalKeyId;
}

int CKey::GetAlgorithm(eP_CRYPTO_ALGORITHM& algorithm) const
{
    algorithm = m_eAlgorithm;
    return 1;
}

int CKey::SetAlgorithm(eP_CRYPTO_ALGORITHM algorithm)
{
    m_eAlgorithm = algorithm;
    return 1;
}

// Stores any number without the list check of the name form. After SetAlgorithm(2u) the enum
// getter returns 2, but the name getter returns 0.
int CKey::SetAlgorithm(unsigned int algorithm)
{
    m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(algorithm);
    return 1;
}

int CKey::SetAlgorithm(const PString& name)
{
    uint32_t id = 0;
    // Two conditions: the parser must know the spelling, and its number must be in
    // kRecordAlgorithms. A name known to the parser alone is refused.
    if (!keyParseAlgorithm(name.c_str(), &id) || !recordHasAlgorithm(id))
    {
        return 0;
    }
    m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(id);
    return 1;
}

int CKey::GetAlgorithm(PString& name) const
{
    const uint32_t id = static_cast<uint32_t>(m_eAlgorithm);
    const stKeyAlgorithmName* row = keyFindAlgorithm(id);
    // A row may exist without a parsed spelling, so the pointer is tested before it is assigned to
    // the text.
    if (row == nullptr || row->pszParsed == nullptr || !recordHasAlgorithm(id))
    {
        return 0;
    }
    name = row->pszParsed;
    return 1;
}

int CKey::GetIV(eP_IV_TYPE& iv) const
{
    iv = m_eIv;
    return 1;
}

int CKey::SetIV(eP_IV_TYPE iv)
{
    m_eIv = iv;
    return 1;
}

int CKey::SetIV(const PString& name)
{
    return setFromName(g_keyIvNames, g_keyIvNameCount, name, m_eIv);
}

int CKey::GetIV(PString& name) const
{
    return nameOf(g_keyIvNames, g_keyIvNameCount, m_eIv, name);
}

int CKey::GetCheckSum(eP_CHECKSUM_TYPE& checksum) const
{
    checksum = m_eCheckSum;
    return 1;
}

int CKey::SetCheckSum(eP_CHECKSUM_TYPE checksum)
{
    m_eCheckSum = checksum;
    return 1;
}

int CKey::SetCheckSum(const PString& name)
{
    // The 2 is the row count of kRecordChecksumNames, here and in the name getter; both must
    // follow when a row is added.
    return setFromName(kRecordChecksumNames, 2, name, m_eCheckSum);
}

int CKey::GetCheckSum(PString& name) const
{
    return nameOf(kRecordChecksumNames, 2, m_eCheckSum, name);
}

int CKey::GetPadding(eP_PADDING_TYPE& padding) const
{
    padding = m_ePadding;
    return 1;
}

int CKey::SetPadding(eP_PADDING_TYPE padding)
{
    m_ePadding = padding;
    return 1;
}

int CKey::SetPadding(const PString& name)
{
    return setFromName(g_keyPaddingNames, g_keyPaddingNameCount, name, m_ePadding);
}

int CKey::GetPadding(PString& name) const
{
    return nameOf(g_keyPaddingNames, g_keyPaddingNameCount, m_ePadding, name);
}

int CKey::GetKeySourceId(int& source) const
{
    source = m_i4KeySourceId;
    return 1;
}

int CKey::SetKeySourceId(int source)
{
    m_i4KeySourceId = source;
    return 1;
}

int CKey::SetKeySourceIdInternal()
{
    m_i4KeySourceId = m_i4KeySourceInternal;
    return 1;
}

int CKey::SetKeySourceIdHSM()
{
    m_i4KeySourceId = m_i4KeySourceHSM;
    return 1;
}

int CKey::GetDescription(PString& text) const
{
    text = m_sDescription;
    return 1;
}

int CKey::SetDescription(const PString& text)
{
    m_sDescription = text;
    return 1;
}

int CKey::GetKeyState(eP_KEY_STATE& state) const
{
    state = m_eKeyState;
    return 1;
}

int CKey::SetKeyState(eP_KEY_STATE state)
{
    m_eKeyState = state;
    return 1;
}

int CKey::GetKeyCreationTime(PString& text) const
{
    text = m_sCreationTime;
    return 1;
}

int CKey::SetKeyCreationTime(const PString& text)
{
    m_sCreationTime = text;
    return 1;
}

int CKey::GetExternalKeyGroup(PString& text) const
{
    text = m_sExternalKeyGroup;
    return 1;
}

int CKey::SetExternalKeyGroup(const PString& text)
{
    m_sExternalKeyGroup = text;
    return 1;
}

int CKey::GetKeyOwner(PString& text) const
{
    text = m_sKeyOwner;
    return 1;
}

int CKey::SetKeyOwner(const PString& text)
{
    m_sKeyOwner = text;
    return 1;
}

int CKey::GetKeyActivationTime(PString& text) const
{
    text = m_sActivationTime;
    return 1;
}

int CKey::SetKeyActivationTime(const PString& text)
{
    m_sActivationTime = text;
    return 1;
}

int CKey::GetKeyModificationTime(PString& text) const
{
    text = m_sModificationTime;
    return 1;
}

int CKey::SetKeyModificationTime(const PString& text)
{
    m_sModificationTime = text;
    return 1;
}

int CKey::GetKeyLength(int& length) const
{
    length = m_i4KeyLength;
    return 1;
}

// Stored as given and not tied to the value: replacing the key bytes does not update it, and
// setting it does not resize them.
int CKey::SetKeyLength(int length)
{
    m_i4KeyLength = length;
    return 1;
}

int CKey::GetUID(PString& text) const
{
    text = m_sUID;
    return 1;
}

int CKey::SetUID(const PString& text)
{
    m_sUID = text;
    return 1;
}

int CKey::GetMAC(PString& text) const
{
    text = m_sMAC;
    return 1;
}

int CKey::SetMAC(const PString& text)
{
    m_sMAC = text;
    return 1;
}

int CKey::GetKeyType(int& type) const
{
    type = m_i4KeyType;
    return 1;
}

int CKey::SetKeyType(int type)
{
    m_i4KeyType = type;
    return 1;
}
