/*
 * Moves bytes between a caller's buffer and the start of an attached memory segment. Create must
 * come first: it fetches the address that Send and Receive copy through, and after Close both fail
 * until Create runs again.
 */
#include "csharedmeminterface.h"

#include <algorithm>

#include "creturncode.h"

CSharedMemInterface::CSharedMemInterface(CSharedMem* segment)
    : m_pclSegment(segment), m_pAddress(nullptr), m_i4Connected(0)
{
}

CSharedMemInterface::~CSharedMemInterface()
{
    m_pAddress = nullptr;
    m_pclSegment = nullptr;
}

int CSharedMemInterface::Create()
{
    m_i4Connected = 0;
    if (m_pclSegment == nullptr || m_pclSegment->GetMemArea() == nullptr)
    {
        return RC_FAILED;
    }
    m_pAddress = m_pclSegment->GetMemArea();
    m_i4Connected = 1;
    return RC_SUCCESS;
}

int CSharedMemInterface::Connect()
{
    return m_i4Connected == 1 ? RC_SUCCESS : RC_FAILED;
}

int CSharedMemInterface::Bind()
{
    return RC_NOT_SUPPORTED;
}

int CSharedMemInterface::Listen()
{
    return RC_NOT_SUPPORTED;
}

int CSharedMemInterface::Accept(CCommunicationInterface** /*out*/)
{
    return RC_NOT_SUPPORTED;
}

int CSharedMemInterface::Close()
{
    m_pAddress = nullptr;
    return RC_SUCCESS;
}

int CSharedMemInterface::Send(const CByteBuffer& data)
{
    // Data that does not fit is refused whole, not cut: 5000 bytes for a 4096-byte segment fail
    // and leave its content as it was.
    if (m_pclSegment == nullptr || m_pAddress == nullptr || data.GetCount() > m_pclSegment->GetSize())
    {
        return RC_FAILED;
    }
    if (data.GetCount() > 0)
    {
        std::copy(data.GetData(), data.GetData() + data.GetCount(), static_cast<unsigned char*>(m_pAddress));
    }
    return RC_SUCCESS;
}

int CSharedMemInterface::Receive(CByteBuffer& data)
{
    if (m_pclSegment == nullptr || m_pAddress == nullptr)
    {
        return RC_FAILED;
    }
    // No length is stored with the data, so the size of the last send plays no part: a 4096-byte
    // segment and a capacity of 1000 give the first 1000 bytes.
    const unsigned int n = std::min(m_pclSegment->GetSize(), data.GetCapacity());
    data.SetCount(0);
    if (n > 0 && data.Add(static_cast<const unsigned char*>(m_pAddress), n) != RC_SUCCESS)
    {
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}
