/*
 * Packs and unpacks the codebook load request and its response as text XML, and checks the exact
 * text, the result codes and the error parameters. Record builds input entries, while Names and
 * Parameters flatten decoded records and error parameters into strings, so one comparison covers
 * content, count and order. Each round trip packs into a frame and decodes it with a second
 * object; the failure cases wrap a literal body in a frame instead. The state left in the object
 * is checked even after a failed decode, because what was read before the failure stays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloadcodebookreq.h"
#include "cloadcodebookrsp.h"
#include "xmlmessagebody.h"

namespace
{
stP_DATAELEMENT_KEY Record(const char* name, const char* tokenName)
{
    stP_DATAELEMENT_KEY record;
    // Clearing the whole struct matters twice: copying one byte less than each array leaves a
    // terminator in place, and the bytewise comparison of records further down finds no stray
    // bytes.
    std::memset(&record, 0, sizeof(record));
    std::strncpy(record.m_szName, name, sizeof(record.m_szName) - 1);
    std::strncpy(record.m_szTokenName, tokenName, sizeof(record.m_szTokenName) - 1);
    // Fields the message does not carry.
    record.m_ui4CurrentKeyId = 77;
    return record;
}

// An empty list is what the successful cases expect, so a leftover parameter fails them too.
std::vector<std::string> Parameters(const CError& error)
{
    std::vector<std::string> out;
    for (const PString& parameter : error.GetParameterList())
    {
        out.push_back(parameter.c_str());
    }
    return out;
}

std::vector<std::string> Names(const CLoadCodebookReq& request)
{
    std::vector<std::string> out;
    for (const stP_DATAELEMENT_KEY& record : request.GetPublishedDataElements())
    {
        // The slash keeps an empty half visible: a record named A without a token name reads as
        // "A/".
        out.push_back(std::string(record.m_szName) + "/" + record.m_szTokenName);
    }
    return out;
}

TEST(CLoadCodebookReq, CarriesTheTimeAndTheNamesThroughTextXml)
{
    CLoadCodebookReq request(4306);
    request.SetLastUpdatedTime(1700000000);
    request.SetPublishedDataElements({Record("DE1", "TE1"), Record("DE2", "TE2")});
    CRequest frame = XmlTextFrame("");
    ASSERT_EQ(request.Pack(frame), RC_SUCCESS);
    EXPECT_EQ(BufferText(frame.GetContent()),
              XmlDeclaration() +
                  "<message status=\"1\"><datetime time=\"1700000000\"><dataelementlist>"
                  "<dataelement name=\"DE1\" tokenname=\"TE1\" />"
                  "<dataelement name=\"DE2\" tokenname=\"TE2\" /></dataelementlist></datetime></message>");

    // A separate object decodes, so nothing it returns can be left over from the packing side.
    CLoadCodebookReq read(4306);
    CError error;
    ASSERT_EQ(read.Unpack(frame, error), RC_SUCCESS);
    EXPECT_EQ(read.GetLastUpdatedTime(), 1700000000);
    EXPECT_EQ(Names(read), (std::vector<std::string>{"DE1/TE1", "DE2/TE2"}));
    // Everything else of a decoded record is zero.
    const stP_DATAELEMENT_KEY first = read.GetPublishedDataElements().front();
    stP_DATAELEMENT_KEY expected = Record("DE1", "TE1");
    // Record puts 77 here and the XML has no place for it, so the decoded record holds 0; without
    // this line the comparison would fail.
    expected.m_ui4CurrentKeyId = 0;
    EXPECT_EQ(std::memcmp(&first, &expected, sizeof(first)), 0);
}

TEST(CLoadCodebookReq, TheTimeTravelsAsItsLow32Bits)
{
    struct stCase
    {
        // The cases need a 64-bit long. 4294967296 is 2^32, whose low half is 0; 2147483648 is
        // 2^31, which sets just the sign bit of a 32-bit number and so comes back as -2147483648.
        long time;
        const char* text;
        long read;
    };
    const stCase cases[] = {
        {4294967296L, "0", 0},
        {2147483648L, "-2147483648", -2147483648L},
        {2147483647L, "2147483647", 2147483647L},
        {-1, "-1", -1},
    };
    for (const stCase& c : cases)
    {
        CLoadCodebookReq request(4306);
        request.SetLastUpdatedTime(c.time);
        const std::string body = PackedXmlBody(request);
        // With no records set, the list element is left out rather than written empty, which is
        // why the decode below fails on a body that this class packed itself.
        EXPECT_EQ(body, std::string("<datetime time=\"") + c.text + "\" />");
        CLoadCodebookReq read(4306);
        CError error;
        // Without records -8, error 200 and the time set.
        EXPECT_EQ(read.Unpack(XmlBodyFrame(body), error), RC_NOT_FOUND);
        EXPECT_EQ(read.GetLastUpdatedTime(), c.read);
        EXPECT_EQ(error.GetErrorCode(), CError::eMessageDecode);
        PString text;
        error.GetMessage(text);
        EXPECT_EQ(text, PString("Attribute list missing"));
        EXPECT_EQ(Parameters(error), std::vector<std::string>{"dataelementlist"});
        EXPECT_TRUE(read.GetPublishedDataElements().empty());
    }
}

TEST(CLoadCodebookReq, DecodingFailuresKeepWhatWasRead)
{
    // One character too long for a token name: all 56 are dropped, not cut short, while the 55
    // left by substr(1) are kept whole.
    const std::string longName(56, 'N');
    struct stCase
    {
        std::string body;
        int result;
        std::vector<std::string> parameters;
        // Records held after the call. An entry is added only once both its attributes are read,
        // and the first failure ends the reading: in the third case A stays, the entry without a
        // name is dropped and C is not reached.
        std::vector<std::string> records;
    };
    const stCase cases[] = {
        {"<other/>", RC_NOT_FOUND, {"datetime"}, {}},
        {"<datetime/>", RC_NOT_FOUND, {"time"}, {}},
        {"<datetime time=\"1\"><dataelementlist><dataelement name=\"A\" tokenname=\"TA\"/>"
         "<dataelement tokenname=\"TB\"/><dataelement name=\"C\" "
         "tokenname=\"TC\"/></dataelementlist></datetime>",
         RC_NOT_FOUND,
         {"name"},
         {"A/TA"}},
        {"<datetime time=\"1\"><dataelementlist><dataelement name=\"A\"/></dataelementlist></datetime>",
         RC_NOT_FOUND,
         {"tokenname"},
         {}},
        // A name that does not fit, or an empty one, stays empty; decoding goes on.
        {"<datetime time=\"1\"><dataelementlist><dataelement name=\"A\" tokenname=\"" + longName +
             "\"/><dataelement name=\"\" tokenname=\"" + longName.substr(1) +
             "\"/></dataelementlist></datetime>",
         RC_SUCCESS,
         {},
         {"A/", "/" + longName.substr(1)}},
    };
    for (const stCase& c : cases)
    {
        CLoadCodebookReq request(4306);
        CError error;
        EXPECT_EQ(request.Unpack(XmlBodyFrame(c.body), error), c.result) << c.body;
        EXPECT_EQ(Parameters(error), c.parameters) << c.body;
        EXPECT_EQ(Names(request), c.records) << c.body;
    }
}

TEST(CLoadCodebookReq, DecodingAppendsToTheRecordsHeld)
{
    CLoadCodebookReq request(4306);
    // OLD is held before the decode and has to come first afterwards. Unpacking twice into one
    // object therefore gathers the records of both bodies; a caller who wants just the new ones
    // needs a fresh object.
    request.SetPublishedDataElements({Record("OLD", "T")});
    CError error;
    ASSERT_EQ(request.Unpack(XmlBodyFrame("<datetime time=\"5\"><dataelementlist><dataelement name=\"NEW\" "
                                          "tokenname=\"U\"/></dataelementlist></datetime>"),
                             error),
              RC_SUCCESS);
    EXPECT_EQ(Names(request), (std::vector<std::string>{"OLD/T", "NEW/U"}));
}

TEST(CLoadCodebookRsp, CarriesOnlyTheStatusOrTheError)
{
    CLoadCodebookRsp response(4307);
    EXPECT_EQ(response.GetHeader().GetMessageId(), 4307u);
    EXPECT_EQ(PackedXmlBody(response), XmlDeclaration() + "<message status=\"1\" />");
    CError error;
    // No frame was unpacked before this call, and it still succeeds because the response has no
    // fields of its own to look for.
    EXPECT_EQ(response.Decode(error), RC_SUCCESS);

    CLoadCodebookRsp failed(4307);
    CError cause;
    cause.SetMessage(CError::eService, PString("load failed"));
    failed.SetError(cause);
    CRequest frame = XmlTextFrame("");
    ASSERT_EQ(failed.Pack(frame), RC_SUCCESS);
    CLoadCodebookRsp read(4307);
    CError received;
    // Success means only that the frame could be read. The failure reported by the sender shows in
    // the status and in the error passed in, so a caller has to look at those as well.
    ASSERT_EQ(read.Unpack(frame, received), RC_SUCCESS);
    EXPECT_EQ(read.GetStatus(), eMessageStatusError);
    EXPECT_EQ(received.GetErrorCode(), CError::eService);
}
} // namespace
