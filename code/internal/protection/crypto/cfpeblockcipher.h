#pragma once

#include <cstring>
#include <openssl/evp.h>

#include "palgorithm.h"
#include "preturninfo.h"

// One block cipher under one key for the block steps of FF1, DTP2, CUSP and
// FCE: an ECB encryption context initialised once and then run over any
// number of blocks, instead of a one-shot context (and key expansion) per
// block. ECB restarts nothing, so every call is the plain block cipher.
class CFpeBlockCipher final
{
public:
    enum eCipher
    {
        AES128, // first 16 key bytes
        AES256, // first 32 key bytes
        DES3,   // 24 key bytes
    };

    CFpeBlockCipher() = default;
    ~CFpeBlockCipher();
    CFpeBlockCipher(const CFpeBlockCipher&) = delete;
    CFpeBlockCipher& operator=(const CFpeBlockCipher&) = delete;

    // 1; -14 no context could be had; -38 "Failed to set encrypt key".
    int Init(eCipher cipher, const unsigned char* key, stP_RETURNINFO* msg);

    // Block length: 16 for AES, 8 for triple DES; 0 before Init.
    unsigned int BlockLength() const { return m_uBlockLength; }
    // The cipher of the last successful Init; meaningful only while
    // BlockLength() is not 0.
    eCipher Cipher() const { return m_eCipher; }

    // Encrypts length bytes (whole blocks, each on its own) from in to out;
    // out may be in. False when the cipher fails or before Init. Whole ECB
    // blocks leave nothing behind in the context, so a prepared cipher is
    // passed on as const and serves any number of values.
    bool Encrypt(const unsigned char* in, unsigned char* out, unsigned int length) const
    {
        int written = 0;
        return m_uBlockLength != 0 &&
               EVP_EncryptUpdate(m_pCtx, out, &written, in, static_cast<int>(length)) == 1 &&
               written == static_cast<int>(length);
    }

    // One block (BlockLength() bytes) like Encrypt, for a block a mode asks
    // for value after value (FF1's P, which only the value's geometry
    // decides): the last such block and its encryption are kept, so asking
    // again is a copy. The pair is key material and goes with the key (Init,
    // Clear). It changes the cipher, so a cipher used this way belongs to one
    // thread (as the context itself does).
    bool EncryptRemembered(const unsigned char* in, unsigned char* out)
    {
        if (Recall(in, out))
        {
            return true;
        }
        // A failed encryption leaves the kept pair as it was; out may be in.
        unsigned char block[16];
        memcpy(block, in, m_uBlockLength);
        if (!Encrypt(block, out, m_uBlockLength))
        {
            return false;
        }
        memcpy(m_abRememberedIn, block, m_uBlockLength);
        memcpy(m_abRememberedOut, out, m_uBlockLength);
        m_bRemembered = true;
        return true;
    }

    // The same for a cipher held as const: answered from the kept pair when
    // it holds the block, else encrypted; nothing new is kept.
    bool EncryptRemembered(const unsigned char* in, unsigned char* out) const
    {
        return Recall(in, out) || Encrypt(in, out, m_uBlockLength);
    }

    // Frees the context and with it the key schedule, and wipes the
    // remembered block; BlockLength() is 0 until the next Init.
    void Clear();

    // The settings under which a key record encrypts exactly one block
    // through the crypto context with the given CBC or ECB algorithm, and the
    // code that context gives otherwise: -201 a triple DES key that is not 24
    // bytes; -1 an unknown checksum, IV or padding setting, or a checksum
    // without padding; -16 "Buffer too small!" for padding 2, IV setting 6 or
    // a checksum (the framed block no longer fits one block).
    static int CheckBlockKey(const stP_KEY* key, eCipher cipher, stP_RETURNINFO* msg);

    // The AES cipher of a key record's AES id (1 and 18: AES-128; 11 and 14:
    // AES-256); false for any other id.
    static bool AesCipherFor(eP_CRYPTO_ALGORITHM algorithm, eCipher* cipher);

private:
    // Copies the kept encryption to out when in is the kept block.
    bool Recall(const unsigned char* in, unsigned char* out) const
    {
        // Lengths the compiler knows: the comparison and copy are two words.
        if (m_bRemembered && m_uBlockLength == 16 && memcmp(in, m_abRememberedIn, 16) == 0)
        {
            memcpy(out, m_abRememberedOut, 16);
            return true;
        }
        if (m_bRemembered && m_uBlockLength == 8 && memcmp(in, m_abRememberedIn, 8) == 0)
        {
            memcpy(out, m_abRememberedOut, 8);
            return true;
        }
        return false;
    }

    void Forget();

    EVP_CIPHER_CTX* m_pCtx = nullptr;
    unsigned char m_abRememberedIn[16] = {};
    unsigned char m_abRememberedOut[16] = {};
    bool m_bRemembered = false;
    unsigned int m_uBlockLength = 0;
    eCipher m_eCipher = AES256;
};
