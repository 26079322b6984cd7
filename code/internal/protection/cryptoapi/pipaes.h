#pragma once

// AES in CBC and CFB-128 through EVP, so that the cipher runs on the
// processor's AES instructions. Keyed per call from the key bytes of an
// unscrambled context copy; the IV bytes advance as the low-level calls
// advance them, so streams chain across calls.

#include <cstdint>

// keyLen 16, 24 or 32; cfb selects CFB-128 instead of CBC. 1, or 0 when
// OpenSSL fails.
int pipaesCrypt(bool cfb, const uint8_t* key, uint32_t keyLen, int encrypt, uint8_t* iv, uint8_t* data,
                uint32_t len);
