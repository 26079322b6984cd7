#pragma once

#include "cwqresponse.h"

// The answer to a default data element request (9015): the name of the
// default data element travels as the response's data.
class CWQGetDefaultDataelementRsp : public CWQResponse
{
public:
    CWQGetDefaultDataelementRsp();
    ~CWQGetDefaultDataelementRsp() override = default;

    // Reads nothing; the daemon only writes this answer. 1.
    int Decode(CError& error) override;
};
