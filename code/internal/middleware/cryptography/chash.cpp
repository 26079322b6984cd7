/*
 * Computes digests either in one call with Hash or piece by piece with HashInit, HashUpdate and
 * HashFinal. The pieces share the context in m_pContext, which HashInit opens and Release ends;
 * Hash does not touch it and can be used while a stream is running.
 */
#include "chash.h"

#include "creturncode.h"

CHash::CHash(unsigned int algorithm) : m_ui4Algorithm(algorithm), m_pContext(nullptr) {}

// Only the algorithm is copied. Sharing the context would let two objects end it, so the copy
// starts without one and needs its own HashInit.
CHash::CHash(const CHash& other) : m_ui4Algorithm(other.m_ui4Algorithm), m_pContext(nullptr) {}

CHash& CHash::operator=(const CHash& other)
{
    if (this != &other)
    {
        // Ends this object's unfinished hash, which belongs to the algorithm about to be replaced.
        Release();
        m_ui4Algorithm = other.m_ui4Algorithm;
    }
    return *this;
}

CHash::~CHash()
{
    Release();
}

void CHash::Release()
{
    if (m_pContext != nullptr)
    {
        // A final into no room ends the context.
        unsigned char none = 0;
        uint32_t length = 0;
        cptHashFinal(&m_pContext, &none, &length);
        m_pContext = nullptr;
    }
}

int CHash::Initialize()
{
    return RC_SUCCESS;
}

int CHash::GetAlgorithmId(unsigned int& algorithm) const
{
    algorithm = m_ui4Algorithm;
    return RC_SUCCESS;
}

int CHash::GetContextHandle(stCptHashCtx*& context) const
{
    context = m_pContext;
    return RC_SUCCESS;
}

int CHash::HashInit()
{
    Release();
    return cptHashInit(m_ui4Algorithm, &m_pContext);
}

int CHash::HashUpdate(const unsigned char* data, unsigned int length)
{
    return cptHashUpdate(&m_pContext, data, length);
}

int CHash::HashUpdate(const CByteBuffer& data)
{
    return HashUpdate(data.GetData(), data.GetCount());
}

int CHash::HashFinal(CByteBuffer& out)
{
    if (m_pContext == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // A buffer without storage would only ask for the size; give it no room instead.
    unsigned char none = 0;
    unsigned char* storage = out.GetData() != nullptr ? out.GetData() : &none;
    uint32_t length = out.GetData() != nullptr ? out.GetCapacity() : 0;
    const int rc = cptHashFinal(&m_pContext, storage, &length);
    // Runs after a failed final as well, so a digest that did not fit cannot be fetched again; the
    // hash has to restart from HashInit.
    Release();
    if (rc == RC_SUCCESS)
    {
        out.SetCount(length);
    }
    return rc;
}

int CHash::Hash(const unsigned char* data, unsigned int length, CByteBuffer& out) const
{
    // Lets a null pointer with length 0 be hashed as the empty message; null with a length above 0
    // is refused.
    static const unsigned char empty = 0;
    if (data == nullptr && length > 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (out.GetData() == nullptr)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    uint32_t outLength = out.GetCapacity();
    const int rc =
        cptHash(m_ui4Algorithm, data != nullptr ? data : &empty, length, out.GetData(), &outLength);
    if (rc == RC_SUCCESS)
    {
        out.SetCount(outLength);
    }
    return rc;
}

int CHash::Hash(const CByteBuffer& data, CByteBuffer& out) const
{
    return Hash(data.GetData(), data.GetCount(), out);
}
