/*
 * Feeds values of several types into one running hash through Feed, which keeps the first failure.
 * Callers can therefore chain Add calls unchecked and look at the result of Final alone.
 */
#include "cmdcdigest.h"

#include "creturncode.h"

namespace
{
const unsigned int kSha1 = 45;
const unsigned int kSha1Length = 20;
} // namespace

CMdcDigest::CMdcDigest() : m_clHash(kSha1), m_i4Result(RC_SUCCESS)
{
    // A failed start is kept too, so later feeds are skipped and Final returns it.
    m_i4Result = m_clHash.HashInit();
}

void CMdcDigest::Feed(const unsigned char* data, unsigned int length)
{
    if (m_i4Result != RC_SUCCESS)
    {
        return;
    }
    // A buffer without bytes has no storage, and the digest refuses it.
    m_i4Result = m_clHash.HashUpdate(CByteBuffer(data, length));
}

void CMdcDigest::Add(unsigned int value)
{
    // Shifting fixes the byte order whatever the platform: 258 gives 2, 1, 0, 0.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    Feed(bytes, sizeof(bytes));
}

void CMdcDigest::Add(int value)
{
    // The cast keeps the bit pattern, so -1 is fed as four bytes of 255.
    Add(static_cast<unsigned int>(value));
}

void CMdcDigest::Add(const PString& text)
{
    Feed(reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
}

void CMdcDigest::AddIfNotEmpty(const PString& text)
{
    if (text.length() != 0)
    {
        Add(text);
    }
}

void CMdcDigest::Add(const CByteBuffer& bytes)
{
    Feed(bytes.GetData(), bytes.GetCount());
}

int CMdcDigest::Final(CByteBuffer& digest)
{
    // Returning before HashFinal keeps the caller's buffer as it was.
    if (m_i4Result != RC_SUCCESS)
    {
        return m_i4Result;
    }
    const int result = m_clHash.HashFinal(digest);
    digest.SetCount(kSha1Length);
    return result;
}
