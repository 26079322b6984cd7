#pragma once

#include "cbytebuffer.h"
#include "cerror.h"
#include "pstring.h"

// Asks a policy-management listener for an authentication session and reads
// the policy-management settings. Stateless; made where it is needed.
class CEnforceHelper
{
public:
    CEnforceHelper() = default;
    virtual ~CEnforceHelper() = default;

    // Sends the list request "authentication" (message 1004) for the data
    // store and OID, as bound values, over an outgoing TLS connection, and
    // hands out the session id of the answer's header. The port is decimal;
    // any other text, or one outside 1..65535, is port 0, which no
    // connection accepts. 1; the connection's or the exchange's failure with
    // the error filled.
    static int SendAuthenticationRequest(const PString& host, const PString& port, const PString& dataStoreName,
                                         const PString& oid, CByteBuffer& sessionId, CError& error);
    // [policymanagement] url, and listener when present (its absence leaves
    // listener unchanged). 1; without application object or url the failing
    // step's code with error 400 "Error reading policymanagement configuration".
    static int GePolicyManagmentConfig(PString& url, PString& listener, CError& error);
};
