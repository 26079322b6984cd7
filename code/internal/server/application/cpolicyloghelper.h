#pragma once

#include "cbytebuffer.h"
#include "cerror.h"
#include "pstring.h"

// Finds the administrator's name and a policy's name for policy log records.
// Stateless; made where it is needed.
class CPolicyLogHelper
{
public:
    CPolicyLogHelper() = default;
    virtual ~CPolicyLogHelper() = default;

    // The user name of the session, from the security manager that the
    // application hands out under the value "security". 1; the failing
    // step's code with name empty (error 400 "GetApplication failed!" when
    // there is no application object).
    int GetAdminName(const CByteBuffer& sessionId, PString& name, CError& error);
    // The decrypted name of the policy from the repository database (handler
    // 1) under the active cipher handler (handler 2). 1 (or the disconnect's
    // result) with the name, also for a policy without row (name unchanged);
    // otherwise the first failing step's code with the error filled: 300 no
    // repository database or no cipher handler (0), 102 connect, 104 open,
    // 103 execute, 501 decrypt. The statement and connection are closed
    // whatever happened after the connect.
    int GetPolicyName(PString& name, int policyId, CError& error);
};
