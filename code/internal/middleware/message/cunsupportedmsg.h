#pragma once

#include "cbasemessage.h"

// The bodiless answer to a request nobody serves: its id is the request id
// plus one (wrapping at 32 bits) and only a status and an error travel.
class CUnsupportedMsg : public CBaseMessage
{
public:
    explicit CUnsupportedMsg(const unsigned int& requestId);
    ~CUnsupportedMsg() override = default;

    int Encode() override;
    int Decode(CError& error) override;
};
