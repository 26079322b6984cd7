#pragma once

#include "cbaseprotocol.h"

// No framing at all: a request's content goes to or comes from the
// transport in one call, which is how the shares move through a
// shared-memory transport. Nothing is logged.
class CBlockProtocol : public CBaseProtocol
{
public:
    CBlockProtocol() = default;
    ~CBlockProtocol() override = default;

    using CBaseProtocol::ReadData;
    using CBaseProtocol::SendData;
    // One Receive straight into the request's content, so at most that
    // buffer's capacity arrives; header and request info stay as they are.
    // -1 null transport, else the transport's result.
    int ReadData(CCommunicationInterface* transport, CRequest& request) override;
    // One Send of the content. 0 null transport, else the transport's result.
    int SendData(CCommunicationInterface* transport, const CRequest& request) override;
    CBaseProtocol* NewInstance() override;
};
