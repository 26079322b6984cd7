#pragma once

#include "cbasemessage.h"

// Message 5501, the audit server's answer; it has no body.
class CSetLogListRsp : public CBaseMessage
{
public:
    CSetLogListRsp() : CBaseMessage(5501) {}
    ~CSetLogListRsp() override;
    int Encode() override { return 1; }
    int Decode(CError&) override { return 1; }
};
