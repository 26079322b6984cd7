/*
 * Computes the expected ciphertext for a value independently of the library, so tests can compare
 * stored bytes with it.
 */
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

// The stored ciphertext form, rebuilt with OpenSSL alone: AES-256 CBC from a
// zero IV over the value, its CRC-32 (big-endian) and block padding.
inline std::vector<unsigned char> ReferenceFraming(const unsigned char* key, const std::string& plain)
{
    // Bitwise CRC-32 in its reflected form: it starts with all ones and is inverted at the end.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : plain)
    {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
        {
            // The subtraction gives a mask of all ones if the low bit is set and zero otherwise,
            // so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc = ~crc;
    std::vector<unsigned char> framed(plain.begin(), plain.end());
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        framed.push_back(static_cast<unsigned char>(crc >> shift));
    }
    // Ranges from 1 to 16. A 10-byte value makes 14 bytes with its CRC and gets 2 more; a 12-byte
    // value makes exactly 16 and gets a full extra block.
    const unsigned char pad = static_cast<unsigned char>(16 - framed.size() % 16);
    // The first pad is the count, the second the byte value.
    framed.insert(framed.end(), pad, pad);

    std::vector<unsigned char> out(framed.size());
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    // The padding is already in the buffer. With whole blocks and no cipher padding, the update
    // call delivers everything and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, framed.data(), static_cast<int>(framed.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n));
    return out;
}
