/*
 * Turns a key value into a self-describing blob and back, and builds key export and import on top
 * of that. cptiWrapKeyValue asks blobLength for the size, writes header, record and SHA-1 digest
 * into the caller's buffer, then scrambles or encrypts the needed part in place.
 * cptiUnwrapKeyValue reverses this inside the blob's own buffer and leaves the bare key value at
 * its start. cptExportKey checks policy, fetches the value and wraps it, once or as three split
 * shares. cptImportKey unwraps private copies of one or two blobs, joins two shares by xor, and
 * hands the result to cptSetKey.
 */
#include "cpt.h"
#include "cptblobcipher.h"
#include "creturncode.h"
#include "pdigest.h"
#include "pip.h"
#include "scr.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{

constexpr uint32_t BLOB_HEAD = 6;       // 00 01 and the export type
// The sum is 4 + 1 + 1 + 4 + 3 = 13. The type name and the key bytes follow these fixed fields.
constexpr uint32_t REC_FIXED = 13;      // attribute, 3, m, L, "PIP"
constexpr uint32_t DIGEST_LEN = 20;     // SHA-1 after the key bytes
constexpr uint32_t SPLIT_HEAD = 11;     // head, share tag, split id
constexpr uint32_t SHMEM_SALT = 14;     // salt at offset 6
// Made up of 6 + 14 + 1 + 4 + 4 = 29, so a 16-byte key gives a 45-byte blob.
constexpr uint32_t SHMEM_OVERHEAD = 29; // head, salt, type, L, CRC
constexpr uint32_t SCR_CLEAR_DIGEST = 202;
constexpr uint32_t SCR_RECORD = 203;
constexpr uint32_t PERSISTENT_MAX = 10000;
const char MAGIC[3] = {'P', 'I', 'P'};

void putBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Each byte is widened to an unsigned 32-bit value before the shift, because a first byte of 0x80
// or more would overflow a signed int.
uint32_t getBE32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Length of a persistent scramble record (methods 200 to 205) of n bytes.
uint64_t persistentLen(uint64_t n)
{
    // The last term adds 1 to 8 bytes and is never zero: 20 bytes give 12 + 20 + 4 = 36, while 24
    // bytes give 12 + 24 + 8 = 44.
    return 12 + n + (8 - n % 8);
}

// Accepts exactly one listed form. cptExportKey relies on this before it tests the type against
// the key's export format as a bit mask.
bool isExportType(uint32_t type)
{
    switch (type)
    {
    case CPT_EXPORT_CLEAR:
    case CPT_EXPORT_SCRAMBLED:
    case CPT_EXPORT_ENCRYPTED:
    case CPT_EXPORT_SPLIT:
    case CPT_EXPORT_SHMEM:
    case CPT_EXPORT_PLAINTEXT:
        return true;
    default:
        return false;
    }
}

// A heap buffer through the library's hooks, wiped and freed on scope exit.
class CWipedBuffer
{
public:
    // A size of 0 still allocates one byte, so a null Data() means that the allocation failed and
    // not that the buffer is empty. Callers must test it, as the constructor reports nothing else.
    CWipedBuffer(uint32_t size, const stCptMemPar* mem)
        : m_pMem(mem), m_ui4Size(size),
          m_pData(static_cast<uint8_t*>(cptiMalloc(size ? size : 1, p1(), p2())))
    {
    }
    ~CWipedBuffer()
    {
        if (m_pData != nullptr)
        {
            // OPENSSL_cleanse is used because a plain memset just before the free could be
            // optimised away.
            OPENSSL_cleanse(m_pData, m_ui4Size);
            cptiFree(m_pData, p1(), p2());
        }
    }
    // A copy would wipe and free the same memory twice.
    CWipedBuffer(const CWipedBuffer&) = delete;
    CWipedBuffer& operator=(const CWipedBuffer&) = delete;

    uint8_t* Data() const { return m_pData; }

private:
    void* p1() const { return m_pMem ? m_pMem->pvParam1 : nullptr; }
    void* p2() const { return m_pMem ? m_pMem->pvParam2 : nullptr; }

    // Must stay declared before m_pData: members are initialised in declaration order, and the
    // allocation already reads m_pMem through p1() and p2(). The pointed-to parameters have to
    // outlive the buffer, since the destructor uses them again.
    const stCptMemPar* m_pMem;
    uint32_t m_ui4Size;
    uint8_t* m_pData;
};

// Persistent unscramble of buf[off, len) back into buf at off; the data
// length through dataLen.
int unscrambleAt(uint8_t* buf, uint32_t len, uint32_t off, uint32_t* dataLen)
{
    // The first call, without an output buffer, only obtains the capacity. The second writes to a
    // temporary buffer, which is wiped on every way out, and the data is then copied back over the
    // record.
    uint32_t cap = 0;
    int rc = scrPersistentUnscramble(buf + off, len - off, nullptr, &cap);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CWipedBuffer tmp(cap, nullptr);
    if (tmp.Data() == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    uint32_t got = cap;
    rc = scrPersistentUnscramble(buf + off, len - off, tmp.Data(), &got);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    memcpy(buf + off, tmp.Data(), got);
    *dataLen = got;
    return RC_SUCCESS;
}

// Needed length of one blob; 1 or the first failing code.
int blobLength(uint32_t len, const stCptKeyRow& row, stCptKeyNode* wrapKey, const stCptEncPar* wrapPar,
               uint32_t type, uint64_t* size)
{
    // Length of the record without its digest. With a 6-character type name and a 16-byte key it
    // is 13 + 6 + 16 = 35.
    const uint64_t rec = REC_FIXED + strlen(row.pszName) + uint64_t{len};
    switch (type)
    {
    case CPT_EXPORT_PLAINTEXT:
        *size = len;
        return RC_SUCCESS;
    case CPT_EXPORT_SHMEM:
        *size = uint64_t{len} + SHMEM_OVERHEAD;
        return RC_SUCCESS;
    // Only the digest is scrambled in this form, so it alone grows, from 20 to 36 bytes, and the
    // PERSISTENT_MAX limit is not applied.
    case CPT_EXPORT_CLEAR:
        *size = BLOB_HEAD + rec + persistentLen(DIGEST_LEN);
        return RC_SUCCESS;
    case CPT_EXPORT_SCRAMBLED:
    case CPT_EXPORT_SPLIT:
        // The limit covers record and digest together. In the example of 35 + 20 = 55 bytes, the
        // scrambled record takes 12 + 55 + 1 = 68 bytes and the whole blob 6 + 68 = 74.
        if (rec + DIGEST_LEN > PERSISTENT_MAX)
        {
            return RC_DATA_LENGTH_INVALID;
        }
        *size = (type == CPT_EXPORT_SPLIT ? SPLIT_HEAD : BLOB_HEAD) + persistentLen(rec + DIGEST_LEN);
        return RC_SUCCESS;
    case CPT_EXPORT_ENCRYPTED:
    {
        const stCptAlgRow* alg = wrapPar ? cptiFindAlg(wrapPar->ui4AlgId) : nullptr;
        if (alg == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        uint64_t plain = rec + DIGEST_LEN;
        // Algorithms of this mode class get their input rounded up to a multiple of 8, so 55
        // becomes 56. cptiWrapKeyValue must round in the same way, or the size computed here would
        // not match.
        if (alg->ui4ModeClass == 9)
        {
            plain = (plain + 7) / 8 * 8;
        }
        // The cipher interface takes 32-bit lengths, so the sum is checked before it is narrowed.
        if (plain > UINT32_MAX)
        {
            return RC_DATA_LENGTH_INVALID;
        }
        uint32_t enc = 0;
        int rc = cptiBlobCipherLen(wrapKey, wrapPar, static_cast<uint32_t>(plain), &enc);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        // The cipher writes over the rounded-up plaintext, whichever is longer.
        *size = BLOB_HEAD + 4 + strlen(alg->pszOid) + (enc > plain ? enc : plain);
        return RC_SUCCESS;
    }
    default:
        return RC_INVALID_PARAMETER;
    }
}

void sha1(const uint8_t* data, uint32_t len, uint8_t* digest)
{
    P_SHA1(data, len, digest);
}

} // namespace

// With out->pData null this only reports the needed length, and value may then be null as well.
// Otherwise out->ui4Len is the capacity on entry and the written length on success; a buffer that
// is too small gets the needed length back and is left untouched. Everything is built in the
// output buffer, so no second copy of the key is made here.
int cptiWrapKeyValue(const uint8_t* value, uint32_t len, const stCptKeyProps* props, const uint8_t* splitInfo,
                     stCptKeyNode* wrapKey, const stCptEncPar* wrapPar, uint32_t exportType, stCptBlob* out)
{
    if (out == nullptr || props == nullptr || (out->pData != nullptr && value == nullptr))
    {
        return RC_INVALID_PARAMETER;
    }
    const stCptKeyRow* row = cptiFindKeyType(props->ui4KeyType);
    if (row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    uint64_t need = 0;
    int rc = blobLength(len, *row, wrapKey, wrapPar, exportType, &need);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (need > UINT32_MAX)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    if (out->pData == nullptr)
    {
        out->ui4Len = static_cast<uint32_t>(need);
        return RC_SUCCESS;
    }
    if (out->ui4Len < need)
    {
        out->ui4Len = static_cast<uint32_t>(need);
        return RC_BUFFER_TOO_SMALL;
    }
    uint8_t* b = out->pData;
    // Besides removing old content, this supplies the zero bytes that round the record up to a
    // multiple of 8 before encryption.
    memset(b, 0, static_cast<size_t>(need));
    if (exportType == CPT_EXPORT_PLAINTEXT)
    {
        // This form has no header, record or digest, so the output is just the key bytes.
        memcpy(b, value, len);
        out->ui4Len = len;
        return RC_SUCCESS;
    }
    b[0] = 0x00;
    b[1] = 0x01;
    putBE32(b + 2, exportType);

    if (exportType == CPT_EXPORT_SHMEM)
    {
        // The salt must be in place first: the CRC covers it and the scrambling takes it as input.
        // A failure here needs no wipe, as the key has not been written yet.
        rc = cptiSeedRandom(nullptr, 1, pipSeedRandom);
        if (rc == RC_SUCCESS)
        {
            rc = pipGenRandomBytes(nullptr, b + BLOB_HEAD, SHMEM_SALT);
        }
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        b[20] = static_cast<uint8_t>(props->ui4KeyType);
        // Copied in the machine's own byte order, unlike the other multi-byte fields. The unwrap
        // side reads it the same way, so both ends must share the byte order.
        memcpy(b + 21, &len, sizeof(len));
        memcpy(b + 25, value, len);
        uint32_t crc = 0;
        // Covers header, salt, type, length and key, everything up to the CRC itself.
        P_calculateCRC32(b, 25 + len, &crc);
        putBE32(b + 25 + len, crc);
        // Scrambles from the type byte to the end, 1 + 4 + len + 4 = len + 9 bytes. Header and
        // salt stay readable, because the unwrap side needs them first.
        rc = scrShMemScramble(b + 20, len + 9, b + BLOB_HEAD, SHMEM_SALT, 1);
        if (rc != RC_SUCCESS)
        {
            OPENSSL_cleanse(b, static_cast<size_t>(need));
            return rc;
        }
        out->ui4Len = len + SHMEM_OVERHEAD;
        return RC_SUCCESS;
    }

    uint32_t recOff = BLOB_HEAD;
    if (exportType == CPT_EXPORT_SPLIT)
    {
        if (splitInfo == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        memcpy(b + BLOB_HEAD, splitInfo, CPT_SPLIT_INFO_SIZE);
        recOff = SPLIT_HEAD;
    }
    else if (exportType == CPT_EXPORT_ENCRYPTED)
    {
        // Neither wrapPar nor the lookup needs a null test here, because blobLength has already
        // refused both cases for this export type.
        const stCptAlgRow* alg = cptiFindAlg(wrapPar->ui4AlgId);
        const uint32_t n = static_cast<uint32_t>(strlen(alg->pszOid));
        b[6] = static_cast<uint8_t>(n);
        memcpy(b + 7, alg->pszOid, n);
        b[7 + n] = wrapPar->ui1Padding;
        b[8 + n] = wrapPar->ui1IvType;
        b[9 + n] = wrapPar->ui1Checksum;
        // The record starts after the 6-byte header, the identifier's length byte, its n
        // characters and three setting bytes: 6 + 1 + n + 3.
        recOff = 10 + n;
    }

    const uint32_t m = static_cast<uint32_t>(strlen(row->pszName));
    uint8_t* r = b + recOff;
    putBE32(r, props->ui4ExportFormat);
    r[4] = 3;
    // The name length has a single byte, so a type name must stay below 256 characters.
    r[5] = static_cast<uint8_t>(m);
    putBE32(r + 6, len);
    memcpy(r + 10, MAGIC, sizeof(MAGIC));
    memcpy(r + REC_FIXED, row->pszName, m);
    memcpy(r + REC_FIXED + m, value, len);
    const uint32_t keyEnd = recOff + REC_FIXED + m + len;
    // Hashes from the very start of the blob, so the export type, split info, algorithm and
    // settings are bound to the key as well. It has to run before the record is scrambled or
    // encrypted, as the unwrap side checks it over the opened bytes.
    sha1(b, keyEnd, b + keyEnd);
    const uint32_t recLen = REC_FIXED + m + len + DIGEST_LEN;

    // partOff and partLen describe the piece that is transformed last; their sum is the final blob
    // length, whichever branch runs.
    uint32_t partOff = recOff;
    uint32_t partLen = recLen;
    uint32_t cap = static_cast<uint32_t>(need) - recOff;
    if (exportType == CPT_EXPORT_CLEAR)
    {
        partOff = keyEnd;
        cap = static_cast<uint32_t>(need) - keyEnd;
        // Input and output start at the same place, and the 20 digest bytes grow to the 36 that
        // blobLength reserved.
        rc = scrPersistentScramble(b + keyEnd, DIGEST_LEN, SCR_CLEAR_DIGEST, b + keyEnd, &cap);
        partLen = cap;
    }
    else if (exportType == CPT_EXPORT_ENCRYPTED)
    {
        const stCptAlgRow* alg = cptiFindAlg(wrapPar->ui4AlgId);
        uint32_t plain = (alg->ui4ModeClass == 9) ? (recLen + 7) / 8 * 8 : recLen;
        rc = cptiBlobEncrypt(wrapKey, wrapPar, r, plain, cap, &partLen);
    }
    else
    {
        rc = scrPersistentScramble(r, recLen, SCR_RECORD, r, &cap);
        partLen = cap;
    }
    if (rc != RC_SUCCESS)
    {
        // The buffer may still hold the key in the clear at this point, so the whole reserved
        // length is wiped before the error is returned.
        OPENSSL_cleanse(b, static_cast<size_t>(need));
        return rc;
    }
    out->ui4Len = partOff + partLen;
    return RC_SUCCESS;
}

// Works in place and overwrites the blob, so callers that need the original must pass a copy, as
// cptImportKey does. On success blob->ui4Len is the key length and the key starts at pData.
// splitInfo is written only for a split blob, for which it must not be null.
int cptiUnwrapKeyValue(stCptKeyNode* unwrapKey, stCptBlob* blob, stCptKeyProps* props, uint8_t* splitInfo)
{
    if (blob == nullptr || blob->pData == nullptr || props == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    uint8_t* b = blob->pData;
    const uint32_t n = blob->ui4Len;
    // At least 26 bytes are required, which covers the fixed header reads below and keeps later
    // subtractions such as n - 7 and n - 20 from wrapping.
    if (n <= 25 || b[0] != 0x00 || b[1] != 0x01)
    {
        return RC_INVALID_KEY_DATA;
    }
    const uint32_t type = getBE32(b + 2);

    if (type == CPT_EXPORT_SHMEM)
    {
        if (n < SHMEM_OVERHEAD)
        {
            return RC_INVALID_KEY_DATA;
        }
        int rc = scrShMemUnscramble(b + 20, n - 20, b + BLOB_HEAD, SHMEM_SALT, 1);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        uint32_t len = 0;
        memcpy(&len, b + 21, sizeof(len));
        // The stored length is compared with the room left, which cannot wrap after the check
        // above: 45 bytes allow a key of at most 16. Only then may it be used to find the CRC.
        if (len == 0 || len > n - SHMEM_OVERHEAD || cptiFindKeyType(b[20]) == nullptr)
        {
            return RC_INVALID_KEY_DATA;
        }
        uint32_t crc = 0;
        P_calculateCRC32(b, 25 + len, &crc);
        if (crc != getBE32(b + 25 + len))
        {
            return RC_INVALID_KEY_DATA;
        }
        props->ui4KeyType = b[20];
        // A blob of this form carries no export format, so the key is marked as not exportable,
        // which cptExportKey refuses.
        props->ui4ExportFormat = CPT_EXPORT_NOTEXPORTABLE;
        // Has to come after the type byte at offset 20 was read, since a key longer than 20 bytes
        // overwrites it. The ranges can overlap, hence memmove.
        memmove(b, b + 25, len);
        blob->ui4Len = len;
        return RC_SUCCESS;
    }

    // Open the part that holds R (and D), leaving R at recOff and the opened
    // bytes ending at end.
    uint32_t recOff = BLOB_HEAD;
    uint32_t end = n;
    if (type == CPT_EXPORT_ENCRYPTED)
    {
        const uint32_t oidLen = b[6];
        // Asks for 40 + oidLen bytes in total, so the identifier and the three setting bytes
        // behind it can be read. An identifier length of 255 needs 295 bytes.
        if (n - 7 < oidLen + 33)
        {
            return RC_INVALID_PARAMETER;
        }
        const stCptAlgRow* alg = cptiFindAlgByOid(b + 7, oidLen);
        if (alg == nullptr)
        {
            return RC_INVALID_KEY_DATA;
        }
        // The settings come from the blob itself, so cptDecrypt checks them against the known
        // values and the unwrap key's type before use.
        const stCptEncPar par = {alg->ui4AlgId, b[7 + oidLen], b[8 + oidLen], b[9 + oidLen]};
        recOff = 10 + oidLen;
        uint32_t plain = 0;
        int rc = cptiBlobDecrypt(unwrapKey, &par, b + recOff, n - recOff, &plain);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        // The reported plaintext length is capped at the bytes that were really there, so end
        // cannot pass the end of the blob.
        end = recOff + (plain < n - recOff ? plain : n - recOff);
    }
    else if (type == CPT_EXPORT_SPLIT || type == CPT_EXPORT_SCRAMBLED)
    {
        if (type == CPT_EXPORT_SPLIT)
        {
            if (splitInfo == nullptr)
            {
                return RC_INVALID_PARAMETER;
            }
            // Copied out, not moved: the original bytes must stay where they are, because the
            // digest covers them.
            memcpy(splitInfo, b + BLOB_HEAD, CPT_SPLIT_INFO_SIZE);
            recOff = SPLIT_HEAD;
        }
        uint32_t dataLen = 0;
        int rc = unscrambleAt(b, n, recOff, &dataLen);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        end = recOff + dataLen;
    }

    // R: every length is compared with what is really there, in 64 bits.
    const uint8_t* r = b + recOff;
    const uint64_t avail = end - recOff;
    if (avail < REC_FIXED || r[4] != 3 || memcmp(r + 10, MAGIC, sizeof(MAGIC)) != 0)
    {
        return RC_INVALID_KEY_DATA;
    }
    const uint32_t m = r[5];
    const uint64_t len = getBE32(r + 6);
    // For m = 6 and len = 16 this needs avail - 10 to reach 3 + 6 + 16 + 20 = 45, so 55 bytes in
    // all. More is accepted, as an encrypted record may end in rounding bytes.
    if (avail - 10 < uint64_t{3} + m + len + DIGEST_LEN)
    {
        return RC_INVALID_KEY_DATA;
    }
    const stCptKeyRow* row = nullptr;
    for (const stCptKeyRow& k : keyTable)
    {
        // Equal lengths are tested first, so memcmp stays within the table's name.
        if (strlen(k.pszName) == m && memcmp(k.pszName, r + REC_FIXED, m) == 0)
        {
            row = &k;
        }
    }
    if (row == nullptr || len == 0)
    {
        return RC_INVALID_KEY_DATA;
    }
    // The narrowing below loses nothing, because the length check has placed keyEnd before end,
    // which is itself a 32-bit offset.
    const uint32_t keyOff = recOff + REC_FIXED + m;
    const uint32_t keyEnd = keyOff + static_cast<uint32_t>(len);

    uint8_t digest[DIGEST_LEN];
    // Here the digest is the only scrambled part. It is opened only now because its offset depends
    // on the name and key lengths just read.
    if (type == CPT_EXPORT_CLEAR)
    {
        uint32_t got = 0;
        int rc = unscrambleAt(b, n, keyEnd, &got);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (got != DIGEST_LEN)
        {
            return RC_INVALID_KEY_DATA;
        }
    }
    sha1(b, keyEnd, digest);
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    const bool match = CRYPTO_memcmp(digest, b + keyEnd, DIGEST_LEN) == 0;
    OPENSSL_cleanse(digest, sizeof(digest));
    if (!match)
    {
        return RC_INVALID_KEY_DATA;
    }
    props->ui4KeyType = row->ui4KeyType;
    // Read before the memmove, which can overwrite the record header with the key.
    props->ui4ExportFormat = getBE32(r);
    memmove(b, b + keyOff, static_cast<size_t>(len));
    OPENSSL_cleanse(b + len, n - len);
    blob->ui4Len = static_cast<uint32_t>(len);
    return RC_SUCCESS;
}

// Use one blob with null data to ask for the size, in every form. Then pass one blob with a
// buffer, or three of equal length for a split export. The order is deliberate: arguments and
// export policy come first, then sizes, and the key value is fetched only once the output is known
// to fit.
int cptExportKey(stCptKeyNode* key, const stCptExportPar* par, stCptBlob* blobs, uint32_t count)
{
    if (key == nullptr || par == nullptr || blobs == nullptr || key->i4IsMasterKey == 1 ||
        key->pSession == CPT_SSN_CLEAR || key->pSession == CPT_SSN_SCRAMBLED ||
        !isExportType(par->ui4ExportType))
    {
        return RC_INVALID_PARAMETER;
    }
    const uint32_t type = par->ui4ExportType;
    if (count == 1)
    {
        if (blobs[0].pData != nullptr && type == CPT_EXPORT_SPLIT)
        {
            return RC_INVALID_PARAMETER;
        }
    }
    else if (count == 3)
    {
        if (blobs[0].pData == nullptr || type != CPT_EXPORT_SPLIT || blobs[1].pData == nullptr ||
            blobs[2].pData == nullptr || blobs[0].ui4Len != blobs[1].ui4Len ||
            blobs[0].ui4Len != blobs[2].ui4Len)
        {
            return RC_INVALID_PARAMETER;
        }
    }
    else
    {
        return RC_INVALID_PARAMETER;
    }
    stCptKeyNode* wrapKey = par->pWrapKey;
    const bool masterWrap = wrapKey != nullptr && wrapKey->i4IsMasterKey == 1;
    if (type == CPT_EXPORT_ENCRYPTED)
    {
        // A key may not wrap itself.
        if (wrapKey == nullptr || wrapKey == key)
        {
            return RC_INVALID_PARAMETER;
        }
        if (!masterWrap && (par->pWrapPar == nullptr || (par->pWrapPar->ui1IvType != CPT_IV_NONE &&
                                                         par->pWrapPar->ui1IvType != CPT_IV_SYSTEM_APPEND)))
        {
            return RC_INVALID_PARAMETER;
        }
    }
    // A key leaves only in a form its export format allows.
    if (key->props.ui4ExportFormat == CPT_EXPORT_NOTEXPORTABLE || (key->props.ui4ExportFormat & type) == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (key->pProvNode == nullptr || key->pSession == nullptr)
    {
        return RC_FAILED;
    }
    const stCptFuncs* funcs = key->pProvNode->pFuncs;

    // A master key wraps through its own provider, which also decides the size; the record format
    // of this file is not used.
    if (type == CPT_EXPORT_ENCRYPTED && masterWrap)
    {
        if (wrapKey->pProvNode == nullptr)
        {
            return RC_FAILED;
        }
        stCptBlob sizing = {0, nullptr};
        int rc = wrapKey->pProvNode->pFuncs->WrapMasterKey(&wrapKey->keyCtx, key, &sizing);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (blobs[0].pData == nullptr)
        {
            blobs[0].ui4Len = sizing.ui4Len;
            return RC_SUCCESS;
        }
        if (blobs[0].ui4Len < sizing.ui4Len)
        {
            blobs[0].ui4Len = sizing.ui4Len;
            return RC_BUFFER_TOO_SMALL;
        }
        return wrapKey->pProvNode->pFuncs->WrapMasterKey(&wrapKey->keyCtx, key, &blobs[0]);
    }

    uint32_t keyLen = 0;
    int rc = funcs->ExpKeyValue(key, nullptr, &keyLen);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const bool split = (type == CPT_EXPORT_SPLIT);
    // Each share holds two strings of key length, so a 16-byte key is wrapped as 32 bytes.
    const uint32_t valueLen = split ? keyLen * 2 : keyLen;
    const uint8_t sizingInfo[CPT_SPLIT_INFO_SIZE] = {};
    stCptBlob sizing = {0, nullptr};
    // This is a pure size query, which returns before value or splitInfo is read, so zero bytes
    // are enough for the latter.
    rc = cptiWrapKeyValue(nullptr, valueLen, &key->props, sizingInfo, wrapKey, par->pWrapPar, type, &sizing);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (blobs[0].pData == nullptr)
    {
        blobs[0].ui4Len = sizing.ui4Len;
        return RC_SUCCESS;
    }
    if (blobs[0].ui4Len < sizing.ui4Len)
    {
        blobs[0].ui4Len = sizing.ui4Len;
        return RC_BUFFER_TOO_SMALL;
    }

    CWipedBuffer value(keyLen, nullptr);
    if (value.Data() == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    uint32_t got = keyLen;
    rc = funcs->ExpKeyValue(key, value.Data(), &got);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (!split)
    {
        return cptiWrapKeyValue(value.Data(), got, &key->props, nullptr, wrapKey, par->pWrapPar, type,
                                &blobs[0]);
    }

    // A pseudo session gets a null context instead of an address computed from its pointer.
    void* ssnCtx = cptiIsPseudoSession(key->pSession) ? nullptr : &key->pSession->ssnCtx;
    CWipedBuffer random(3 * keyLen, nullptr);
    CWipedBuffer share(2 * keyLen, nullptr);
    if (random.Data() == nullptr || share.Data() == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    uint8_t info[CPT_SPLIT_INFO_SIZE];
    rc = funcs->GenRandomBytes(ssnCtx, random.Data(), 3 * keyLen);
    if (rc == RC_SUCCESS)
    {
        // The four bytes after the tag are one random id shared by all three shares. Import uses
        // it to refuse shares of different exports.
        rc = funcs->GenRandomBytes(ssnCtx, info + 1, 4);
    }
    // share i = R(i) followed by K xor R(i+1 mod 3)
    for (uint32_t i = 0; i < 3 && rc == RC_SUCCESS; ++i)
    {
        const uint8_t* ri = random.Data() + i * keyLen;
        const uint8_t* rnext = random.Data() + ((i + 1) % 3) * keyLen;
        memcpy(share.Data(), ri, keyLen);
        for (uint32_t k = 0; k < keyLen; ++k)
        {
            share.Data()[keyLen + k] = value.Data()[k] ^ rnext[k];
        }
        info[0] = CPT_SPLIT_TAGS[i];
        // The capacity of all three blobs is known to suffice: their lengths were required to be
        // equal and the first was compared with the needed size.
        blobs[i].ui4Len = sizing.ui4Len;
        rc = cptiWrapKeyValue(share.Data(), 2 * keyLen, &key->props, info, nullptr, nullptr, type, &blobs[i]);
    }
    OPENSSL_cleanse(info, sizeof(info));
    return rc;
}

// Takes one blob, or two different shares of one split export. The caller's blobs are only read,
// since unwrapping happens in wiped copies. Memory parameters are accepted only for the two
// built-in sessions, which in turn may not name an unwrap key.
int cptImportKey(stCptSsnNode* session, const stCptBlob* blobs, uint32_t count, const stCptImportPar* par,
                 const stCptMemPar* mem, stCptKeyNode** key)
{
    const bool builtin = (session == CPT_SSN_CLEAR || session == CPT_SSN_SCRAMBLED);
    if (session == nullptr || session == CPT_SSN_DETACHED || blobs == nullptr || blobs[0].pData == nullptr ||
        par == nullptr || key == nullptr || (mem != nullptr && !builtin) || (count != 1 && count != 2))
    {
        return RC_INVALID_PARAMETER;
    }
    if (par->ui4LabelFlag == 1)
    {
        size_t n = strnlen(par->szLabel, CPT_LABEL_SIZE);
        // Accepts labels of 1 to 31 characters; one without a terminator in its field fails
        // through the length that strnlen returns.
        if (n == 0 || n > 31)
        {
            return RC_INVALID_PARAMETER;
        }
    }
    if (count == 2 && (blobs[1].pData == nullptr || blobs[0].ui4Len != blobs[1].ui4Len))
    {
        return RC_INVALID_PARAMETER;
    }
    if (builtin && par->pUnwrapKey != nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stCptSsnNode* actual = builtin ? &pipSsnNode : session;
    if (actual->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stCptKeyNode* unwrapKey = par->pUnwrapKey;
    const bool masterUnwrap = unwrapKey != nullptr && unwrapKey->i4IsMasterKey == 1;

    CWipedBuffer first(blobs[0].ui4Len, mem);
    // With one blob this is a one-byte allocation that the loop never looks at.
    CWipedBuffer second(count == 2 ? blobs[1].ui4Len : 0, mem);
    uint8_t* copies[2] = {first.Data(), second.Data()};
    stCptBlob opened[2] = {};
    stCptKeyProps props[2] = {};
    uint8_t info[2][CPT_SPLIT_INFO_SIZE] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        if (copies[i] == nullptr)
        {
            return RC_OUT_OF_MEMORY;
        }
        memcpy(copies[i], blobs[i].pData, blobs[i].ui4Len);
        opened[i] = {blobs[i].ui4Len, copies[i]};
        int rc;
        if (masterUnwrap)
        {
            if (unwrapKey->pProvNode == nullptr)
            {
                return RC_FAILED;
            }
            rc = unwrapKey->pProvNode->pFuncs->UnwrapMasterKey(session, &unwrapKey->keyCtx, &opened[i],
                                                               &props[i]);
        }
        else
        {
            rc = cptiUnwrapKeyValue(unwrapKey, &opened[i], &props[i], info[i]);
        }
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (par->ui4LabelFlag == 1)
        {
            props[i].ui4IsKeyToken = 1;
            memcpy(props[i].szLabel, par->szLabel, strnlen(par->szLabel, CPT_LABEL_SIZE - 1));
        }
    }
    if (count == 1)
    {
        return cptSetKey(session, &props[0], opened[0].pData, opened[0].ui4Len, mem, key);
    }

    // The properties are compared as raw bytes, which works because both start out zeroed. Tags
    // are zeroed too, so two blobs that are not shares have equal tags and stop here.
    if (memcmp(&props[0], &props[1], sizeof(stCptKeyProps)) != 0 || info[0][0] == info[1][0] ||
        opened[0].ui4Len != opened[1].ui4Len || opened[0].ui4Len % 2 != 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (memcmp(info[0] + 1, info[1] + 1, 4) != 0)
    {
        return RC_INVALID_KEY_DATA;
    }
    const uint32_t half = opened[0].ui4Len / 2;
    const uint8_t a = info[0][0];
    const uint8_t b = info[1][0];
    const uint8_t* x;
    const uint8_t* y;
    // The tags form a ring 48, 12, 3, 48, in which the second half of each share is the key xored
    // with the first half of the next. For 48 and 12, the first blob gives K xor R and the second
    // gives R, so their xor is K.
    if ((a == 48 && b == 12) || (a == 12 && b == 3) || (a == 3 && b == 48))
    {
        x = opened[0].pData + half;
        y = opened[1].pData;
    }
    else if ((a == 48 && b == 3) || (a == 12 && b == 48) || (a == 3 && b == 12))
    {
        x = opened[0].pData;
        y = opened[1].pData + half;
    }
    else
    {
        return RC_INVALID_PARAMETER;
    }
    CWipedBuffer value(half, mem);
    if (value.Data() == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    for (uint32_t k = 0; k < half; ++k)
    {
        value.Data()[k] = x[k] ^ y[k];
    }
    return cptSetKey(session, &props[0], value.Data(), half, mem, key);
}
