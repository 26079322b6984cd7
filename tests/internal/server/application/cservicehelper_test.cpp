/*
 * Checks how the service helper turns configuration and version text into numbers and how many
 * semaphore units it assigns to each resource.
 */
#include "cservicehelper.h"

#include <gtest/gtest.h>

#include "cconfigfile.h"

TEST(ServiceHelper, CommunicationIdFromConfiguration)
{
    const struct
    {
        // Null leaves the key out of the configuration. Anything but a short whole number from 0
        // to 255 yields 0, so "256", "12x" and the eleven-digit "00000000007" do.
        const char* m_szValue;
        int m_i4Id;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"255", 255}, {"256", 0}, {"abc", 0}, {"-1", 0}, {"12x", 0},
                 {"00000000007", 0}, {"7", 7}};
    for (const auto& c : cases)
    {
        CConfigFile config;
        if (c.m_szValue != nullptr)
            config.SetDefaultParameters(PString("application"), {{PString("communicationid"), PString(c.m_szValue)}});
        EXPECT_EQ(CServiceHelper::GetCommunicationId(config), c.m_i4Id) << (c.m_szValue ? c.m_szValue : "absent");
    }
}

TEST(ServiceHelper, VersionAndSemaphoreUnits)
{
    const struct
    {
        const char* m_szVersion;
        int m_i4Number;
    } versions[] = {{"1.2.3.4", 123}, {"10.2.0.1", 102}, {"1.0.0.0", 100}};
    for (const auto& v : versions)
    {
        int number = 0;
        ASSERT_EQ(CServiceHelper::VersionFromText(PString(v.m_szVersion), number), 1);
        EXPECT_EQ(number, v.m_i4Number) << v.m_szVersion;
    }
    int units = 0;
    for (const auto& p : {std::pair<int, int>{1, 4000}, {2, 100}, {3, 1}})
    {
        CServiceHelper::GetSemaphoreResources(p.first, units);
        EXPECT_EQ(units, p.second);
    }
}
