/*
 * Adds only a constructor; fields, encoding and decoding come from CWQRequest.
 */
#pragma once

#include "cwqrequest.h"

// The protect request (9027).
class CWQProtectReq : public CWQRequest
{
public:
    CWQProtectReq();
    ~CWQProtectReq() override = default;
};
