/*
 * Reads where a peer is and whether to use TLS from that peer's own section of the application's
 * configuration. One shared routine does the work; its two callers supply the section and the TLS
 * default.
 */
#include "ccommunicationhelper.h"

#include <cstring>

#include "ccommunicationhelpersupport.h"
#include "creturncode.h"

// The configuration of the peers the daemon connects to.

using namespace communicationhelper;

// The outputs are reset first, so a failure never leaves old values in them. The first key that
// cannot be read ends the call.
int CCommunicationHelper::GetPeerConfig(const PString& section, bool tlsDefault, PString& host,
                                        unsigned int& port, unsigned char& useTls)
{
    host = PString();
    port = 0;
    useTls = tlsDefault ? 1 : 0;
    int result = RC_SUCCESS;
    CConfigFile* config = ApplicationConfig(result);
    if (config == nullptr)
    {
        return result;
    }
    const char* const keys[] = {"host", "port", "usessl"};
    for (const char* key : keys)
    {
        PString value;
        result = config->GetValue(section, PString(key), value);
        // Only the 32-bit range is checked here: 70000 passes and is refused later by
        // CreateTCPInterface.
        if (result == RC_SUCCESS && std::strcmp(key, "port") == 0 && !ToNumber(value, 0xFFFFFFFFu, port))
        {
            result = RC_FAILED;
        }
        if (result != RC_SUCCESS)
        {
            Severe(PString("Failed to read ") + PString(key) + PString(" value from section ") + section);
            return result;
        }
        if (std::strcmp(key, "host") == 0)
        {
            host = value;
        }
        else if (std::strcmp(key, "usessl") == 0)
        {
            // Just these two spellings switch TLS on; "Yes" or "true" gives 0.
            useTls = (value == PString("YES") || value == PString("yes")) ? 1 : 0;
        }
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::GetVornConfig(PString& host, unsigned int& port, unsigned char& useTls)
{
    return GetPeerConfig(PString("vorn"), true, host, port, useTls);
}

int CCommunicationHelper::GetLogServerConfig(PString& host, unsigned int& port, unsigned char& useTls)
{
    return GetPeerConfig(PString("logserver"), false, host, port, useTls);
}
