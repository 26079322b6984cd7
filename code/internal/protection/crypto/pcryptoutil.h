#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>

#include "palgorithm.h"
#include "preturninfo.h"

// Small helpers shared by the P_ crypto files; not part of their interface.

inline void P_cryptoSetMsg(stP_RETURNINFO* msg, const char* text)
{
    if (msg != nullptr)
    {
        P_setInfoMessage(text, msg->m_szMessage);
    }
}

inline void P_cryptoPutBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint32_t P_cryptoGetBe32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct P_CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct P_MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct P_MacCtxFree
{
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct P_FileClose
{
    void operator()(FILE* f) const { fclose(f); }
};
using P_MdCtxPtr = std::unique_ptr<EVP_MD_CTX, P_MdCtxFree>;
using P_MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, P_MacCtxFree>;
using P_FilePtr = std::unique_ptr<FILE, P_FileClose>;

// Digests and ciphers fetched once per process and kept until exit.
const EVP_MD* P_cryptoSha1();
const EVP_MD* P_cryptoMd5();
EVP_MAC* P_cryptoHmac();

// The key settings every symmetric path accepts: a 24-byte key for triple
// DES, checksum type 0/1, IV type 0/6, padding type 1/2, and (unless the
// mode keeps the length) no checksum without padding. RC_SUCCESS or the code.
int P_cryptoCheckKeySettings(const stP_KEY* key, bool tripleDes, bool checksumNeedsPadding,
                             stP_RETURNINFO* msg);
