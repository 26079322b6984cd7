#pragma once

#include "cbasemessage.h"

// Asks for the default data element of a named policy (9014).
class CWQGetDefaultDataelementReq : public CBaseMessage
{
public:
    CWQGetDefaultDataelementReq();
    ~CWQGetDefaultDataelementReq() override = default;

    // "policy"."name".
    int Encode() override;
    // "policy" is required (the translator's code and error 600 naming it);
    // without "name" the policy name is empty and the result -8, no error.
    int Decode(CError& error) override;

    PString GetPolicyName() const { return m_sPolicyName; }
    int SetPolicyName(const PString& name);

private:
    PString m_sPolicyName;
};
