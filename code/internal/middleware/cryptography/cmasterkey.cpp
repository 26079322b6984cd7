/*
 * Creates, rebuilds, exports and imports one provider key and keeps its handle. Create and Import
 * pass a new handle to Adopt only after the library has delivered it, so when the library refuses,
 * the held key stays in place. Operations that need the provider resolve its node first and stop
 * if there is none. The file methods build on these: saving a key exports it first, and loading
 * share files ends in a rebuild through Create. Local share storage and the exported blob are
 * wiped before return.
 */
#include "cmasterkey.h"

#include "ccryptoprovider.h"
#include "cptmasterkey.h"
#include "creturncode.h"
#include "csecretfile.h"
#include "secretwipe.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{
// The record holds shares: wipe it however Create leaves.
struct CWipedRecord
{
    stCptMasterKeyPar par = {};
    CWipedRecord() = default;
    CWipedRecord(const CWipedRecord&) = delete;
    CWipedRecord& operator=(const CWipedRecord&) = delete;
    ~CWipedRecord() { OPENSSL_cleanse(&par, sizeof(par)); }
};

int OpenProvider(CCryptoProvider* provider, stCptProvNode*& node)
{
    if (provider == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The result of GetHandle is not used; a node that is still null means the provider is not
    // open, so callers must pass node in as null.
    provider->GetHandle(node);
    return node != nullptr ? RC_SUCCESS : RC_FAILED;
}

const uint8_t* TextBytes(const PString& text)
{
    return reinterpret_cast<const uint8_t*>(text.c_str());
}
} // namespace

CMasterKey::CMasterKey() : m_pKey(nullptr) {}

CMasterKey::~CMasterKey()
{
    Destroy(PString());
}

void CMasterKey::Adopt(stCptKeyNode* key)
{
    // If the same handle comes back it is kept, because destroying it would leave the member
    // pointing at a dead key.
    if (m_pKey != nullptr && m_pKey != key)
    {
        Destroy(PString());
    }
    m_pKey = key;
}

int CMasterKey::GetKeyHandle(stCptKeyNode*& handle) const
{
    handle = m_pKey;
    return RC_SUCCESS;
}

int CMasterKey::Destroy(const PString& label)
{
    if (m_pKey == nullptr)
    {
        return RC_FAILED;
    }
    const int rc = cptDestroyKey(m_pKey, label.size() > 0 ? label.c_str() : nullptr, nullptr);
    // On failure the handle is kept, so the call can be repeated. An empty label is passed as
    // null.
    if (rc == RC_SUCCESS)
    {
        m_pKey = nullptr;
    }
    return rc;
}

int CMasterKey::CreateSplitKeys(CByteBuffer& s1, CByteBuffer& s2, CByteBuffer& s3) const
{
    uint8_t shares[3][SHARE_SIZE];
    stCptBlob blobs[3];
    for (int i = 0; i < 3; ++i)
    {
        // Each length goes in as the room available, 128 bytes, and is read back below as the size
        // of the share.
        blobs[i] = {SHARE_SIZE, shares[i]};
    }
    const stCptExportPar par = {CPT_EXPORT_SPLIT, nullptr, nullptr};
    int rc = cptSplitKey(m_pKey, &par, blobs, 3);
    CByteBuffer* outs[3] = {&s1, &s2, &s3};
    // A failed append stops the loop, but shares already appended to earlier buffers remain there.
    for (int i = 0; rc == RC_SUCCESS && i < 3; ++i)
    {
        rc = outs[i]->Add(shares[i], blobs[i].ui4Len);
    }
    OPENSSL_cleanse(shares, sizeof(shares));
    return rc;
}

int CMasterKey::Create(CCryptoProvider* provider, unsigned short mode, const PString& name,
                       unsigned int& shareLength, CByteBuffer& s1, CByteBuffer& s2, CByteBuffer& s3)
{
    stCptProvNode* node = nullptr;
    int rc = OpenProvider(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (name.size() >= CPT_MASTERKEY_NAME_SIZE)
    {
        return RC_INVALID_PARAMETER;
    }
    CWipedRecord record;
    stCptMasterKeyPar& par = record.par;
    par.i4Mode = mode;
    // The record starts zeroed and the size was checked above, so a terminating zero always
    // remains: the longest name, 63 characters, leaves the last of 64 bytes untouched.
    memcpy(par.szName, name.c_str(), name.size());
    if (mode == CPT_MASTERKEY_REBUILD)
    {
        CByteBuffer* ins[3] = {&s1, &s2, &s3};
        uint8_t* slots[3] = {par.aShare1, par.aShare2, par.aShare3};
        for (int i = 0; i < 3; ++i)
        {
            // The share slots are fixed arrays, so the size is checked before the copy. A return
            // from here still wipes shares already copied, through the record's destructor.
            if (ins[i]->GetCount() > SHARE_SIZE)
            {
                return RC_INVALID_PARAMETER;
            }
            if (ins[i]->GetCount() > 0)
            {
                memcpy(slots[i], ins[i]->GetData(), ins[i]->GetCount());
            }
        }
        // The first share's length stands for all of them, so the shares given must be equally
        // long. An absent third share leaves its slot zeroed.
        par.ui4ShareLen = s1.GetCount();
    }
    stCptKeyNode* key = nullptr;
    rc = cptCreateMasterKey(node, &par, &key);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    Adopt(key);
    if (mode == CPT_MASTERKEY_CREATE)
    {
        // Caps the length reported by the library at 128, so a value of 200 would hand out 128
        // bytes per share.
        const unsigned int length = par.ui4ShareLen <= SHARE_SIZE ? par.ui4ShareLen : SHARE_SIZE;
        s1.Add(par.aShare1, length);
        s2.Add(par.aShare2, length);
        s3.Add(par.aShare3, length);
        shareLength = length;
    }
    return RC_SUCCESS;
}

int CMasterKey::Export(CCryptoProvider* provider, const PString& text1, const PString& text2,
                       CByteBuffer& out) const
{
    stCptProvNode* node = nullptr;
    int rc = OpenProvider(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (out.GetData() == nullptr)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    // The blob borrows out's storage: its length carries the capacity in and the written size
    // back, and out's count follows only on success.
    stCptBlob blob = {out.GetCapacity(), out.GetData()};
    rc = cptExportMasterKey(m_pKey, TextBytes(text1), text1.size(), TextBytes(text2), text2.size(), &blob);
    if (rc == RC_SUCCESS)
    {
        out.SetCount(blob.ui4Len);
    }
    return rc;
}

int CMasterKey::Import(CCryptoProvider* provider, const PString& text1, const PString& text2,
                       const CByteBuffer& blob)
{
    stCptProvNode* node = nullptr;
    int rc = OpenProvider(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The cast is needed because the blob type holds a non-const pointer; here it serves as input.
    const stCptBlob in = {blob.GetCount(), const_cast<uint8_t*>(blob.GetData())};
    stCptKeyNode* key = nullptr;
    rc = cptImportMasterKey(node, TextBytes(text1), text1.size(), TextBytes(text2), text2.size(), &in, &key);
    if (rc == RC_SUCCESS)
    {
        Adopt(key);
    }
    return rc;
}

int CMasterKey::SaveToFile(const PString& path, CCryptoProvider* provider, const PString& text1,
                           const PString& text2) const
{
    // Export does not enlarge its output, so this buffer has to make do with the storage it is
    // constructed with.
    CByteBuffer exported;
    int rc = Export(provider, text1, text2, exported);
    if (rc == RC_SUCCESS)
    {
        rc = CSecretFile::Write(path, exported.GetData(), exported.GetCount());
    }
    // Runs after a failed export or write as well.
    WipeSecret(exported);
    return rc;
}

int CMasterKey::SaveToFile(const PString paths[3], const CByteBuffer shares[3])
{
    int rc = RC_INVALID_PARAMETER;
    for (int i = 0; i < 3; ++i)
    {
        // Files written before a failure stay on disk.
        rc = CSecretFile::Write(paths[i], shares[i].GetData(), shares[i].GetCount());
        if (rc != RC_SUCCESS)
        {
            break;
        }
    }
    return rc;
}

int CMasterKey::LoadFromFile(const PString& path, CByteBuffer& out)
{
    return CSecretFile::Read(path, out);
}

int CMasterKey::LoadFromFile(CCryptoProvider* provider, const PString paths[3], CByteBuffer shares[3])
{
    // Collects the shares that were read without gaps. If the first file is missing and the other
    // two load, kept[0] is shares[1], kept[1] is shares[2] and count is 2.
    CByteBuffer* kept[3] = {};
    int count = 0;
    for (int i = 0; i < 3; ++i)
    {
        const int rc = LoadFromFile(paths[i], shares[i]);
        if (rc == RC_SUCCESS)
        {
            kept[count++] = &shares[i];
        }
        else if (i < 2 && rc != RC_NOT_FOUND)
        {
            return RC_NOT_FOUND;
        }
    }
    if (count < 2)
    {
        return RC_NOT_FOUND;
    }
    // An empty buffer takes the place of an absent third share, since Create needs an object to
    // bind to. In rebuild mode Create does not set shareLength.
    CByteBuffer none(0u);
    unsigned int shareLength = 0;
    return Create(provider, CPT_MASTERKEY_REBUILD, "Master", shareLength, *kept[0], *kept[1],
                  count > 2 ? *kept[2] : none);
}
