/*
 * Defaults of the transport base: port number 0, and sending with separate headers is refused,
 * which SeparateHeaders announces as false.
 */
#include "ccommunicationinterface.h"

#include "creturncode.h"

CCommunicationInterface::CCommunicationInterface() : m_i4PortNumber(0) {}

CCommunicationInterface::~CCommunicationInterface() = default;

int CCommunicationInterface::Send(const CByteBuffer& /*data*/, const std::deque<PString>& /*headers*/)
{
    return RC_FAILED;
}

bool CCommunicationInterface::SeparateHeaders() const
{
    return false;
}
