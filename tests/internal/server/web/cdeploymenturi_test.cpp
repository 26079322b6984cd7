/*
 * Checks how deployment paths and base URLs are normalised, which identity headers a web handler
 * adds, how it starts and stops, and how policy sets are searched and compared. CIdleWebHandler
 * gives CWebHandler a Run that returns at once, so the tests can start a handler without any work
 * going on. makeSet and describe convert sets from and to short lists, which keeps the expected
 * differences readable.
 */
#include "cdeploymenturi.h"
#include "cpolicyinfo.h"
#include "cwebhandler.h"

#include <gtest/gtest.h>

TEST(CDeploymentUri, EachPathIsNormalisedItsOwnWay)
{
    struct Case
    {
        const char* input;
        const char* download;
        const char* status;
        const char* key;
        const char* metering;
    };
    // Download drops leading slashes and ends in one slash, status and metering only drop leading
    // slashes, and key keeps its leading slashes but ends in one. So "//x//" becomes "x/", "x//"
    // and "//x/", and an empty input becomes "/" where an ending slash is required.
    const Case cases[] = {
        {"/a/b/", "a/b/", "a/b/", "/a/b/", "a/b/"},
        {"a/b", "a/b/", "a/b", "a/b/", "a/b"},
        {"//x//", "x/", "x//", "//x/", "x//"},
        {"", "/", "", "/", ""},
    };
    for (const Case& c : cases)
    {
        CDeploymentUri uris;
        uris.SetDownloadUri(c.input);
        uris.SetStatusUri(c.input);
        uris.SetKeyUri(c.input);
        uris.SetMeteringUri(c.input);
        EXPECT_STREQ(uris.GetDownloadUri().c_str(), c.download) << c.input;
        EXPECT_STREQ(uris.GetStatusUri().c_str(), c.status) << c.input;
        EXPECT_STREQ(uris.GetKeyUri().c_str(), c.key) << c.input;
        EXPECT_STREQ(uris.GeMeteringUri().c_str(), c.metering) << c.input;
    }
}

TEST(CDeploymentUri, ClearKeepsTheMeteringPath)
{
    CDeploymentUri uris;
    uris.SetDownloadUri("d");
    uris.SetStatusUri("s");
    uris.SetKeyUri("k");
    uris.SetMeteringUri("m");
    // A reused object still holds the old metering path after this call, until SetMeteringUri
    // replaces it.
    uris.Clear();
    EXPECT_STREQ(uris.GetDownloadUri().c_str(), "");
    EXPECT_STREQ(uris.GetStatusUri().c_str(), "");
    EXPECT_STREQ(uris.GetKeyUri().c_str(), "");
    EXPECT_STREQ(uris.GeMeteringUri().c_str(), "m");
}

namespace
{
class CIdleWebHandler : public CWebHandler
{
public:
    using CWebHandler::CWebHandler;
    // Stops the thread here and not in a base destructor: once this body has ended the object no
    // longer counts as a CIdleWebHandler, and virtual calls would not reach its Run.
    ~CIdleWebHandler() override { StopThread(); }
    int Run() override
    {
        SignalDone();
        return 1;
    }
    int Stop() override { return StopThread(); }
};

CPolicyInfo makeSet(std::initializer_list<std::pair<const char*, const char*>> items)
{
    CPolicyInfo set;
    for (const auto& item : items)
    {
        set.AddIndexItem(item.first, item.second);
    }
    return set;
}

std::string describe(const CPolicyInfo& set)
{
    // Writes "name:uid " per item in stored order, with a trailing space, so an empty set gives
    // "".
    std::string text;
    for (const CPolicyInfo::stPolicyItem& item : set.GetItems())
    {
        text += std::string(item.m_sName.c_str()) + ":" + item.m_sUid.c_str() + " ";
    }
    return text;
}
} // namespace

TEST(CWebHandler, IdentityHeadersFollowTheRequestsOwnAndHonourTheSwitch)
{
    CIdleWebHandler on(nullptr, new CHttpClient(), "10.0.0.1", "UID1", 1);
    CIdleWebHandler off(nullptr, new CHttpClient(), "10.0.0.1", "UID1", 0);
    CHttpClient::HeaderList own;
    own.push_back({"Content-Type", "application/json"});
    // The last constructor argument governs X-Forwarded-For alone; X-Node-UID is added either way,
    // after the caller's own headers.
    const CHttpClient::HeaderList a = on.WithIdentity(own);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_STREQ(a[1].m_sName.c_str(), "X-Forwarded-For");
    EXPECT_STREQ(a[1].m_sValue.c_str(), "10.0.0.1");
    EXPECT_STREQ(a[2].m_sName.c_str(), "X-Node-UID");
    const CHttpClient::HeaderList b = off.WithIdentity(own);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_STREQ(b[1].m_sName.c_str(), "X-Node-UID");
    EXPECT_STREQ(b[1].m_sValue.c_str(), "UID1");
}

TEST(CWebHandler, InitializeWithoutClientStartsNothingAndTerminateReturnsAtOnce)
{
    CIdleWebHandler none(nullptr, nullptr, "", "", 0);
    EXPECT_EQ(none.Initialize(), -1);
    EXPECT_STREQ(none.GetErrorText().c_str(), "Invalid parameter - HTTP client was not initialized");
    EXPECT_FALSE(none.IsCreated());
    EXPECT_EQ(none.Terminate(), 1);

    CIdleWebHandler handler(nullptr, new CHttpClient(), "", "U", 0);
    ASSERT_EQ(handler.Initialize(), 1);
    EXPECT_EQ(handler.Terminate(), 1);
    // A second Terminate finds the handler already stopped and still returns 1.
    EXPECT_EQ(handler.Terminate(), 1);
}

TEST(CWebHandler, BaseUrlEndsInExactlyOneSlash)
{
    EXPECT_STREQ(CWebHandler::NormaliseBaseUrl("https://h:1///").c_str(), "https://h:1/");
    EXPECT_STREQ(CWebHandler::NormaliseBaseUrl("https://h:1").c_str(), "https://h:1/");
    // An empty URL stays empty and does not turn into a lone slash.
    EXPECT_STREQ(CWebHandler::NormaliseBaseUrl("").c_str(), "");
}

TEST(CPolicyInfo, AddRemoveAndLookupTakeTheFirstOfAName)
{
    CPolicyInfo set;
    const unsigned char one[] = {'1'};
    const unsigned char two[] = {'2'};
    // Empty content and an empty name are both refused with -1, and nothing is added.
    EXPECT_EQ(set.AddItem(CByteBuffer(0u), "a", "u"), -1);
    EXPECT_EQ(set.AddItem(CByteBuffer(one, 1), "", "u"), -1);
    EXPECT_EQ(set.GetCount(), 0u);
    ASSERT_EQ(set.AddItem(CByteBuffer(one, 1), "a", "u1"), 1);
    ASSERT_EQ(set.AddItem(CByteBuffer(two, 1), "a", "u2"), 1);
    CByteBuffer content;
    ASSERT_EQ(set.GetItemContent("a", content), 1);
    EXPECT_EQ(content[0], '1');
    // The name exists, but with uids u1 and u2, so the name alone is not a match.
    EXPECT_EQ(set.Contains({"u3", "a", CByteBuffer(0u)}), 0);
    EXPECT_EQ(set.RemoveItem("a"), 1);
    ASSERT_EQ(set.GetItemContent("a", content), 1);
    EXPECT_EQ(content[0], '2');
    EXPECT_EQ(set.RemoveItem("zz"), 0);
    CByteBuffer untouched(one, 1);
    // A failed lookup returns -8 and leaves the caller's buffer as it was.
    EXPECT_EQ(set.GetItemContent("zz", untouched), -8);
    EXPECT_EQ(untouched.GetCount(), 1u);
}

TEST(CPolicyInfo, MissingFromIsTheDifferenceInTheOthersOrder)
{
    const CPolicyInfo a = makeSet({{"a", "1"}, {"b", "2"}});
    const CPolicyInfo b = makeSet({{"a", "1"}, {"b", "3"}, {"c", "4"}});
    // The result holds the entries of the argument that the object lacks. A different uid counts
    // as lacking, so "b:3" is listed although a holds "b:2".
    EXPECT_EQ(describe(a.MissingFrom(b)), "b:3 c:4 ");
    EXPECT_EQ(describe(b.MissingFrom(a)), "b:2 ");
    EXPECT_EQ(describe(a.MissingFrom(CPolicyInfo())), "");
    EXPECT_EQ(describe(CPolicyInfo().MissingFrom(b)), "a:1 b:3 c:4 ");
}
