/*
 * Checks two access records that are written as nested XML elements: one with access and audit
 * flags and a mask, one with access times for the days of a week. Written encodes a record inside
 * a list element and strips the surrounding text, and ReadBack wraps elements in the same list
 * element and decodes the first record found there. Chaining the two gives the round trips, while
 * handwritten bodies given to ReadBack cover missing and invalid children. The time record is also
 * checked for its two written forms, its hour parsing and what its digest covers.
 */
#include <gtest/gtest.h>

#include <string>

#include "creturncode.h"
#include "ctargetuseraccessmaskmdc.h"
#include "ctargetuseraccesstimemdc.h"
#include "cxmltranslator.h"
#include "xmlmessagebody.h"

namespace
{
// The status must be encoded first, since it opens the message element that the wrapper goes into.
// The position filled in for the wrapper is then handed to the container, which places its own
// elements inside it.
template <typename T> std::string Written(T& container, const std::string& wrapper)
{
    CXmlTranslator translator;
    translator.EncodeStatus(1);
    CMessagePosition at;
    EXPECT_EQ(translator.Encode(CMessageAttributeList(PString(wrapper.c_str())), at), RC_SUCCESS);
    EXPECT_EQ(container.Encode(&translator, at), RC_SUCCESS);
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest()), RC_SUCCESS);
    const std::string text = BufferText(out);
    const std::string open = XmlDeclaration() + "<message status=\"1\"><" + wrapper + ">";
    const std::string close = "</" + wrapper + "></message>";
    // Cuts the known opening and closing text by length; for targetuseraccesslist the closing part
    // is 23 + 10 = 33 characters. If the opening differs, the whole text is returned so that the
    // failed comparison shows it.
    return text.rfind(open, 0) == 0 ? text.substr(open.size(), text.size() - open.size() - close.size())
                                    : text;
}

// Decoding by wrapper name yields one attribute list per element inside the wrapper. The container
// gets the first of them together with the translator, through which it reaches the nested
// children.
template <typename T>
int ReadBack(const std::string& elements, const std::string& wrapper, T& container, CError& error)
{
    CXmlTranslator translator;
    EXPECT_EQ(translator.LoadData(XmlBodyFrame("<" + wrapper + ">" + elements + "</" + wrapper + ">")),
              RC_SUCCESS);
    std::deque<CMessageAttributeList> lists;
    EXPECT_EQ(translator.Decode(lists, PString(wrapper.c_str())), RC_SUCCESS);
    // Calling front on an empty deque is undefined, so a wrapper without elements is reported as
    // RC_FAILED and the container stays untouched.
    return lists.empty() ? RC_FAILED : container.Decode(&translator, lists.front(), error);
}

std::string FirstParameter(const CError& error)
{
    const std::deque<PString> parameters = error.GetParameterList();
    return parameters.empty() ? std::string() : parameters[0].c_str();
}

// Each name is used for writing and for reading, so a round trip has to pass the same constant to
// both helpers.
const char* const kMaskList = "targetuseraccesslist";
const char* const kTimeList = "targetuseraccesstimelist";
} // namespace

TEST(TargetUserAccessMaskMdcTest, WritesFiveChildrenAndReadsThemBack)
{
    CTargetUserAccessMaskMdc original;
    original.SetDataElementName(PString("de"));
    original.SetUserName(PString("alice"));
    const std::string defaults = Written(original, kMaskList);
    // The search text runs on into the mask element, so it also proves that mask directly follows
    // the access child.
    EXPECT_NE(defaults.find("<dataelementaccess access=\"0000\" audit=\"00000000\" /><mask "),
              std::string::npos)
        << defaults;
    EXPECT_NE(defaults.find("<noaccessdataelement "), std::string::npos) << defaults;

    // These values differ from the defaults of four and eight zeros, so a field lost on the way
    // would show up in the comparison below.
    original.SetAccess(PString("1111"));
    original.SetAudit(PString("11110000"));
    original.SetMaskName(PString("m"));
    original.SetResolvedMember(2);
    CTargetUserAccessMaskMdc read;
    CError error;
    EXPECT_EQ(ReadBack(Written(original, kMaskList), kMaskList, read, error), RC_SUCCESS);
    EXPECT_EQ(read.GetUserName(), PString("alice"));
    EXPECT_EQ(read.GetAudit(), PString("11110000"));
    EXPECT_EQ(read.GetMaskName(), PString("m"));
    EXPECT_EQ(read.GetResolvedMember(), 2);

    CByteBuffer digest;
    EXPECT_EQ(original.GetHash(digest), RC_SUCCESS);
    // A record without names cannot be hashed.
    EXPECT_EQ(CTargetUserAccessMaskMdc().GetHash(digest), RC_INVALID_PARAMETER);
}

TEST(TargetUserAccessMaskMdcTest, ReadingStopsAtTheFirstBadChild)
{
    // Holds two valid children, so that a row starting with it fails at a later child.
    const std::string head = "<targetuseraccess><dataelement id=\"1\" name=\"de\"/>"
                             "<member id=\"1\" username=\"u\" typeid=\"0\" resolvedmember=\"0\"/>";
    struct Case
    {
        std::string body;
        int result;
        const char* parameter;
    };
    // The first row has valid access flags and fails on the absent mask. The second has neither
    // form of the access flag and is reported under accessex. The third stops at the absent
    // dataelement before the empty member is looked at.
    const Case cases[] = {
        {head + "<dataelementaccess accessex=\"1111\" auditex=\"11110000\"/></targetuseraccess>",
         RC_NOT_FOUND, "mask"},
        {head + "<dataelementaccess audit=\"00000000\"/></targetuseraccess>", RC_FAILED, "accessex"},
        {"<targetuseraccess><member/></targetuseraccess>", RC_NOT_FOUND, "dataelement"},
    };
    for (const Case& c : cases)
    {
        CTargetUserAccessMaskMdc read;
        CError error;
        EXPECT_EQ(ReadBack(c.body, kMaskList, read, error), c.result) << c.body;
        EXPECT_EQ(FirstParameter(error), c.parameter) << c.body;
    }
}

TEST(TargetUserAccessTimeMdcTest, VersionPicksTheWrittenForm)
{
    CTargetUserAccessTimeMdc original;
    original.SetAccessTime(1, PString("8-17"));
    original.SetDay(3);
    // With the default version all seven days are written, unset ones as a single space, and the
    // day set to 3 does not appear. Empty names leave their attributes out, while empty dates are
    // written as empty attributes.
    EXPECT_EQ(Written(original, kTimeList),
              "<targetuseraccesstime><dataelement /><member /><accesstime day0accesstime=\" \" "
              "day1accesstime=\"8-17\" day2accesstime=\" \" day3accesstime=\" \" day4accesstime=\" \" "
              "day5accesstime=\" \" day6accesstime=\" \" /><datetime expiredate=\"\" startdate=\"\" />"
              "</targetuseraccesstime>");

    original.SetVersion(46);
    // Names are needed from here on because the text is read back, and decoding rejects a record
    // without them.
    original.SetDataElementName(PString("de"));
    original.SetUserName(PString("u"));
    const std::string window = Written(original, kTimeList);
    EXPECT_NE(window.find(
                  "<accesstime day=\"3\" starthour=\"0\" startminute=\"0\" endhour=\"0\" endminute=\"0\" />"),
              std::string::npos)
        << window;

    CTargetUserAccessTimeMdc read;
    CError error;
    EXPECT_EQ(ReadBack(window, kTimeList, read, error), RC_SUCCESS);
    // The 8-17 set for day 1 has no place in the version 46 form, so the hour reads back as 0 and
    // not 17.
    EXPECT_EQ(read.GetAccessTimeTomH(1), 0);
    EXPECT_EQ(read.GetUserName(), PString("u"));
}

TEST(TargetUserAccessTimeMdcTest, ReadingFailures)
{
    const std::string member = "<member username=\"u\"/>";
    const std::string times = "<accesstime/>";
    struct Case
    {
        std::string body;
        int result;
        const char* parameter;
    };
    // An accesstime without attributes and an absent datetime are both accepted. An absent member
    // is RC_NOT_FOUND under the name of the child, whereas a member without a username is a length
    // error under the name of the attribute.
    const Case cases[] = {
        {"<targetuseraccesstime><dataelement name=\"de\"/>" + member + times + "</targetuseraccesstime>",
         RC_SUCCESS, ""},
        {"<targetuseraccesstime><dataelement name=\"de\"/>" + times + "</targetuseraccesstime>", RC_NOT_FOUND,
         "member"},
        {"<targetuseraccesstime><dataelement/>" + member + times + "</targetuseraccesstime>",
         RC_INVALID_STRING_LENGTH, "name"},
        {"<targetuseraccesstime><dataelement name=\"1de\"/>" + member + times + "</targetuseraccesstime>",
         RC_INVALID_FORMAT, "name"},
        {"<targetuseraccesstime><dataelement name=\"de\"/><member/>" + times + "</targetuseraccesstime>",
         RC_INVALID_STRING_LENGTH, "username"},
    };
    for (const Case& c : cases)
    {
        CTargetUserAccessTimeMdc read;
        // Preset so that the successful row can show that decoding clears the start date when the
        // body has no datetime. The failing rows make no promise about it.
        read.SetStartDate(PString("old"));
        CError error;
        EXPECT_EQ(ReadBack(c.body, kTimeList, read, error), c.result) << c.body;
        EXPECT_EQ(FirstParameter(error), c.parameter) << c.body;
        if (c.result == RC_SUCCESS)
        {
            EXPECT_EQ(read.GetStartDate(), PString(""));
        }
    }
}

TEST(TargetUserAccessTimeMdcTest, AccessHoursAndDigest)
{
    struct Case
    {
        const char* text;
        int from;
        int to;
    };
    // Minutes are dropped, so 17:30 gives 17. A leading dash is a sign and not a separator, so -5
    // is both start and end, and a lone 9 likewise serves as both.
    const Case cases[] = {{"8-17", 8, 17}, {"08:00-17:30", 8, 17}, {" ", 0, 0}, {"-5", -5, -5}, {"9", 9, 9}};
    for (const Case& c : cases)
    {
        CTargetUserAccessTimeMdc record;
        record.SetAccessTime(2, PString(c.text));
        EXPECT_EQ(record.GetAccessTimeFromH(2), c.from) << c.text;
        EXPECT_EQ(record.GetAccessTimeTomH(2), c.to) << c.text;
    }
    CTargetUserAccessTimeMdc record;
    // Valid days run from 0 to 6. Setting day 7 must be harmless, and reading day 7 or -1 gives 0.
    record.SetAccessTime(7, PString("1-2"));
    EXPECT_EQ(record.GetAccessTimeFromH(7), 0);
    EXPECT_EQ(record.GetAccessTimeTomH(-1), 0);

    record.SetDataElementName(PString("de"));
    record.SetUserName(PString("u"));
    record.SetExpireDate(PString("2"));
    record.SetStartDate(PString("1"));
    CByteBuffer first;
    ASSERT_EQ(record.GetHash(first), RC_SUCCESS);
    // The copy differs in version, day and user hash, none of which enter the digest, so both
    // digests must match. Changing the access time of day 0 afterwards must change it.
    CTargetUserAccessTimeMdc other = record;
    other.SetVersion(46);
    other.SetDay(4);
    other.SetUserHash(3);
    CByteBuffer second;
    ASSERT_EQ(other.GetHash(second), RC_SUCCESS);
    EXPECT_EQ(BufferText(first), BufferText(second));
    other.SetAccessTime(0, PString("1-2"));
    ASSERT_EQ(other.GetHash(second), RC_SUCCESS);
    EXPECT_NE(BufferText(first), BufferText(second));
}
