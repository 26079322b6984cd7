/*
 * Forwards creating, connecting, sending and receiving to one static memory object shared by the
 * instances. The listening calls and Close answer RC_NOT_SUPPORTED.
 */
#include "cmemoryinterface.h"

#include "creturncode.h"

CGlobalMemory CMemoryInterface::m_clGlobalMemory;

CMemoryInterface::CMemoryInterface(unsigned int id, unsigned int size) : m_ui4Id(id), m_ui4Size(size) {}

int CMemoryInterface::Create()
{
    return m_clGlobalMemory.Create(m_ui4Id, m_ui4Size);
}

int CMemoryInterface::Connect()
{
    // Uses Exist with the same id and size that Create passes.
    return m_clGlobalMemory.Exist(m_ui4Id, m_ui4Size);
}

int CMemoryInterface::Bind()
{
    return RC_NOT_SUPPORTED;
}

int CMemoryInterface::Listen()
{
    return RC_NOT_SUPPORTED;
}

int CMemoryInterface::Accept(CCommunicationInterface** /*out*/)
{
    return RC_NOT_SUPPORTED;
}

int CMemoryInterface::Close()
{
    return RC_NOT_SUPPORTED;
}

int CMemoryInterface::Send(const CByteBuffer& data)
{
    return m_clGlobalMemory.Send(data);
}

int CMemoryInterface::Receive(CByteBuffer& data)
{
    return m_clGlobalMemory.Receive(data);
}
