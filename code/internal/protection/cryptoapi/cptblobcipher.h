#pragma once

// The encrypted key-blob form runs its cipher through the library's one-shot
// encryption and decryption (cptcrypt.h).

#include "cpt.h"

// Bytes the encryption of len input bytes needs.
int cptiBlobCipherLen(stCptKeyNode* key, const stCptEncPar* par, uint32_t len, uint32_t* needed);
// Encrypts len bytes in place into a buffer of capacity cap.
int cptiBlobEncrypt(stCptKeyNode* key, const stCptEncPar* par, uint8_t* data, uint32_t len, uint32_t cap,
                    uint32_t* outLen);
// Decrypts len bytes in place; outLen the plaintext length.
int cptiBlobDecrypt(stCptKeyNode* key, const stCptEncPar* par, uint8_t* data, uint32_t len, uint32_t* outLen);
