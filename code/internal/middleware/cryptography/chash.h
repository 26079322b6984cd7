#pragma once

#include "cbytebuffer.h"
#include "cpthash.h"

// Message digest over the crypto library: 45 SHA-1 (20 bytes), 43 MD5 (16),
// 41 CRC-32 (4, big-endian). HashInit, any number of HashUpdates, HashFinal;
// the object can then start again. Results are the library's: -1 an
// unsupported id or no running digest, -16 an output smaller than the
// digest, -14. An update with a buffer that has no storage ends the digest
// with -1. The out buffer's count is set only on success.
class CHash
{
public:
    explicit CHash(unsigned int algorithm);
    // Takes the algorithm, never a running digest.
    CHash(const CHash& other);
    CHash& operator=(const CHash& other);
    virtual ~CHash();

    int Initialize();
    int GetAlgorithmId(unsigned int& algorithm) const;
    int GetContextHandle(stCptHashCtx*& context) const;

    // A digest still running is dropped first.
    int HashInit();
    int HashUpdate(const unsigned char* data, unsigned int length);
    int HashUpdate(const CByteBuffer& data);
    // Ends the digest whatever the result.
    int HashFinal(CByteBuffer& out);

    // One call, without a context.
    int Hash(const unsigned char* data, unsigned int length, CByteBuffer& out) const;
    int Hash(const CByteBuffer& data, CByteBuffer& out) const;

private:
    void Release();

    unsigned int m_ui4Algorithm;
    stCptHashCtx* m_pContext;
};
