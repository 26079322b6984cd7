#pragma once

#include "cappservicemessage.h"

// The answer to a get-list request.
class CGetListRsp : public CAppServiceMessage
{
public:
    explicit CGetListRsp(const PString& tagName) : CAppServiceMessage(tagName) {}
    ~CGetListRsp() override;
};
