/*
 * Checks the platform name, then the host's own address, where either outcome of the lookup passes
 * as long as it is well formed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "cerror.h"
#include "csysinfo.h"
#include "pstring.h"

TEST(SysInfo, PlatformNameAndHostAddress)
{
    PString name;
    CError error;
    EXPECT_EQ(1, CSysInfo::GetPlatformName(name, error));
    EXPECT_STREQ("Linux_x64", name.c_str());

    PString address;
    const int rc = CSysInfo::GetHostIPAddress(address, error);
    if (rc == 1)
    {
        struct in_addr parsed;
        // inet_pton returns 1 for dotted IPv4 text only, so an empty address fails.
        EXPECT_EQ(1, inet_pton(AF_INET, address.c_str(), &parsed)) << address.c_str();
    }
    else
    {
        // A host whose own name does not resolve: the reason is kept.
        EXPECT_EQ(CError::eFreeText, error.GetErrorCode());
        PString text;
        error.GetMessage(text);
        EXPECT_STRNE("", text.c_str());
    }
}
