/*
 * Moves a message's content buffer through the transport in one call each way, with no length or
 * deadline around it.
 */
#include "cblockprotocol.h"

#include <new>

#include "creturncode.h"

CBaseProtocol* CBlockProtocol::NewInstance()
{
    // A failed allocation gives null instead of throwing.
    return new (std::nothrow) CBlockProtocol();
}

int CBlockProtocol::ReadData(CCommunicationInterface* transport, CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return transport->Receive(request.GetContent());
}

int CBlockProtocol::SendData(CCommunicationInterface* transport, const CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_FAILED;
    }
    return transport->Send(request.GetContent());
}
