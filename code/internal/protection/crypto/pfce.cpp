/*
 * Runs the FCE digit network on a CFpeBlockCipher, which is either keyed here from the key record
 * for one call or lent by the caller already keyed. Both forms check the key record first, then
 * hand zavfce::crypt a callable that encrypts one block; that core checks direction, text and
 * output capacity and does the rounds. The encrypt and decrypt entry points only fix the direction
 * on the first form.
 */
#include "pfce.h"

#include "cfpeblockcipher.h"
#include "pcryptoutil.h"
#include "pfcecore.h"

int P_FCECallCrypt(const stP_KEY* key, unsigned int direction, const unsigned char* in, unsigned int n,
                   unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eAlgorithm != QID_AES256_FCE)
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm for this crypto operation");
        return RC_NOT_SUPPORTED;
    }
    // One ECB context for every block of the call; decryption too only encrypts.
    CFpeBlockCipher cipher;
    if (cipher.Init(CFpeBlockCipher::AES256, key->m_key.m_abData, nullptr) != RC_SUCCESS)
    {
        P_cryptoSetMsg(msg, "Failed to set key");
        // The direction is not checked until the core runs, so here a value other than 1, 7 for
        // instance, gets the decrypt code.
        return direction == 1 ? RC_ENCRYPT_FAILED : RC_DECRYPT_FAILED;
    }
    return zavfce::crypt([&cipher](unsigned char* block) { return cipher.Encrypt(block, block, 16); },
                         direction, in, n, out, outLength);
}

int P_FCECallCrypt(const CFpeBlockCipher& cipher, const stP_KEY* key, unsigned int direction,
                   const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* outLength,
                   stP_RETURNINFO* msg)
{
    if (key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eAlgorithm != QID_AES256_FCE)
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm for this crypto operation");
        return RC_NOT_SUPPORTED;
    }
    // Only the AES variant is compared, not the key bytes: the caller must pair the cipher with
    // the record it was keyed from.
    if (cipher.BlockLength() == 0 || cipher.Cipher() != CFpeBlockCipher::AES256)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    return zavfce::crypt([&cipher](unsigned char* block) { return cipher.Encrypt(block, block, 16); },
                         direction, in, n, out, outLength);
}

int P_FCEEncrypt(const stP_KEY* key, const unsigned char* in, unsigned int n, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* msg)
{
    return P_FCECallCrypt(key, 1, in, n, out, outLength, msg);
}

int P_FCEDecrypt(const stP_KEY* key, const unsigned char* in, unsigned int n, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* msg)
{
    return P_FCECallCrypt(key, 0, in, n, out, outLength, msg);
}
