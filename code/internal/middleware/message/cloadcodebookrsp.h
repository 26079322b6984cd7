#pragma once

#include "cbasemessage.h"

// The answer to a load-codebook request: only its status, or its error.
class CLoadCodebookRsp : public CBaseMessage
{
public:
    explicit CLoadCodebookRsp(const unsigned int& messageId);
    ~CLoadCodebookRsp() override = default;

    // No body. 1.
    int Encode() override;
    int Decode(CError& error) override;
};
