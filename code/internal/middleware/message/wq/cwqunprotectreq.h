/*
 * Adds only a fixed message id to what CWQRequest already does.
 */
#pragma once

#include "cwqrequest.h"

// The unprotect request (9029).
class CWQUnProtectReq : public CWQRequest
{
public:
    CWQUnProtectReq();
    ~CWQUnProtectReq() override = default;
};
