#pragma once

#include "cwqresponse.h"

// The answer to a check-access request (9017): the provider's verdict as
// code type and return code, with the access type that was asked about.
class CWQCheckAccessRsp : public CWQResponse
{
public:
    CWQCheckAccessRsp();
    ~CWQCheckAccessRsp() override = default;

    // As the protect family's answer, with "accesstype" in place of the
    // data and "0" for the null indicator and the no-access operation.
    // 1, or the first failure.
    int Encode() override;
    // One "returnvalue" list (code type and return code) and "accesstype",
    // both required. The result is that of the access type: -8, with no
    // error, when the attribute is absent.
    int Decode(CError& error) override;

    unsigned char GetAccessType() const { return m_ui1AccessType; }
    int SetAccessType(unsigned char type);

private:
    unsigned char m_ui1AccessType;
};
