/*
 * Encrypts, decrypts, signs and verifies whole buffers, and runs a cipher stream, by handing a
 * key's handle and settings to the crypto library. Calls with an output make room in it first,
 * then let the library's result decide its count. A stream goes in a fixed order: CryptInit, then
 * CryptUpdate for the pieces, then CryptoFinish for what remains. Its progress is not kept in this
 * class, so the update and finish calls must be given the session of the key that CryptInit used.
 */
#include "ccryptooperation.h"

#include "ccryptokey.h"
#include "ccryptosession.h"
#include "cptcrypt.h"
#include "creturncode.h"
#include "secretwipe.h"

namespace
{
// Room the library adds to a stream update beyond its input.
constexpr unsigned int STREAM_SLACK = 35;

int Reserve(CByteBuffer& buffer, unsigned int needed)
{
    if (buffer.GetCapacity() >= needed && buffer.GetData() != nullptr)
    {
        return RC_SUCCESS;
    }
    // Grow is given the bytes to add, not the new total: capacity 16 and needed 40 asks for 24. A
    // buffer without storage still asks for 1 byte when nothing is needed, because a null output
    // pointer would turn the library call into a size query.
    return buffer.Grow(needed - buffer.GetCapacity() + (buffer.GetData() == nullptr && needed == 0 ? 1 : 0));
}

// The key's handle and cipher parameters: -1 without a key, 0 when a
// setting cannot be read.
int KeyParameters(const CCryptoKey* key, stCptKeyNode*& handle, stCptEncPar& par)
{
    if (key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CKeyProperties properties;
    unsigned int algorithm = 0;
    unsigned char padding = 0, iv = 0, checksum = 0;
    // The chain stops at the first read that fails and par is then left unset, so callers must
    // return without using it.
    if (key->GetPrivateKeyHandle(handle) != RC_SUCCESS ||
        key->GetPrivateProperties(properties) != RC_SUCCESS ||
        properties.GetAlgorithmId(algorithm) != RC_SUCCESS ||
        properties.GetPaddingSettings(padding) != RC_SUCCESS || properties.GetIvSettings(iv) != RC_SUCCESS ||
        properties.GetChecksumSettings(checksum) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    // The order has to follow the fields of stCptEncPar. Padding, IV and checksum settings share
    // one type here, so swapping two of them would compile unnoticed.
    par = {algorithm, padding, iv, checksum};
    return RC_SUCCESS;
}

// Sets the count to what the call wrote, or empties the output when it failed.
int Finish(int rc, CByteBuffer& output, uint32_t length, bool wipe)
{
    if (rc == RC_SUCCESS)
    {
        output.SetCount(length);
    }
    else if (wipe)
    {
        // Chosen for decryption, where a failed call may already have written plaintext that
        // resetting the count alone would leave in memory.
        WipeSecret(output);
    }
    else
    {
        output.SetCount(0);
    }
    return rc;
}

// Gives the library a non-null address for an empty buffer without storage. The byte is static
// because its address is used after this function returns.
const uint8_t* InputBytes(const CByteBuffer& input)
{
    static const uint8_t empty = 0;
    return input.GetData() != nullptr ? input.GetData() : &empty;
}
} // namespace

int CCryptoOperation::Encrypt(CCryptoKey* key, const CByteBuffer& input, CByteBuffer& output) const
{
    stCptKeyNode* handle = nullptr;
    stCptEncPar par;
    int rc = KeyParameters(key, handle, par);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Twice the input, or what the framing needs when that is more.
    uint32_t needed = 0;
    // The null output pointer makes this a size query, which only fills in needed.
    rc = cptEncrypt(handle, &par, nullptr, InputBytes(input), input.GetCount(), nullptr, 0, nullptr, &needed);
    if (rc != RC_SUCCESS)
    {
        return Finish(rc, output, 0, false);
    }
    const unsigned int twice = input.GetCount() * 2u;
    // With 100 input bytes and a needed size of 148, 200 bytes are reserved; with 5 input bytes
    // and a needed size of 64, the 64 win.
    rc = Reserve(output, needed > twice ? needed : twice);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Carries the available room in and the written length out, so it is read only after Reserve
    // may have enlarged the buffer.
    uint32_t length = output.GetCapacity();
    rc = cptEncrypt(handle, &par, nullptr, InputBytes(input), input.GetCount(), nullptr, 0, output.GetData(),
                    &length);
    return Finish(rc, output, length, false);
}

int CCryptoOperation::Decrypt(CCryptoKey* key, const CByteBuffer& input, CByteBuffer& output) const
{
    stCptKeyNode* handle = nullptr;
    stCptEncPar par;
    int rc = KeyParameters(key, handle, par);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // No size query is made here: the plaintext is taken to need no more room than the ciphertext.
    rc = Reserve(output, input.GetCount());
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    uint32_t length = output.GetCapacity();
    rc = cptDecrypt(handle, &par, nullptr, InputBytes(input), input.GetCount(), nullptr, 0, output.GetData(),
                    &length);
    return Finish(rc, output, length, true);
}

int CCryptoOperation::Sign(CCryptoKey* key, const CByteBuffer& data, CByteBuffer& signature) const
{
    stCptKeyNode* handle = nullptr;
    stCptEncPar par;
    int rc = KeyParameters(key, handle, par);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const uint32_t algorithm = par.ui4AlgId;
    uint32_t needed = 0;
    rc = cptSign(handle, &algorithm, InputBytes(data), data.GetCount(), nullptr, &needed);
    if (rc == RC_SUCCESS)
    {
        rc = Reserve(signature, needed);
    }
    // If the query or Reserve failed, the signing call is skipped and Finish empties the signature
    // without using this length.
    uint32_t length = signature.GetCapacity();
    if (rc == RC_SUCCESS)
    {
        rc = cptSign(handle, &algorithm, InputBytes(data), data.GetCount(), signature.GetData(), &length);
    }
    return Finish(rc, signature, length, false);
}

int CCryptoOperation::Verify(CCryptoKey* key, const CByteBuffer& data, const CByteBuffer& signature,
                             unsigned int& verified) const
{
    if (key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stCptKeyNode* handle = nullptr;
    CKeyProperties properties;
    unsigned int algorithm = 0;
    key->GetPublicKeyHandle(handle);
    // Selects the handle and the properties together, since both must come from the same half of
    // the key.
    const bool secret = handle == nullptr;
    if (secret)
    {
        key->GetPrivateKeyHandle(handle);
    }
    if ((secret ? key->GetPrivateProperties(properties) : key->GetPublicProperties(properties)) !=
            RC_SUCCESS ||
        properties.GetAlgorithmId(algorithm) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    uint32_t result = 0;
    const uint32_t sigAlg = algorithm;
    const int rc = cptVerify(handle, &sigAlg, InputBytes(data), data.GetCount(), InputBytes(signature),
                             signature.GetCount(), &result);
    // A result from a failed call is not passed on, so callers need both the return value and
    // verified to accept a signature.
    verified = rc == RC_SUCCESS ? result : 0;
    return rc;
}

int CCryptoOperation::CryptInit(CCryptoKey* key, unsigned int direction, const CByteBuffer& iv) const
{
    stCptKeyNode* handle = nullptr;
    stCptEncPar par;
    int rc = KeyParameters(key, handle, par);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stCptBlob ivBlob = {iv.GetCount(), const_cast<uint8_t*>(iv.GetData())};
    return cptCryptInit(handle, direction, &par, iv.GetCount() > 0 ? &ivBlob : nullptr);
}

int CCryptoOperation::CryptUpdate(CCryptoSession* session, const CByteBuffer& input,
                                  CByteBuffer& output) const
{
    if (session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stCptSsnNode* handle = nullptr;
    session->GetHandle(handle);
    // An input of 100 bytes reserves 135, since an update may also release bytes held back from an
    // earlier piece.
    int rc = Reserve(output, input.GetCount() + STREAM_SLACK);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    uint32_t length = output.GetCapacity();
    rc = cptCryptUpdate(handle, InputBytes(input), input.GetCount(), output.GetData(), &length);
    return Finish(rc, output, length, false);
}

int CCryptoOperation::CryptoFinish(CCryptoSession* session, CByteBuffer& output) const
{
    if (session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stCptSsnNode* handle = nullptr;
    session->GetHandle(handle);
    uint32_t needed = 0;
    // Asks for the size first. The stream has to survive this query, because the second call is
    // the one that collects the last bytes.
    int rc = cptCryptFinish(handle, nullptr, &needed);
    if (rc == RC_SUCCESS)
    {
        rc = Reserve(output, needed);
    }
    uint32_t length = output.GetCapacity();
    if (rc == RC_SUCCESS)
    {
        rc = cptCryptFinish(handle, output.GetData(), &length);
    }
    return Finish(rc, output, length, false);
}
