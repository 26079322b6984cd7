#pragma once

#include "chash.h"
#include "pstring.h"

// SHA-1 over container fields: integers as four bytes, least significant
// first, texts as their bytes without a terminator. The first failing step
// sticks: later feeds do nothing and Final answers it, leaving the digest
// untouched. An empty text fed always fails the digest with -1.
class CMdcDigest
{
public:
    CMdcDigest();

    void Add(int value);
    void Add(unsigned int value);
    void Add(const PString& text);
    void AddIfNotEmpty(const PString& text);
    // The 20 bytes of a child's digest.
    void Add(const CByteBuffer& bytes);

    // 1 while every step so far succeeded, else the first failure.
    int Result() const { return m_i4Result; }

    // On success of every step, the digest's result; its count is 20 then
    // whatever HashFinal answered.
    int Final(CByteBuffer& digest);

private:
    void Feed(const unsigned char* data, unsigned int length);

    CHash m_clHash;
    int m_i4Result;
};
