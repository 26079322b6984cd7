#pragma once

#include "cappservicemessage.h"

// The get-list request of an application service.
class CGetListReq : public CAppServiceMessage
{
public:
    explicit CGetListReq(const PString& tagName) : CAppServiceMessage(tagName) {}
    ~CGetListReq() override;
};
