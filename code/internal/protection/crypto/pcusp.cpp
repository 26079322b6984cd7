/*
 * Encrypts or decrypts a message into exactly as many bytes as it has. P_CUSPCryptImpl maps the
 * algorithm to its CBC counterpart, sends the whole blocks through chainBlocks on the caller's
 * context, and XORs what remains with one encrypted block. The context is used for the whole
 * blocks alone; the tail's cipher is set up from the key on each call.
 */
#include "pcusp.h"

#include <cstring>
#include <openssl/crypto.h>

#include "cfpeblockcipher.h"
#include "creturncode.h"
#include "pcryptoutil.h"

namespace
{

// Ties a CUSP id to the CBC id for its whole blocks and to the cipher behind the tail's keystream.
// The entries of a row must agree on cipher and key size, or one message would be split between
// two ciphers.
struct stCuspIds
{
    eP_CRYPTO_ALGORITHM cusp;
    eP_CRYPTO_ALGORITHM cbc;
    CFpeBlockCipher::eCipher keystream;
};

constexpr stCuspIds kCuspIds[] = {
    {QID_AES128_CUSP, QID_AES128_CBC, CFpeBlockCipher::AES128},
    {QID_AES256_CUSP, QID_AES256_CBC, CFpeBlockCipher::AES256},
    {QID_3DES_CUSP, QID_3DES_CBC, CFpeBlockCipher::DES3},
};

constexpr unsigned int kMaxBlock = 16;

void xorInto(unsigned char* to, const unsigned char* with, unsigned int length)
{
    for (unsigned int i = 0; i < length; ++i)
    {
        to[i] ^= with[i];
    }
}

// One CBC pass of the context over whole blocks. Since every block step of
// the mode restarts at V, block i > 0 sees V once more than CBC gives it:
// that V is XORed in before encryption and out after decryption.
int chainBlocks(stP_CRYPTO_CTX* ctx, const stP_KEY& blockKey, int direction, const unsigned char* in,
                unsigned int whole, unsigned char* out, unsigned int blockLength, stP_RETURNINFO* msg)
{
    const unsigned char* v = ctx->m_abInitialIv;
    unsigned int written = 0;
    const bool aes = blockLength == 16;
    int rc;
    if (direction == 1)
    {
        // The extra V is applied in out, so a separate input buffer stays unchanged; memmove also
        // copes with out being the input.
        memmove(out, in, whole);
        // Block 0 is left out because CBC itself XORs V into it. For 48 bytes of AES, the blocks
        // at 16 and 32 are changed.
        for (unsigned int p = blockLength; p < whole; p += blockLength)
        {
            xorInto(out + p, v, blockLength);
        }
        rc = aes ? P_AESEncrypt(ctx, &blockKey, whole, out, &written, out, msg)
                 : P_DESEncrypt(ctx, &blockKey, whole, out, &written, out, msg);
    }
    else
    {
        rc = aes ? P_AESDecrypt(ctx, &blockKey, whole, in, &written, out, msg)
                 : P_DESDecrypt(ctx, &blockKey, whole, in, &written, out, msg);
        if (rc == RC_SUCCESS)
        {
            for (unsigned int p = blockLength; p < whole; p += blockLength)
            {
                xorInto(out + p, v, blockLength);
            }
        }
    }
    // No padding is in play here, so a block step has to return as many bytes as it was given.
    if (rc == RC_SUCCESS && written != whole)
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        rc = RC_FAILED;
    }
    return rc;
}

} // namespace

int P_CUSPCryptImpl(stP_CRYPTO_CTX* ctx, const stP_KEY* key, int direction, const unsigned char* in,
                    unsigned int length, unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (key == nullptr || in == nullptr || out == nullptr || outLength == nullptr ||
        (direction != 0 && direction != 1))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (*outLength < length)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    const stCuspIds* ids = nullptr;
    for (const stCuspIds& c : kCuspIds)
    {
        if (c.cusp == key->m_eAlgorithm)
        {
            ids = &c;
        }
    }
    if (ids == nullptr)
    {
        return RC_NOT_SUPPORTED;
    }
    const unsigned int blockLength = P_GetCryptoBlockLength(ids->cbc);
    if (blockLength == 0 || blockLength > kMaxBlock)
    {
        return RC_NOT_SUPPORTED;
    }
    if (length == 0)
    {
        *outLength = 0;
        return RC_SUCCESS;
    }
    // The block steps see the key without its checksum and under the CBC id.
    stP_KEY blockKey = *key;
    blockKey.m_eChecksumType = CHECKSUM_NONE;
    blockKey.m_eAlgorithm = ids->cbc;
    // The check comes before the padding type is overwritten, so it still sees the caller's
    // setting.
    int rc = CFpeBlockCipher::CheckBlockKey(&blockKey, ids->keystream, msg);
    blockKey.m_ePaddingType = PADDING_NONE;
    // For AES, 20 bytes give whole = 16 and a tail of 4; 5 bytes give whole = 0, and then no
    // context is needed.
    const unsigned int whole = length - length % blockLength;
    if (rc == RC_SUCCESS && whole > 0 && (ctx == nullptr || ctx->m_pCipherCtx == nullptr))
    {
        P_cryptoSetMsg(msg, "Null input");
        rc = RC_INVALID_PARAMETER;
    }
    unsigned char chain[kMaxBlock] = {}; // last whole ciphertext block, or zeros
    if (rc == RC_SUCCESS && whole > 0)
    {
        // Decryption overwrites its input when in place: keep the last block first.
        memcpy(chain, in + whole - blockLength, blockLength);
        rc = chainBlocks(ctx, blockKey, direction, in, whole, out, blockLength, msg);
        if (rc == RC_SUCCESS && direction == 1)
        {
            // When encrypting, chain held plaintext until now; the tail needs the ciphertext
            // block, which exists only after the pass.
            memcpy(chain, out + whole - blockLength, blockLength);
        }
    }
    if (rc == RC_SUCCESS && whole < length)
    {
        CFpeBlockCipher keystream;
        rc = keystream.Init(ids->keystream, key->m_key.m_abData, msg);
        // Both directions encrypt chain, since XOR with the same keystream undoes itself.
        if (rc == RC_SUCCESS && !keystream.Encrypt(chain, chain, blockLength))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            rc = RC_FAILED;
        }
        if (rc == RC_SUCCESS)
        {
            // This works in place too: the block pass writes only the first whole bytes, so the
            // tail of in is still as given.
            for (unsigned int i = whole; i < length; ++i)
            {
                out[i] = in[i] ^ chain[i - whole];
            }
        }
    }
    // Once blockKey is filled, errors are carried in rc instead of returned at once, so that each
    // path reaches this wipe of the key copy. An early return added above would skip it.
    OPENSSL_cleanse(&blockKey, sizeof(blockKey));
    OPENSSL_cleanse(chain, sizeof(chain));
    if (rc == RC_SUCCESS)
    {
        *outLength = length;
    }
    return rc;
}

int P_CUSPEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    return P_CUSPCryptImpl(ctx, key, 1, in, length, out, outLength, msg);
}

int P_CUSPDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    return P_CUSPCryptImpl(ctx, key, 0, in, length, out, outLength, msg);
}
