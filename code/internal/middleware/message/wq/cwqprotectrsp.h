#pragma once

#include "cwqresponse.h"

// The answer to a protect request (9028). The daemon only writes it.
class CWQProtectRsp : public CWQResponse
{
public:
    CWQProtectRsp();
    ~CWQProtectRsp() override = default;

    // Reads nothing. 1.
    int Decode(CError& error) override;
};
