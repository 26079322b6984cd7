/*
 * Pins down the configuration defaults and the rules by which settings turn into running values.
 * The first tests let the helper register its defaults in a configuration object and read them
 * back as strings. The later ones feed single settings, through a small function that builds a
 * configuration, into the helper's checks for token processing, disk checks and metering, then try
 * the disk state calculation, file loading and the registration of batch jobs. Throughout, 1 is
 * the success code, while -1 and -8 are failures.
 */
#include "capplicationhelper.h"

#include <gtest/gtest.h>

#include <string>

#include "cbatchmanager.h"
#include "cconfigfile.h"

namespace
{
// The value is registered as a default instead of being loaded from a file; lookups find it all
// the same, so no test file is needed.
CConfigFile configWith(const char* section, const char* key, const char* value)
{
    CConfigFile config;
    config.SetDefaultParameters(PString(section), {{PString(key), PString(value)}});
    return config;
}

std::string valueOf(const CConfigFile& config, const char* section, const char* key)
{
    PString value("<none>");
    config.GetValue(PString(section), PString(key), value);
    return value.c_str();
}
} // namespace

TEST(ApplicationDefaults, StartUpSetsReadAsRegistered)
{
    CConfigFile config;
    const CApplicationHelper helper;
    helper.AddDefaultAppConfig(config);
    // The name given here becomes the log file name, "zavserver.log" in the table below.
    helper.AddDefaultLoggingConfig(config, PString("zavserver"));
    helper.AddDefaultPolicyManagementConfig(config);
    helper.AddDefaultApplicationProtectorConfig(config);
    helper.AddDefaultAuditConfig(config);
    helper.AddDefaultTokenizingConfig(config);
    helper.AddDefaultMeteringConfig(config);
    const struct
    {
        const char* m_szSection;
        const char* m_szKey;
        const char* m_szValue;
    } cases[] = {
        {"logging", "level", "WARNING"},
        {"logging", "filename", "zavserver.log"},
        {"metering", "sendinterval", "20"},
        {"policymanagement", "tokenproc", "zav"},
        {"policymanagement", "policyrefreshinterval", "60"},
        {"policymanagement", "tokenelementdir", "./tokenelements"},
        {"application", "communicationid", "0"},
        {"application", "workingdir", ""},
        {"audit", "cacheidletimecheck", "3600"},
        {"diskspace", "threshold", "<none>"},
        {"applicationprotector", "listener", "<none>"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(valueOf(config, c.m_szSection, c.m_szKey), c.m_szValue) << c.m_szSection << "." << c.m_szKey;
    }
    // Both addresses point at one server, the audit one with its path.
    const std::string url = valueOf(config, "policymanagement", "url");
    // Searching backwards from position 0 can match only at the start, so this tests the scheme
    // and leaves the host open.
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(valueOf(config, "audit", "url"), url + "/jex/v1/audit");
}

TEST(ApplicationDefaults, ComputedValues)
{
    const CApplicationHelper helper;
    // The listener text is protocol, port and the last argument, joined by commas. A bind address
    // is added to the port after a slash; with an empty one the slash goes too.
    const struct
    {
        unsigned int m_ui4Port;
        const char* m_szBind;
        const char* m_szExpected;
    } listeners[] = {{15910, "", "tcp,15910,wq"}, {15910, "127.0.0.1", "tcp,15910/127.0.0.1,wq"}};
    for (const auto& l : listeners)
    {
        CConfigFile config;
        helper.AddDefaultListenersConfig(config, l.m_ui4Port, PString(l.m_szBind), PString("tcp"), PString("wq"));
        EXPECT_EQ(valueOf(config, "listeners", "listener"), l.m_szExpected);
    }
    // The name is compared by case: "zavserver" gets a database file of its own, while "ZavServer"
    // gets "admindb" like any other name would. The password file is the same for both.
    for (const char* name : {"zavserver", "ZavServer"})
    {
        CConfigFile config;
        helper.AddDefaultRepositoryConfig(config, PString(name));
        const bool own = std::string(name) == "zavserver";
        EXPECT_EQ(valueOf(config, "repository", "dbconname"), own ? "zavserver.db" : "admindb");
        EXPECT_EQ(valueOf(config, "repository", "dbuserpassword"), "./dbup.bin");
    }
    // Only mode 1 selects "2"; the modes on either side of it, 0 and 2, both give "4".
    for (unsigned int mode : {0u, 1u, 2u})
    {
        CConfigFile config;
        helper.AddDefaultSslConfig(config, mode);
        EXPECT_EQ(valueOf(config, "ssl", "server"), mode == 1 ? "2" : "4");
    }
    CConfigFile tls;
    helper.AddDefaultOpensslConfig(tls);
    EXPECT_EQ(valueOf(tls, "openssl", "protocol"), "TLSv1.2 TLSv1.3");
    const std::string ciphers = valueOf(tls, "openssl", "ciphers");
    // The colon in "SHA:" matches a suite name that ends in SHA before the next entry, so names
    // ending in SHA256 or SHA384 are let through.
    for (const char* weak : {"DES", "SHA:", "RC4", "NULL"})
    {
        EXPECT_EQ(ciphers.find(weak), std::string::npos) << weak;
    }
}

TEST(ApplicationDefaults, EarlierRegistrationWins)
{
    CConfigFile config;
    // Registering a key a second time does not replace it, so 30 stays and the helper's 20 is
    // ignored. An application that wants its own default must therefore register it before calling
    // the helper.
    config.SetDefaultParameters(PString("metering"), {{PString("sendinterval"), PString("30")}});
    CApplicationHelper().AddDefaultMeteringConfig(config);
    EXPECT_EQ(valueOf(config, "metering", "sendinterval"), "30");
}

TEST(ApplicationHelper, TokenProcSetting)
{
    // A missing key counts as on, but an empty value is an error, and so is "Disabled", because
    // the words are matched by case.
    const struct
    {
        const char* m_szValue; // null: key absent
        int m_i4Result;
        unsigned int m_ui4On;
    } cases[] = {{nullptr, 1, 1}, {"zav", 1, 1}, {"disabled", 1, 0}, {"Disabled", -1, 7}, {"", -1, 7}};
    for (const auto& c : cases)
    {
        CConfigFile config;
        if (c.m_szValue != nullptr)
        {
            config = configWith("policymanagement", "tokenproc", c.m_szValue);
        }
        // 7 is a value the function does not produce, so finding it afterwards proves that a
        // rejected setting leaves the output untouched.
        unsigned int on = 7;
        CError error;
        EXPECT_EQ(CApplicationHelper::GetTokenProcConfig(config, on, error), c.m_i4Result);
        EXPECT_EQ(on, c.m_ui4On);
        if (c.m_i4Result != 1)
        {
            PString text;
            error.GetMessage(text);
            EXPECT_NE(std::string(text.c_str()).find("Invalid tokenproc setting"), std::string::npos);
        }
    }
}

TEST(ApplicationHelper, DiskCheckInterval)
{
    // Seconds from 10 to 60 are taken and multiplied by 1000, so "30" gives 30000. Numbers outside
    // that range, including negative ones and one too large for 32 bits, fall back to 10000. Zero
    // is passed through as 0, and text without digits ends up as 0 as well, not as the fallback.
    const struct
    {
        const char* m_szValue;
        unsigned int m_ui4Ms;
    } cases[] = {{nullptr, 10000}, {"0", 0},      {"5", 10000},   {"61", 10000}, {"30", 30000},
                 {"10", 10000},    {"60", 60000}, {"-5", 10000},  {"abc", 0},    {"123456789012", 10000}};
    for (const auto& c : cases)
    {
        const CConfigFile config = c.m_szValue != nullptr ? configWith("diskspace", "checkinterval", c.m_szValue)
                                                          : CConfigFile();
        EXPECT_EQ(CApplicationHelper::GetDiskCheckIntervalMs(config), c.m_ui4Ms)
            << (c.m_szValue != nullptr ? c.m_szValue : "absent");
    }
}

TEST(ApplicationHelper, MeteringIntervals)
{
    // Sending accepts 10 to 60 minutes and otherwise uses 20. The write interval is a third of it
    // in whole minutes, rounded down before conversion: 11 gives 3 minutes, 180000 ms, not 220000.
    const struct
    {
        const char* m_szValue;
        unsigned int m_ui4SendMin;
        unsigned int m_ui4WriteMin;
    } cases[] = {{"5", 20, 6}, {"10", 10, 3}, {"11", 11, 3}, {"60", 60, 20}, {"61", 20, 6}, {"x", 20, 6}};
    for (const auto& c : cases)
    {
        unsigned int send = 0;
        unsigned int write = 0;
        ASSERT_EQ(CApplicationHelper::GetMeteringIntervalsMs(configWith("metering", "sendinterval", c.m_szValue),
                                                             send, write),
                  1);
        EXPECT_EQ(send, c.m_ui4SendMin * 60000u) << c.m_szValue;
        EXPECT_EQ(write, c.m_ui4WriteMin * 60000u) << c.m_szValue;
    }
    unsigned int send = 0;
    unsigned int write = 0;
    // An absent key is a failure here, unlike in the disk check. The metering defaults must have
    // been registered before the intervals are asked for.
    EXPECT_EQ(CApplicationHelper::GetMeteringIntervalsMs(CConfigFile(), send, write), -8);
}

TEST(ApplicationHelper, DiskStateHysteresis)
{
    // Threshold 10 and alert 10 MiB: full below 10 until 20 is free again,
    // warned below 20 until 30 is free again.
    const struct
    {
        unsigned int m_ui4Current;
        unsigned int m_ui4Free;
        unsigned int m_ui4Expected;
    } cases[] = {{0, 20, 0}, {0, 19, 1}, {0, 9, 3},  {1, 29, 1}, {1, 30, 0},
                 {3, 19, 3}, {3, 20, 1}, {3, 30, 0}, {1, 9, 3},  {0, 0, 3}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(CApplicationHelper::ComputeDiskState(c.m_ui4Free, 10, 10, c.m_ui4Current), c.m_ui4Expected)
            << "state " << c.m_ui4Current << " free " << c.m_ui4Free;
    }
}

TEST(ApplicationHelper, MissingFileIsAcceptedOnlyWhenAsked)
{
    CConfigFile config;
    const CApplicationHelper helper;
    // The flag changes the result of the same missing path: 1 accepts it and reports success, 0
    // turns it into -8.
    EXPECT_EQ(helper.LoadCfgFile(config, PString("/nonexistent/zavserver.cfg"), 1), 1);
    EXPECT_EQ(helper.LoadCfgFile(config, PString("/nonexistent/zavserver.cfg"), 0), -8);
}

TEST(ApplicationHelper, JobsAreRegistered)
{
    CBatchManager batch(nullptr);
    ASSERT_EQ(batch.Initialize(), 1);
    const CApplicationHelper helper;
    // The disabled case has to come first, since both share one batch manager and a job registered
    // by the second call would still be found. An interval of 0 succeeds without registering
    // anything, hence the -8 from the lookup.
    CConfigFile off = configWith("diskspace", "checkinterval", "0");
    ASSERT_EQ(helper.ConfigureDiskCheck(batch, off), 1);
    CBaseHandler* job = nullptr;
    EXPECT_EQ(batch.GetBatch(CActionEvent(CActionEvent::eDiskSpace), &job), -8);
    CConfigFile on = configWith("diskspace", "checkinterval", "30");
    ASSERT_EQ(helper.ConfigureDiskCheck(batch, on), 1);
    EXPECT_EQ(batch.GetBatch(CActionEvent(CActionEvent::eDiskSpace), &job), 1);
    CConfigFile metering = configWith("metering", "sendinterval", "20");
    // One call registers two jobs, one for sending and one for writing counters, matching the two
    // intervals derived from the setting.
    ASSERT_EQ(helper.ConfigureMetering(batch, metering), 1);
    EXPECT_EQ(batch.GetBatch(CActionEvent(CActionEvent::eSendMetering), &job), 1);
    EXPECT_EQ(batch.GetBatch(CActionEvent(CActionEvent::eWriteCounters), &job), 1);
    batch.Terminate();
}
