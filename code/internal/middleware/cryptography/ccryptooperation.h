#pragma once

#include "cbytebuffer.h"

class CCryptoKey;
class CCryptoSession;

// Stateless cipher, signature and streaming calls with a CCryptoKey, in the
// key's own session. Outputs grow to what the call needs; on success their
// count is the length written, on failure it is 0 (a failed decryption also
// has its output wiped). Results are the library's; -1 for a null key or
// session, 0 when the key's settings cannot be read.
class CCryptoOperation
{
public:
    CCryptoOperation() = default;
    virtual ~CCryptoOperation() = default;

    // The framing of the key's settings (checksum, padding, IV setting).
    int Encrypt(CCryptoKey* key, const CByteBuffer& input, CByteBuffer& output) const;
    int Decrypt(CCryptoKey* key, const CByteBuffer& input, CByteBuffer& output) const;
    // With the private (or secret) key and its settings' algorithm.
    int Sign(CCryptoKey* key, const CByteBuffer& data, CByteBuffer& signature) const;
    // With the public key, or the secret key of an HMAC key that has no
    // public half; verified is 0 for a signature that does not match.
    int Verify(CCryptoKey* key, const CByteBuffer& data, const CByteBuffer& signature,
               unsigned int& verified) const;
    // Starts a stream in the key's session; the IV is passed only when the
    // buffer holds one.
    int CryptInit(CCryptoKey* key, unsigned int direction, const CByteBuffer& iv) const;
    int CryptUpdate(CCryptoSession* session, const CByteBuffer& input, CByteBuffer& output) const;
    int CryptoFinish(CCryptoSession* session, CByteBuffer& output) const;
};
