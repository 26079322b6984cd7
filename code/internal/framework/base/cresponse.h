#pragma once

#include "crequest.h"

// The answer frame. Copying or assigning a response takes only the header
// and the content: the target keeps its own request info and handler source
// (a copy starts with content type 0 and none).
class CResponse : public CRequest
{
public:
    CResponse() = default;
    explicit CResponse(const unsigned int& messageId) : CRequest(messageId) {}
    CResponse(const CResponse& other);
    CResponse& operator=(const CResponse& other);
    ~CResponse() override = default;
};
