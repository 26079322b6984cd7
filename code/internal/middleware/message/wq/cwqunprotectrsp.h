#pragma once

#include "cwqresponse.h"

// The answer to a unprotect request (9030). The daemon only writes it.
class CWQUnProtectRsp : public CWQResponse
{
public:
    CWQUnProtectRsp();
    ~CWQUnProtectRsp() override = default;

    // Reads nothing. 1.
    int Decode(CError& error) override;
};
