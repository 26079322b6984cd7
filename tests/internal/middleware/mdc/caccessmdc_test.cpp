/*
 * Checks how the access, access-time and no-access containers read attribute lists, write them
 * back and compute digests, and how access and audit strings are merged. List builds the input
 * from name and value pairs, ExpectDecodes runs a table of such inputs through Decode, and Written
 * turns a container into "name=value" text for comparison. The merge tests at the end call the
 * setters directly and need none of these helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caccessmdc.h"
#include "caccesstimemdc.h"
#include "caccesstimemdc46.h"
#include "cdataelementaccessmdc.h"
#include "chash.h"
#include "cnoaccessdataelementmdc.h"
#include "creturncode.h"
#include "ctargetaccessauditnible.h"
#include "mdctestlists.h"

namespace
{
using Attributes = std::vector<std::pair<const char*, const char*>>;

CMessageAttributeList List(const Attributes& attributes)
{
    CMessageAttributeList list(PString("element"));
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first), PString(attribute.second)));
    }
    return list;
}

// One row for ExpectDecodes: the input, the expected return code, and the first parameter name
// expected in the error, with "" meaning that the error must name none.
struct DecodeCase
{
    Attributes attributes;
    int result;
    const char* parameter;
};

template <typename T> void ExpectDecodes(const std::vector<DecodeCase>& cases)
{
    for (const DecodeCase& c : cases)
    {
        CMessageAttributeList list = List(c.attributes);
        // Container and error are new for each row, so a value or parameter left by one row cannot
        // make the next one pass.
        T container;
        CError error;
        EXPECT_EQ(container.Decode(list, error), c.result) << Describe(list);
        const std::deque<PString> parameters = error.GetParameterList();
        EXPECT_EQ(parameters.empty() ? std::string() : parameters[0].c_str(), c.parameter) << Describe(list);
    }
}

std::string Written(CBaseMdc& container)
{
    CMessageAttributeList list;
    container.Encode(list);
    return Describe(list);
}
} // namespace

TEST(AccessMdcTest, OldFormsFollowTheExtendedOnes)
{
    CAccessMdc access;
    EXPECT_EQ(Written(access), "access=0000,audit=00000000");
    // An old form cannot stand in for a missing extended one, and a malformed old form fails under
    // its own name even when both extended ones are present. The last row shows that the old and
    // extended values need not agree: access 0101 passes beside accessex 11111111.
    ExpectDecodes<CAccessMdc>({
        {{{"access", "0000"}, {"audit", "00000000"}}, RC_FAILED, "accessex"},
        {{{"access", "01"}, {"accessex", "1111"}, {"auditex", "11110000"}}, RC_FAILED, "access"},
        {{{"audit", "110011001"}, {"accessex", "1111"}, {"auditex", "11110000"}}, RC_FAILED, "audit"},
        {{{"accessex", "1111"}}, RC_FAILED, "auditex"},
        {{{"access", "0101"}, {"accessex", "11111111"}, {"auditex", "1111000011110000"}}, RC_SUCCESS, ""},
    });

    CMessageAttributeList list = List({{"access", "0000"},
                                       {"audit", "00000000"},
                                       {"accessex", "11110000"},
                                       {"auditex", "1010000001010000"}});
    CError error;
    ASSERT_EQ(access.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(access.GetAccess(), PString("11110000"));
    // The zeros read from the old attributes are gone, because the old forms are derived from the
    // extended ones on writing. access is the first four flags of 11110000; audit takes the first
    // four of each half of 1010000001010000, that is 1010 and 0101, giving 10100101.
    EXPECT_EQ(Written(access), "access=1111,audit=10100101,accessex=11110000,auditex=1010000001010000");

    // A nine-character audit gives the short form 11001: characters 0 to 3 are 1100, and character
    // 8, the last one, is 1. The setter takes this length, while Decode refuses it for the old
    // audit attribute.
    access.SetAudit(PString("110011001"));
    EXPECT_EQ(Written(access), "access=1111,audit=11001,accessex=11110000,auditex=110011001");

    CByteBuffer digest;
    EXPECT_EQ(CAccessMdc().GetHash(digest), RC_INVALID_PARAMETER);
    EXPECT_EQ(access.GetHash(digest), RC_SUCCESS);
}

TEST(DataElementAccessMdcTest, ReadsIdFlagsAndOperation)
{
    ExpectDecodes<CDataElementAccessMdc>({
        {{{"id", "-1"}}, RC_FAILED, "id"},
        {{{"id", "3"}, {"accessex", "1111"}, {"auditex", "11110000"}}, RC_SUCCESS, ""},
    });
    CDataElementAccessMdc element;
    // Set to a nonzero value first, to show that Decode resets the operation to 0 when the list
    // does not carry it.
    element.SetNoAccessOperation(4);
    CMessageAttributeList list = List({{"id", "3"}, {"accessex", "1111"}, {"auditex", "11110000"}});
    CError error;
    EXPECT_EQ(element.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(element.GetNoAccessOperation(), 0);
    EXPECT_EQ(Written(element),
              "id=3,access=1111,audit=11110000,accessex=1111,auditex=11110000,noaccessoperation=0");
}

TEST(AccessTimeMdcTest, DaysAreAlwaysWritten)
{
    CAccessTimeMdc times;
    const std::string days = "day0accesstime= ,day1accesstime= ,day2accesstime= ,day3accesstime= ,"
                             "day4accesstime= ,day5accesstime= ,day6accesstime= ";
    // A day that was never set is written as a single space, and the data element id appears only
    // once it has been set.
    EXPECT_EQ(Written(times), days);
    CByteBuffer digest;
    EXPECT_EQ(times.GetHash(digest), RC_SUCCESS);
    times.SetDataElementID(5);
    EXPECT_EQ(Written(times), days + ",dataelementid=5");

    CMessageAttributeList empty;
    CError error;
    // An empty list is accepted but still overwrites: the days go from a space to an empty string
    // and the id from 5 to 0. The digest that worked before is refused afterwards.
    EXPECT_EQ(times.Decode(empty, error), RC_SUCCESS);
    EXPECT_EQ(times.GetDay3AccessTime(), PString(""));
    EXPECT_EQ(times.GetDataElementID(), 0);
    EXPECT_EQ(times.GetHash(digest), RC_INVALID_PARAMETER);

    ExpectDecodes<CAccessTimeMdc>({
        {{{"dataelementid", "-1"}}, RC_FAILED, "dataelementid"},
        {{{"dataelementid", "12abc"}}, RC_SUCCESS, ""},
    });
}

TEST(AccessTimeMdc46Test, EveryKeyRequiredAndInRange)
{
    // Day 6, hour 24 and minute 59 are accepted values at the upper end; the variants below change
    // one entry by its index, so the order of the pairs matters.
    const Attributes all = {
        {"day", "6"}, {"starthour", "24"}, {"startminute", "59"}, {"endhour", "0"}, {"endminute", "0"}};
    Attributes badDay = all;
    badDay[0].second = "7";
    Attributes badHour = all;
    badHour[1].second = "25";
    Attributes negativeMinute = all;
    negativeMinute[4].second = "-1";
    // Leaves out the last pair, endminute.
    Attributes noEnd(all.begin(), all.end() - 1);
    ExpectDecodes<CAccessTimeMdc46>({
        {all, RC_SUCCESS, ""},
        {badDay, RC_FAILED, "day"},
        {badHour, RC_FAILED, "starthour"},
        {negativeMinute, RC_FAILED, "endminute"},
        {noEnd, RC_NOT_FOUND, "endminute"},
    });
    CAccessTimeMdc46 window;
    CMessageAttributeList list = List(noEnd);
    CError error;
    // This call fails because endminute is missing, but the values read before that stay in the
    // object, and the unread minute is written as 0.
    window.Decode(list, error);
    EXPECT_EQ(window.GetDay(), 6);
    EXPECT_EQ(window.GetAccessTimeFromH(), 24);
    EXPECT_EQ(Written(window), "day=6,starthour=24,startminute=59,endhour=0,endminute=0");
}

TEST(NoAccessDataElementMdcTest, ReadsAndDigests)
{
    ExpectDecodes<CNoAccessDataElementMdc>({
        {{{"dataelementid", "-1"}}, RC_FAILED, "dataelementid"},
        {{{"dataelementid", "2"}, {"noaccessoperation", "3"}}, RC_SUCCESS, ""},
    });
    CNoAccessDataElementMdc element;
    element.SetDataElementID(0x01020304);
    element.SetNoAccessOperation(5);
    EXPECT_EQ(Written(element), "dataelementid=16909060,noaccessoperation=5");
    CByteBuffer digest;
    ASSERT_EQ(element.GetHash(digest), RC_SUCCESS);
    // The digest input is the id followed by the operation, each as four bytes with the lowest
    // first: 0x01020304 becomes 4, 3, 2, 1 and 5 becomes 5, 0, 0, 0. The same id is 16909060 in
    // the decimal text above.
    const unsigned char fed[] = {4, 3, 2, 1, 5, 0, 0, 0};
    CByteBuffer expected;
    ASSERT_EQ(CHash(45).Hash(fed, sizeof(fed), expected), RC_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest.GetData()), 20),
              std::string(reinterpret_cast<const char*>(expected.GetData()), 20));
}

TEST(TargetAccessAuditNibleTest, MergesFlagByFlag)
{
    CTargetAccessAuditNible merge;
    EXPECT_EQ(merge.SetAccess(PString("0101")), RC_SUCCESS);
    // Flags add up over calls and a later 0 does not clear an earlier 1: 0101 merged with 1000
    // gives 1101. A string of the wrong length is refused and leaves the merged value as it was.
    EXPECT_EQ(merge.SetAccess(PString("1000")), RC_SUCCESS);
    EXPECT_EQ(merge.GetAccess(), PString("1101"));
    EXPECT_EQ(merge.SetAccess(PString("010")), RC_INVALID_PARAMETER);
    EXPECT_EQ(merge.GetAccess(), PString("1101"));

    EXPECT_EQ(merge.SetAudit(PString("00000000")), RC_SUCCESS);
    EXPECT_EQ(merge.GetAudit(), PString("00000000"));
    EXPECT_EQ(merge.SetAudit(PString("10000001")), RC_SUCCESS);
    EXPECT_EQ(merge.GetAudit(), PString("10000001"));
    EXPECT_EQ(merge.SetAudit(PString("1000000100")), RC_INVALID_PARAMETER);

    PString target("0000");
    // Five flags do not fit a target of four, and the refused call must not touch the target.
    EXPECT_EQ(merge.Add(PString("11111"), target), RC_INVALID_PARAMETER);
    EXPECT_EQ(target, PString("0000"));
}

TEST(TargetAccessAuditNibleTest, LongerFormsGrowTheMergedStrings)
{
    CTargetAccessAuditNible merge;
    EXPECT_EQ(merge.SetAccess(PString("00000011")), RC_SUCCESS);
    EXPECT_EQ(merge.GetAccess(), PString("00000011"));
    // A short string merged into a longer one lines up at the front: 1000 sets the first flag of
    // 00000011, giving 10000011.
    EXPECT_EQ(merge.SetAccess(PString("1000")), RC_SUCCESS);
    EXPECT_EQ(merge.GetAccess(), PString("10000011"));

    // An old audit after an extended one keeps each half's flags in place.
    EXPECT_EQ(merge.SetAudit(PString("0000000100000000")), RC_SUCCESS);
    // Each half of the old audit goes to the front of the matching half of the extended one. 1000
    // lands at positions 0 to 3 and 0001 at 8 to 11, which with the flag already at position 7
    // gives 1000000100010000.
    EXPECT_EQ(merge.SetAudit(PString("10000001")), RC_SUCCESS);
    EXPECT_EQ(merge.GetAudit(), PString("1000000100010000"));

    // The same merge in the opposite order: the stored eight flags must be spread over sixteen
    // before the extended value is added, so 0001 stays in front and the new flag lands at
    // position 8.
    CTargetAccessAuditNible other;
    EXPECT_EQ(other.SetAudit(PString("00010000")), RC_SUCCESS);
    EXPECT_EQ(other.SetAudit(PString("0000000010000000")), RC_SUCCESS);
    EXPECT_EQ(other.GetAudit(), PString("0001000010000000"));
}
