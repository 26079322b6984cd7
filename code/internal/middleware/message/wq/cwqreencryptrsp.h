#pragma once

#include "cwqresponse.h"

// The answer to a reprotect request (9005). The daemon only writes it.
class CWQReencryptRsp : public CWQResponse
{
public:
    CWQReencryptRsp();
    ~CWQReencryptRsp() override = default;

    // Reads nothing. 1.
    int Decode(CError& error) override;
};
