#pragma once

#include "cbasemessage.h"

// Asks for the server's information (3524). No body.
class CGetServerInfoReq : public CBaseMessage
{
public:
    CGetServerInfoReq();
    ~CGetServerInfoReq() override = default;

    // Nothing to write or read. 1.
    int Encode() override;
    int Decode(CError& error) override;
};
