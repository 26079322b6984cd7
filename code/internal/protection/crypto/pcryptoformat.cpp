/*
 * Encrypts and decrypts with the IV carried at the end of the ciphertext when the key's IV type is
 * IV_SYSTEM_APPEND; for other keys the data goes straight to the cipher call with no IV given.
 * Each entry point wraps its cipher call in a lambda and hands it to encryptFormatted or
 * decryptFormatted, which add or strip the trailing IV. The context variants also pass through
 * withStartIv, which lends that IV to the context for one call and then puts the old one back.
 */
#include "pcryptoctx.h"

#include <cstdint>
#include <cstring>

#include "creturncode.h"
#include "pcryptoutil.h"

// The IV-appending ciphertext form around the encryption and decryption calls.

namespace
{

// The IV type 6 framing around an encryption that starts from a given IV
// (null: the key's or context's own).
template <typename Crypt>
int encryptFormatted(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                     unsigned int* outLength, stP_RETURNINFO* msg, Crypt crypt)
{
    if (outLength == nullptr || key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eIvType != IV_SYSTEM_APPEND)
    {
        return crypt(nullptr, 0, data, dataLength, out, outLength);
    }
    const unsigned int ivLength = P_GetCryptoIVLength(key->m_eAlgorithm);
    stP_BLOB iv;
    memset(&iv, 0, sizeof(iv));
    // P_GetIV accepts only lengths 8 and 16, so an algorithm with another IV length stops here,
    // before anything is encrypted.
    int rc = P_GetIV(ivLength, &iv, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // crypt receives a writable pointer to the IV, so the value to append is copied first:
    // decryption needs exactly the IV that encryption started from.
    unsigned char kept[P_CRYPTO_MAX_IV];
    memcpy(kept, iv.m_abData, ivLength);
    // outLength carries the capacity in and the ciphertext length out, so the capacity has to be
    // read before the call.
    const unsigned int capacity = *outLength;
    rc = crypt(iv.m_abData, ivLength, data, dataLength, out, outLength);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The sum is formed in 64 bits so that it cannot wrap. With a 16-byte IV, 32 bytes of
    // ciphertext need a capacity of 48; a capacity of 47 ends here.
    if (static_cast<uint64_t>(*outLength) + ivLength > capacity)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    memcpy(static_cast<unsigned char*>(out) + *outLength, kept, ivLength);
    *outLength += ivLength;
    return RC_SUCCESS;
}

// Reverses encryptFormatted: the last ivLength bytes of the input are the IV and the bytes before
// them the ciphertext.
template <typename Crypt>
int decryptFormatted(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                     unsigned int* outLength, stP_RETURNINFO* msg, Crypt crypt)
{
    if (outLength == nullptr || key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eIvType != IV_SYSTEM_APPEND)
    {
        return crypt(nullptr, 0, data, dataLength, out, outLength);
    }
    const unsigned int ivLength = P_GetCryptoIVLength(key->m_eAlgorithm);
    const unsigned int blockLength = P_GetCryptoBlockLength(key->m_eAlgorithm);
    // At least one block must stand before the IV. With both 16 bytes long, 31 bytes are refused
    // and 32 accepted. The check also keeps dataLength - ivLength below from wrapping.
    if (data == nullptr || static_cast<uint64_t>(dataLength) < static_cast<uint64_t>(ivLength) + blockLength)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned char iv[P_CRYPTO_MAX_IV] = {0};
    memcpy(iv, in + dataLength - ivLength, ivLength <= sizeof(iv) ? ivLength : sizeof(iv));
    // Of 48 input bytes with a 16-byte IV, crypt sees the first 32, and iv holds bytes 32 to 47.
    return crypt(iv, ivLength, in, dataLength - ivLength, out, outLength);
}

// Runs op on the context from iv instead of its own initial IV.
template <typename Op>
int withStartIv(stP_CRYPTO_CTX* ctx, Op op, const stP_KEY* key, const unsigned char* iv,
                unsigned int ivLength, const void* data, unsigned int dataLength, void* out,
                unsigned int* outLength, stP_RETURNINFO* msg)
{
    // With no IV to lend, op runs on the context's own one; a null context is left for op to
    // judge.
    if (ctx == nullptr || iv == nullptr)
    {
        return op(ctx, key, data, dataLength, out, outLength, msg);
    }
    unsigned char saved[P_CRYPTO_MAX_IV];
    memcpy(saved, ctx->m_abInitialIv, sizeof(saved));
    // Clearing first keeps bytes of the old IV from trailing a shorter new one, such as 8 bytes
    // for triple DES.
    memset(ctx->m_abInitialIv, 0, sizeof(ctx->m_abInitialIv));
    memcpy(ctx->m_abInitialIv, iv, ivLength < sizeof(saved) ? ivLength : sizeof(saved));
    int rc = op(ctx, key, data, dataLength, out, outLength, msg);
    // Done whatever op returned, so a failed call does not leave the lent IV behind. Until this
    // point the context holds the message's IV, so no other thread may use it during the call.
    memcpy(ctx->m_abInitialIv, saved, sizeof(saved));
    return rc;
}

} // namespace

int P_EncryptWithFormatting(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                            unsigned int* outLength, stP_RETURNINFO* msg)
{
    return encryptFormatted(key, data, dataLength, out, outLength, msg,
                            [&](unsigned char* iv, unsigned int ivLength, const void* d, unsigned int n,
                                void* o, unsigned int* ol)
                            { return P_Encrypt(key, iv, ivLength, d, n, o, ol, msg); });
}

int P_DecryptWithFormatting(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                            unsigned int* outLength, stP_RETURNINFO* msg)
{
    return decryptFormatted(key, data, dataLength, out, outLength, msg,
                            [&](unsigned char* iv, unsigned int ivLength, const void* d, unsigned int n,
                                void* o, unsigned int* ol)
                            { return P_Decrypt(key, iv, ivLength, d, n, o, ol, msg); });
}

int P_EncryptWithFormattingCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data,
                               unsigned int dataLength, void* out, unsigned int* outLength,
                               stP_RETURNINFO* msg)
{
    return encryptFormatted(key, data, dataLength, out, outLength, msg,
                            [&](unsigned char* iv, unsigned int ivLength, const void* d, unsigned int n,
                                void* o, unsigned int* ol)
                            { return withStartIv(ctx, P_EncryptCtx, key, iv, ivLength, d, n, o, ol, msg); });
}

int P_DecryptWithFormattingCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data,
                               unsigned int dataLength, void* out, unsigned int* outLength,
                               stP_RETURNINFO* msg)
{
    return decryptFormatted(key, data, dataLength, out, outLength, msg,
                            [&](unsigned char* iv, unsigned int ivLength, const void* d, unsigned int n,
                                void* o, unsigned int* ol)
                            { return withStartIv(ctx, P_DecryptCtx, key, iv, ivLength, d, n, o, ol, msg); });
}
