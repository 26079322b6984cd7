/*
 * Encrypts and decrypts a whole message in one call, adding the framing around the provider's raw
 * cipher. Both directions first pass commonChecks, which finds the algorithm's row and verifies
 * that settings and key type fit together. cptEncrypt then computes the output size, lays out
 * data, checksum and padding in the output buffer, has the provider encrypt it there and leaves
 * the IV behind the ciphertext. cptDecrypt takes these parts off in the reverse order. Input and
 * output may be the same buffer.
 */
#include "cptcrypt.h"
#include "cptcrc.h"
#include "cptcryptutil.h"
#include "creturncode.h"
#include "pip.h"

#include <openssl/crypto.h>

#include <cstring>
#include <initializer_list>

namespace
{

constexpr uint32_t ALG_RSA = 50;
constexpr uint32_t CLASS_FORMAT = 4; // CUSP and DTP2: length-preserving
constexpr uint32_t CRC_LEN = 4;
constexpr uint32_t MAX_IV = 16;

bool inList(uint32_t algId, std::initializer_list<uint32_t> ids)
{
    for (uint32_t id : ids)
    {
        if (id == algId)
        {
            return true;
        }
    }
    return false;
}

// Lists the algorithm ids each symmetric key type may be used with. An id missing here is refused
// even if the algorithm table knows it.
bool symmetricFits(uint32_t keyType, uint32_t algId)
{
    switch (keyType)
    {
    case CPT_KEY_DES:
        return inList(algId, {21, 22, 23});
    case CPT_KEY_DES3:
        return inList(algId, {31, 32, 33, 35, 36});
    case CPT_KEY_AES128:
        return inList(algId, {1, 2, 3, 4, 5});
    case CPT_KEY_AES192:
        return inList(algId, {6, 7, 8});
    case CPT_KEY_AES256:
        return inList(algId, {11, 12, 13, 15, 16, 17});
    default:
        return false;
    }
}

// Returns 0 for a key type that is not RSA; callers must test for that before they subtract from
// the result or divide by it.
uint32_t rsaBlockLen(uint32_t keyType)
{
    switch (keyType)
    {
    case CPT_KEY_RSA1024_PRIVATE:
    case CPT_KEY_RSA1024_PUBLIC:
        return 128;
    case CPT_KEY_RSA2048_PRIVATE:
    case CPT_KEY_RSA2048_PUBLIC:
        return 256;
    default:
        return 0;
    }
}

// Runs one CRC over the data and then the checked data, so the second range is protected without
// being part of the message.
uint32_t crcOf(const uint8_t* data, uint32_t len, const uint8_t* checked, uint32_t checkedLen)
{
    uint32_t crc = cptiCrc32Update(CPT_CRC32_INIT, data, len);
    return ~cptiCrc32Update(crc, checked, checkedLen);
}

// Removes the tail bytes of the plaintext whose first four hold the CRC-32
// of what precedes them and the checked data.
int takeCrc(const uint8_t* data, uint32_t* len, uint32_t tail, const uint8_t* checked, uint32_t checkedLen)
{
    if (*len < tail)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    *len -= tail;
    return crcOf(data, *len, checked, checkedLen) == cptiGetBe32(data + *len) ? RC_SUCCESS
                                                                              : RC_DATA_INTEGRITY_FAILED;
}

// The IV of an encryption with IV setting 6, drawn from the random generator
// whatever the key's session: a predictable IV would let a caller who may
// only encrypt confirm guesses about other values under the same key.
int generateIv(const stCptKeyNode* key, uint8_t* iv, uint32_t ivLen)
{
    if (key->pSession == nullptr || ivLen > MAX_IV)
    {
        return RC_INVALID_PARAMETER;
    }
    return pipGenRandomBytes(nullptr, iv, ivLen);
}

// Checks of both directions; row receives the algorithm's row.
int commonChecks(const stCptKeyNode* key, const stCptEncPar* par, const uint8_t* in, uint32_t inLen,
                 const uint8_t* checked, uint32_t checkedLen, const uint8_t* out, const uint32_t* outLen,
                 uint32_t direction, const stCptAlgRow** row)
{
    // Null input only for a size query or an empty input.
    if (key == nullptr || par == nullptr || outLen == nullptr ||
        (in == nullptr && out != nullptr && inLen != 0) || key->i4IsMasterKey == 1)
    {
        return RC_INVALID_PARAMETER;
    }
    *row = cptiFindAlg(par->ui4AlgId);
    if (*row == nullptr || !cptiSettingsKnown(*par))
    {
        return RC_INVALID_PARAMETER;
    }
    // Accepted before the key and the remaining settings are compared, because cptEncrypt then
    // returns an empty result without calling the provider.
    if (direction == CPT_DIRECTION_ENCRYPT && inLen == 0 && (*row)->ui4ModeClass == CLASS_FORMAT)
    {
        return RC_SUCCESS;
    }
    // Checked data has an effect only through the checksum, so passing it without one is refused
    // instead of being silently ignored.
    const bool checkedGiven = checked != nullptr || checkedLen != 0;
    if (checkedGiven && (checked == nullptr || par->ui1Checksum == CPT_CHECKSUM_NONE))
    {
        return RC_INVALID_PARAMETER;
    }
    if ((*row)->ui4BlockLen == 1)
    {
        const uint32_t cls = (*row)->ui4ModeClass;
        // A block length of 1 leaves nothing to pad and no full block to hold an appended CRC.
        // Mode classes 1 and 2 additionally insist on an IV.
        if (par->ui1Padding != CPT_PADDING_NONE || par->ui1Checksum == CPT_CHECKSUM_CRC32_APPEND ||
            ((cls == 1 || cls == 2) && par->ui1IvType == CPT_IV_NONE))
        {
            return RC_INVALID_PARAMETER;
        }
    }
    return doKeyTypeMatchEncPar(key, par, direction);
}

} // namespace

// Each setting must be one of the listed values. This matters for unwrapping, where the three
// bytes are read from the blob.
bool cptiSettingsKnown(const stCptEncPar& par)
{
    const bool padding = par.ui1Padding == CPT_PADDING_NONE || par.ui1Padding == CPT_PADDING_PKCS5 ||
                         par.ui1Padding == CPT_PADDING_RSA_PKCS1_V15;
    const bool iv = par.ui1IvType == CPT_IV_NONE || par.ui1IvType == CPT_IV_SYSTEM_APPEND;
    const bool checksum = par.ui1Checksum == CPT_CHECKSUM_NONE || par.ui1Checksum == CPT_CHECKSUM_CRC32 ||
                          par.ui1Checksum == CPT_CHECKSUM_CRC32_APPEND;
    return padding && iv && checksum;
}

// The last byte v gives the number of bytes to drop, all of which must equal v. With 16 bytes
// ending in 3, bytes 13 to 15 must be 3 and the length becomes 13. On failure the length is
// unchanged.
int cptiRemovePadding(const uint8_t* data, uint32_t* len)
{
    if (*len == 0)
    {
        return RC_DATA_INTEGRITY_FAILED;
    }
    const uint8_t v = data[*len - 1];
    // Keeps the start index *len - v from wrapping below zero.
    if (v > *len)
    {
        return RC_DATA_INTEGRITY_FAILED;
    }
    // Differences are collected over the whole range instead of stopping at the first mismatch.
    uint8_t diff = 0;
    for (uint32_t i = *len - v; i < *len; ++i)
    {
        diff |= static_cast<uint8_t>(data[i] ^ v);
    }
    if (diff != 0)
    {
        return RC_DATA_INTEGRITY_FAILED;
    }
    *len -= v;
    return RC_SUCCESS;
}

// Decides whether key type, algorithm and settings may be combined. The direction matters only for
// RSA keys; a key class without a case is refused.
int doKeyTypeMatchEncPar(const stCptKeyNode* key, const stCptEncPar* par, uint32_t direction)
{
    if (key == nullptr || par == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stCptKeyRow* keyRow = cptiFindKeyType(key->props.ui4KeyType);
    if (keyRow == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const uint32_t keyType = keyRow->ui4KeyType;
    bool fits = false;
    switch (keyRow->ui4Class)
    {
    case CPT_KEYCLASS_SYMMETRIC:
        fits = par->ui4AlgId != ALG_RSA && par->ui1Padding != CPT_PADDING_RSA_PKCS1_V15 &&
               symmetricFits(keyType, par->ui4AlgId);
        break;
    case CPT_KEYCLASS_HMAC:
        fits = keyType == CPT_KEY_HMAC32 && par->ui4AlgId == 48;
        break;
    case CPT_KEYCLASS_ASYMMETRIC:
    {
        const bool isPublic = keyType == CPT_KEY_RSA1024_PUBLIC || keyType == CPT_KEY_RSA2048_PUBLIC;
        // RSA works with its own padding only, without IV or checksum. The last condition lets
        // public keys encrypt and private keys decrypt, and refuses the opposite.
        fits = par->ui4AlgId == ALG_RSA && par->ui1Padding == CPT_PADDING_RSA_PKCS1_V15 &&
               par->ui1IvType == CPT_IV_NONE && par->ui1Checksum == CPT_CHECKSUM_NONE &&
               isPublic == (direction == CPT_DIRECTION_ENCRYPT);
        break;
    }
    default:
        break;
    }
    return fits ? RC_SUCCESS : RC_INVALID_PARAMETER;
}

// The output is the data, an optional CRC, padding, an optional CRC block and last the IV, which
// is not encrypted. A null out asks for the size. *outLen is the capacity on entry, and receives
// the needed size if that is too small.
int cptEncrypt(stCptKeyNode* key, const stCptEncPar* par, const void* reserved, const uint8_t* in,
               uint32_t inLen, const uint8_t* checked, uint32_t checkedLen, uint8_t* out, uint32_t* outLen)
{
    const stCptAlgRow* row = nullptr;
    int rc = commonChecks(key, par, in, inLen, checked, checkedLen, out, outLen, CPT_DIRECTION_ENCRYPT, &row);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (inLen == 0 && row->ui4ModeClass == CLASS_FORMAT)
    {
        *outLen = 0;
        return RC_SUCCESS;
    }
    if (par->ui1IvType == CPT_IV_NONE && reserved != nullptr)
    {
        return RC_INVALID_PARAMETER;
    }

    const uint32_t block = row->ui4BlockLen;
    const bool rsa = row->ui4AlgId == ALG_RSA;
    uint64_t needed;
    if (rsa)
    {
        needed = rsaBlockLen(key->props.ui4KeyType);
        // PKCS #1 v1.5 padding takes at least 11 bytes, so a 128-byte block holds at most 117
        // bytes of data. The first test also catches a block length of 0, for which the
        // subtraction would wrap.
        if (needed < 11 || inLen > needed - 11)
        {
            return RC_DATA_LENGTH_INVALID;
        }
    }
    else
    {
        needed = uint64_t{inLen} + (par->ui1Checksum == CPT_CHECKSUM_CRC32 ? CRC_LEN : 0);
        if (block > 1 && par->ui1Padding == CPT_PADDING_PKCS5)
        {
            // Padding is always added, even to full blocks. With 13 bytes of data, a 4-byte CRC
            // and 16-byte blocks, 17 grows to 32; a 16-byte IV makes it 48.
            needed += block - needed % block;
        }
        if (par->ui1Checksum == CPT_CHECKSUM_CRC32_APPEND)
        {
            needed += block;
        }
        if (par->ui1IvType == CPT_IV_SYSTEM_APPEND)
        {
            needed += row->ui4IvLen;
        }
        // The sum is kept in 64 bits until here, so the 32-bit additions further down cannot wrap.
        if (needed > UINT32_MAX)
        {
            return RC_DATA_LENGTH_INVALID;
        }
    }
    if (out == nullptr)
    {
        *outLen = static_cast<uint32_t>(needed);
        return RC_SUCCESS;
    }
    if (*outLen < needed)
    {
        *outLen = static_cast<uint32_t>(needed);
        return RC_BUFFER_TOO_SMALL;
    }
    // Whole blocks are all the provider can take without padding.
    if (block > 1 && par->ui1Padding == CPT_PADDING_NONE &&
        (inLen + (par->ui1Checksum == CPT_CHECKSUM_CRC32 ? CRC_LEN : 0)) % block != 0)
    {
        return RC_DATA_LENGTH_INVALID;
    }

    uint8_t iv[MAX_IV] = {};
    const uint32_t ivLen = row->ui4IvLen;
    if (par->ui1IvType == CPT_IV_SYSTEM_APPEND)
    {
        // Drawn before the output is touched, so a failing generator leaves the caller's buffer as
        // it was.
        rc = generateIv(key, iv, ivLen);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    else if (ivLen > MAX_IV)
    {
        return RC_INVALID_PARAMETER;
    }

    // From here on all work happens in out. Skipping the copy for equal pointers supports in-place
    // use, and memmove allows partly overlapping buffers.
    if (out != in && inLen > 0)
    {
        memmove(out, in, inLen);
    }
    uint32_t p = inLen;
    if (par->ui1Checksum == CPT_CHECKSUM_CRC32)
    {
        // This CRC goes in before the padding, so it covers the bare data. The appended form below
        // comes after the padding and covers that too.
        cptiPutBe32(out + p, crcOf(out, p, checked, checkedLen));
        p += CRC_LEN;
    }
    if (block > 1 && par->ui1Padding == CPT_PADDING_PKCS5)
    {
        const uint32_t c = block - p % block;
        memset(out + p, static_cast<int>(c), c);
        p += c;
    }
    if (par->ui1Checksum == CPT_CHECKSUM_CRC32_APPEND)
    {
        const uint32_t crc = crcOf(out, p, checked, checkedLen);
        // The CRC fills four bytes and zeros the rest of the block, so the input stays a multiple
        // of the block length.
        memset(out + p, 0, block);
        cptiPutBe32(out + p, crc);
        p += block;
    }
    if (par->ui1IvType == CPT_IV_SYSTEM_APPEND)
    {
        // Placed behind the p bytes given to the provider, so the cipher does not process it and
        // *outLen must be raised by its length afterwards.
        memcpy(out + p, iv, ivLen);
    }
    *outLen = rsa ? static_cast<uint32_t>(needed) : p;
    if (key->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stCptBlob ivRecord = {ivLen, iv};
    rc = key->pProvNode->pFuncs->Encrypt(key, par, &ivRecord, out, p, outLen);
    OPENSSL_cleanse(iv, sizeof(iv));
    if (rc == RC_SUCCESS && par->ui1IvType == CPT_IV_SYSTEM_APPEND)
    {
        *outLen += ivLen;
    }
    return rc;
}

// A null out reports inLen, which is an upper bound, as checksum, padding and IV are removed
// later. The buffer must nevertheless hold inLen bytes, even where the plaintext turns out
// shorter.
int cptDecrypt(stCptKeyNode* key, const stCptEncPar* par, const void*, const uint8_t* in, uint32_t inLen,
               const uint8_t* checked, uint32_t checkedLen, uint8_t* out, uint32_t* outLen)
{
    const stCptAlgRow* row = nullptr;
    int rc = commonChecks(key, par, in, inLen, checked, checkedLen, out, outLen, CPT_DIRECTION_DECRYPT, &row);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (out == nullptr)
    {
        *outLen = inLen;
        return RC_SUCCESS;
    }
    const uint32_t block = row->ui4BlockLen;
    if (row->ui4AlgId == ALG_RSA)
    {
        const uint32_t unit = rsaBlockLen(key->props.ui4KeyType);
        if (unit == 0 || inLen % unit != 0)
        {
            return RC_DATA_LENGTH_INVALID;
        }
    }
    else if (block > 1 && inLen % block != 0)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    if (*outLen < inLen)
    {
        *outLen = inLen;
        return RC_BUFFER_TOO_SMALL;
    }

    uint8_t iv[MAX_IV] = {};
    const uint32_t ivLen = row->ui4IvLen;
    if (ivLen > MAX_IV)
    {
        return RC_INVALID_PARAMETER;
    }
    uint32_t len = inLen;
    if (par->ui1IvType == CPT_IV_SYSTEM_APPEND)
    {
        // A message shorter than its IV would make the subtraction below wrap.
        if (len < ivLen)
        {
            return RC_DATA_LENGTH_INVALID;
        }
        len -= ivLen;
        // Taken before the copy: input and output may be one buffer.
        memcpy(iv, in + len, ivLen);
    }
    if (out != in && len > 0)
    {
        memmove(out, in, len);
    }
    *outLen = len;
    if (key->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stCptBlob ivRecord = {ivLen, iv};
    rc = key->pProvNode->pFuncs->Decrypt(key, par, &ivRecord, out, outLen);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The provider may have changed the length, so the trailing parts are located from its result.
    len = *outLen;
    // These three steps mirror cptEncrypt backwards: the appended CRC block came last and goes
    // first, then the padding, then the CRC that sat directly behind the data. Each one shortens
    // len for the next.
    if (par->ui1Checksum == CPT_CHECKSUM_CRC32_APPEND)
    {
        rc = takeCrc(out, &len, block, checked, checkedLen);
    }
    if (rc == RC_SUCCESS && par->ui1Padding == CPT_PADDING_PKCS5)
    {
        rc = cptiRemovePadding(out, &len);
    }
    if (rc == RC_SUCCESS && par->ui1Checksum == CPT_CHECKSUM_CRC32)
    {
        rc = takeCrc(out, &len, CRC_LEN, checked, checkedLen);
    }
    // The shortened length reaches *outLen only when every check has passed, so callers must go by
    // the return code before they use the output.
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    *outLen = len;
    return RC_SUCCESS;
}
