/*
 * Fetches system strings by calling a P_ function once for the size and again with a buffer to
 * fill. A failure becomes a free-text error plus the unchanged result code, and the output string
 * is assigned only on success.
 */
#include "csysinfo.h"

#include <vector>

#include "creturncode.h"
#include "psystem.h"

namespace
{
int failWith(CError& error, const char* text, int rc)
{
    error.SetMessage(CError::eFreeText, PString(text));
    return rc;
}
} // namespace

int CSysInfo::GetPlatformName(PString& name, CError& error)
{
    stP_RETURNINFO info = {};
    unsigned int size = 0;
    P_getPlatformName(nullptr, &size, &info);
    // The extra zeroed byte keeps the text terminated even if the call fills all size bytes.
    std::vector<char> buffer(size + 1, 0);
    const int rc = P_getPlatformName(buffer.data(), &size, &info);
    if (rc != RC_SUCCESS)
    {
        return failWith(error, info.m_szMessage, rc);
    }
    name = PString(buffer.data());
    return RC_SUCCESS;
}

int CSysInfo::GetHostIPAddress(PString& address, CError& error)
{
    char host[512] = {};
    int rc = P_getHostName(host, sizeof(host));
    if (rc != RC_SUCCESS)
    {
        return failWith(error, "Failed to get host name", rc);
    }
    stP_RETURNINFO info = {};
    unsigned int size = 0;
    rc = P_getIpAddressForHost(host, nullptr, &size, &info);
    // With a null buffer, too small is the expected answer and means size can be used.
    if (rc != RC_BUFFER_TOO_SMALL)
    {
        return failWith(error, info.m_szMessage, rc);
    }
    std::vector<char> buffer(size + 1, 0);
    rc = P_getIpAddressForHost(host, buffer.data(), &size, &info);
    if (rc != RC_SUCCESS)
    {
        return failWith(error, info.m_szMessage, rc);
    }
    address = PString(buffer.data());
    return RC_SUCCESS;
}
