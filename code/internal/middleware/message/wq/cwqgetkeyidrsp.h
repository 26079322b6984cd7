#pragma once

#include "cwqgetcurrentkeyidrsp.h"

// The answer to a key id request (9055): the current key id answer under
// its own id.
class CWQGetKeyIdRsp : public CWQGetCurrentKeyIdRsp
{
public:
    CWQGetKeyIdRsp();
    ~CWQGetKeyIdRsp() override = default;
};
