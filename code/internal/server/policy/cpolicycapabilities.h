#pragma once

#include <string>

#include <json/json.h>

#include "pstring.h"

class CPolicyHost;
class CPolicyManager;

// The supported-policy check of a deployment: the built-in capabilities,
// merged with the downloaded ones, decide which policy objects this server
// can enforce; the others are removed from the policy and reported.
class CPolicyCapabilities
{
public:
    CPolicyCapabilities(CPolicyManager* manager, CPolicyHost* host) : m_pManager(manager), m_pHost(host) {}
    virtual ~CPolicyCapabilities() = default;

    // 1 with the validated policy in policy; a failure code of a step
    // before the validation; -7 a policy that is not JSON; or, when objects
    // were removed, the result of the last audit record written.
    int GetSupportedPolicy(PString& policy);
    // The same, also handing back the checked policy as a tree, so that the
    // publishers need not parse the text again; the text is its compact form.
    int GetSupportedPolicy(PString& policy, Json::Value& tree);

    // The built-in capabilities document.
    static const std::string& GetBuiltInDocument();

private:
    CPolicyManager* m_pManager;
    CPolicyHost* m_pHost;
};
