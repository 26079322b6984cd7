/*
 * Tests the server info request, its response and the container that the response carries. The
 * request has no body; the response writes the container as attributes of one element and reads it
 * back, with the version as the one field that can make the reading fail. Table cases fix both the
 * text and the state left after a refusal, which differs between the response and the container
 * decoded on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgetserverinforeq.h"
#include "cgetserverinforsp.h"
#include "cserverinfomdc.h"
#include "integrationbody.h"
#include "xmlmessagebody.h"

namespace
{
std::vector<std::string> Parameters(const CError& error)
{
    std::vector<std::string> out;
    for (const PString& parameter : error.GetParameterList())
    {
        out.push_back(parameter.c_str());
    }
    return out;
}

// The sizes are signed, so the cases can pass zero and negative values, which are then left out of
// the text.
CServerInfoMdc Info(const char* version, const char* platform, int policy, int token)
{
    CServerInfoMdc info;
    info.SetServerVersion(PString(version));
    info.SetPlatform(PString(platform));
    info.SetPolicyShmSize(policy);
    info.SetTokenShmSize(token);
    return info;
}

TEST(CGetServerInfo, TheRequestHasNoBody)
{
    CGetServerInfoReq request;
    EXPECT_EQ(request.GetHeader().GetMessageId(), 3524u);
    EXPECT_EQ(PackedXmlBody(request), XmlDeclaration() + "<message status=\"1\" />");
    CGetServerInfoReq read;
    CError error;
    // An empty body is enough: the request looks for no element, so nothing can be missing.
    EXPECT_EQ(read.Unpack(XmlBodyFrame(""), error), RC_SUCCESS);
}

TEST(CGetServerInfo, TheAnswerWritesOnlyWhatIsSet)
{
    struct stCase
    {
        CServerInfoMdc info;
        std::string body;
    };
    // Empty strings and sizes of zero or below are not written. With version "v" and sizes -1 and
    // -5, only the version appears, and the reader cannot tell such a size from one never set.
    const stCase cases[] = {
        {Info("1.0.0", "Linux_x64", 20000000, 402653184),
         "<serverinfo version=\"1.0.0\" platform=\"Linux_x64\" policyshmsize=\"20000000\" "
         "tokenshmsize=\"402653184\" />"},
        {Info("", "", 0, 0), "<serverinfo />"},
        {Info("v", "", -1, -5), "<serverinfo version=\"v\" />"},
    };
    for (const stCase& c : cases)
    {
        CGetServerInfoRsp response;
        EXPECT_EQ(response.GetHeader().GetMessageId(), 3525u);
        response.SetServerInfo(c.info);
        EXPECT_EQ(PackedXmlBody(response), c.body);
    }
}

TEST(CGetServerInfo, TheAnswerReadsBackAndRefusesABadVersion)
{
    // 400 characters is the longest version accepted; the case that appends one more "v" is
    // refused.
    const std::string longest(400, 'v');
    struct stCase
    {
        std::string body;
        int result;
        std::vector<std::string> parameters;
        std::string version; // of the container the response holds afterwards
        // Starts at 9 in each case. A successful read replaces the container as a whole, so a body
        // without policyshmsize turns it into 0; a refused one leaves the 9.
        int policy;
    };
    const stCase cases[] = {
        {"<serverinfo version=\"2.1\" platform=\"Linux_x64\" policyshmsize=\"20000000\" tokenshmsize=\"7\"/>",
         RC_SUCCESS,
         {},
         "2.1",
         20000000},
        {"<serverinfo version=\"" + longest + "\"/>", RC_SUCCESS, {}, longest, 0},
        {"<serverinfo version=\"" + longest + "v\"/>", RC_INVALID_STRING_LENGTH, {"version"}, "kept", 9},
        {"<serverinfo platform=\"x\"/>", RC_INVALID_STRING_LENGTH, {"version"}, "kept", 9},
        {"<other/>", RC_NOT_FOUND, {"serverinfo"}, "kept", 9},
    };
    for (const stCase& c : cases)
    {
        CGetServerInfoRsp response;
        // Known values held before the decode show that a failure keeps the old container
        // complete, its version included. A body with no version fails with the same code as one
        // that is too long.
        response.SetServerInfo(Info("kept", "p", 9, 9));
        CError error;
        EXPECT_EQ(response.Unpack(XmlBodyFrame(c.body), error), c.result) << c.body;
        EXPECT_EQ(Parameters(error), c.parameters);
        EXPECT_EQ(std::string(response.GetServerInfo().GetServerVersion().c_str()), c.version);
        EXPECT_EQ(response.GetServerInfo().GetPolicyShmSize(), c.policy);
    }
}

TEST(CServerInfoMdc, ARefusedVersionStopsTheReading)
{
    CServerInfoMdc info = Info("old", "p", 1, 2);
    CMessageAttributeList list{PString("serverinfo")};
    // An empty version counts as an invalid length, just like a missing one.
    list.Add(CMessageAttribute(PString("version"), PString("")));
    list.Add(CMessageAttribute(PString("policyshmsize"), PString("5")));
    CError error;
    EXPECT_EQ(info.Decode(list, error), RC_INVALID_STRING_LENGTH);
    // Decoded directly, the container has already lost "old" when it fails; it does not restore
    // the earlier version as the response does.
    EXPECT_EQ(info.GetServerVersion(), PString(""));
    // The 5 in the list comes after the refused version and is not read, so the earlier 1 remains.
    EXPECT_EQ(info.GetPolicyShmSize(), 1);
    EXPECT_EQ(info.GetPlatform(), PString("p"));
    // The forms with a translator are not the container's.
    EXPECT_EQ(info.Encode(static_cast<CMessageTranslator*>(nullptr)), RC_NOT_SUPPORTED);
}

TEST(CGetServerInfo, OnlyTheTextBodyHasALayout)
{
    // An integration frame of 3524 does not unpack, so the service answers with an error.
    CRequest frame(3524);
    CRequestInfo info;
    info.SetContentType(2);
    frame.SetRequestInfo(info);
    frame.SetContent(IntegrationBody().Text("x").Buffer());
    CGetServerInfoReq request;
    CError error;
    // Just the failure is required here, so the test does not tie callers to a particular result
    // code.
    EXPECT_NE(request.Unpack(frame, error), RC_SUCCESS);
}
} // namespace
