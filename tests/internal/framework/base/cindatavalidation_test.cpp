/*
 * Checks validators for configuration values: number ranges, text lengths, name syntax, bit
 * strings, and pairs of values that must fit together. Tables hold the input and the expected
 * result, and one loop runs each table. Numeric, bit string and paired checks answer 1 or 0, and
 * the paired ones also fill an error object. Length and name checks answer 1, or -18 for a bad
 * length and -43 for a bad character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cindatavalidation.h"

namespace
{

// Member function pointers let one table run many validators; the two types differ in the
// argument, a number or a text.
typedef int (CInDataValidation::*IntCheck)(int) const;
typedef int (CInDataValidation::*TextCheck)(const PString&) const;

PString repeat(char c, size_t n)
{
    return PString(std::string(n, c).c_str());
}

} // namespace

TEST(InDataValidation, NumericRanges)
{
    // Rows such as Hour hold the limits and their outer neighbours: 0 and 24 pass, -1 and 25 fail.
    // State is a set of values and not a range, so 11 fails between 10 and 50.
    // CheckDiscSpaceInterval and CheckUpdateInterval also accept zero and negative values besides
    // their range, so -5 passes where 9 fails, but MeteringInterval refuses 0 and -1.
    struct Case
    {
        const char* name;
        IntCheck check;
        std::vector<int> valid;
        std::vector<int> invalid;
    } cases[] = {
        {"Boolean", &CInDataValidation::ValidateBoolean, {0, 1}, {-1, 2}},
        {"DayNumber", &CInDataValidation::ValidateDayNumber, {0, 6}, {-1, 7}},
        {"Hour", &CInDataValidation::ValidateHour, {0, 24}, {-1, 25}},
        {"Minute", &CInDataValidation::ValidateMinute, {0, 59}, {-1, 60}},
        {"State", &CInDataValidation::ValidateState, {10, 50, 70, 100, 110, 200}, {0, 11, 60, 201}},
        {"MaxLogFileSize", &CInDataValidation::ValidateMaxLogFileSize, {1, 100}, {0, 101}},
        {"CheckDiscSpaceInterval",
         &CInDataValidation::ValidateCheckDiscSpaceInterval,
         {0, -5, 10, 60},
         {9, 61}},
        {"MeteringInterval", &CInDataValidation::ValidateMeteringInterval, {10, 60}, {0, -1, 9, 61}},
        {"DiscFull", &CInDataValidation::ValidateDiscFull, {10, 100000}, {9, 100001}},
        {"CommunicationID", &CInDataValidation::ValidateCommunicationID, {0, 255}, {-1, 256}},
        {"CheckUpdateInterval",
         &CInDataValidation::ValidateCheckUpdateInterval,
         {0, -3, 15, 1440},
         {14, 1441}},
        {"Number", &CInDataValidation::ValidateNumber, {0, 2147483647}, {-1}},
        {"ID", &CInDataValidation::ValidateID, {0, 5}, {-1}},
        // A port above 65535 would be cut to 16 bits and bind another port.
        {"PortNumber", &CInDataValidation::ValidatePortNumber, {1, 65535}, {0, -1, 65536, 70000}},
    };
    const CInDataValidation v;
    for (const auto& c : cases)
    {
        for (int x : c.valid)
            EXPECT_EQ(1, (v.*c.check)(x)) << c.name << " " << x;
        for (int x : c.invalid)
            EXPECT_EQ(0, (v.*c.check)(x)) << c.name << " " << x;
    }
    // Group ids cover the unsigned 32-bit range. The argument must be wider than that, or
    // 4294967296 would wrap to 0 and pass.
    EXPECT_EQ(1, v.ValidateGID(0));
    EXPECT_EQ(1, v.ValidateGID(4294967295LL));
    EXPECT_EQ(0, v.ValidateGID(-1));
    EXPECT_EQ(0, v.ValidateGID(4294967296LL));
    // The modes are octal. 0644 is the smallest of the three and yet fails, so this is no plain
    // upper limit.
    EXPECT_EQ(1, v.ValidateAccessPermissions(0666));
    EXPECT_EQ(1, v.ValidateAccessPermissions(0660));
    EXPECT_EQ(0, v.ValidateAccessPermissions(0644));
}

TEST(InDataValidation, LengthChecks)
{
    // The last column is the longest accepted length. One character more gives -18, the same code
    // as an empty text.
    struct Case
    {
        const char* name;
        TextCheck check;
        size_t max;
    } cases[] = {
        {"RoleName", &CInDataValidation::ValidateRoleName, 56},
        {"TokenName", &CInDataValidation::ValidateTokenName, 56},
        {"HostName", &CInDataValidation::ValidateHostName, 64},
        {"MaskName", &CInDataValidation::ValidateMaskName, 132},
        {"Name", &CInDataValidation::ValidateName, 200},
        {"MemberSourceName", &CInDataValidation::ValidateMemberSourceName, 240},
        {"UserName", &CInDataValidation::ValidateUserName, 255},
        {"String", &CInDataValidation::ValidateString, 400},
        {"IpAddress", &CInDataValidation::ValidateIpAddress, 400},
    };
    const CInDataValidation v;
    for (const auto& c : cases)
    {
        EXPECT_EQ(-18, (v.*c.check)(PString())) << c.name;
        // A control character passes, so these checks measure length and not content; that holds
        // for ValidateIpAddress as well.
        EXPECT_EQ(1, (v.*c.check)(PString("\x01"))) << c.name;
        EXPECT_EQ(1, (v.*c.check)(repeat('a', c.max))) << c.name;
        EXPECT_EQ(-18, (v.*c.check)(repeat('a', c.max + 1))) << c.name;
    }
}

TEST(InDataValidation, NameSyntax)
{
    // The three checks differ in what they allow: a leading digit or hyphen passes only as a data
    // store name, a dot only as a data element name. A space or a byte outside ASCII fails in all
    // three.
    struct Case
    {
        const char* text;
        int policy;
        int dataElement;
        int dataStore;
    } cases[] = {
        {"Card-No_1", 1, 1, 1}, {"1Card", -43, -43, 1}, {"card.no", -43, 1, -43},
        {"-lead", -43, -43, 1}, {"a b", -43, -43, -43}, {"caf\xc3\xa9", -43, -43, -43},
        {"", -18, -18, -18},
    };
    const CInDataValidation v;
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.policy, v.ValidatePolicyName(PString(c.text))) << c.text;
        EXPECT_EQ(c.dataElement, v.ValidateDataElementName(PString(c.text))) << c.text;
        EXPECT_EQ(c.dataStore, v.ValidateDataStoreName(PString(c.text))) << c.text;
    }
    EXPECT_EQ(1, v.ValidatePolicyName(repeat('a', 55)));
    EXPECT_EQ(-18, v.ValidatePolicyName(repeat('a', 56)));
    // Length is measured before the characters are looked at.
    EXPECT_EQ(-18, v.ValidateDataStoreName(repeat('.', 56)));
}

TEST(InDataValidation, BitStrings)
{
    const CInDataValidation v;
    // Access strings pass with 4 or 8 digits, audit strings with 8 or 16, so "10100101" satisfies
    // both. One character other than 0 or 1 fails the string, wherever it stands.
    struct Case
    {
        const char* text;
        int access;
        int audit;
    } cases[] = {
        {"1010", 1, 0},
        {"10101111", 1, 1},
        {"10102", 0, 0},
        {"1020", 0, 0},
        {"1010111", 0, 0},
        {"", 0, 0},
        {"1111000011110000", 0, 1},
        {"1111000011112000", 0, 0},
        {"10100101", 1, 1},
        {"1010x101", 0, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.access, v.ValidateAccess(PString(c.text))) << c.text;
        EXPECT_EQ(c.audit, v.ValidateAudit(PString(c.text))) << c.text;
    }
}

TEST(InDataValidation, PairedChecksReportFirstFailure)
{
    // A null message marks a pair that passes; equal lengths do. The pair 0 and 50 breaks both
    // limits but the message names the minimum, so that limit is tested first.
    struct Case
    {
        int minLength;
        int maxLength;
        const char* message;
    } lengths[] = {
        {5, 5, nullptr},
        {1, 38, nullptr},
        {6, 5, "Maxlength must be bigger than the minlength."},
        {0, 50, "Minlength is not within legal boundaries."},
        {5, 39, "Maxlength is not within legal boundaries."},
    };
    const CInDataValidation v;
    for (const auto& c : lengths)
    {
        // A fresh error for each row keeps an earlier message from being taken for the current
        // one.
        CError error;
        EXPECT_EQ(c.message ? 0 : 1, v.ValidateMaxAndMinLength(c.minLength, c.maxLength, error));
        if (c.message)
        {
            EXPECT_EQ(CError::eAttribute, error.GetErrorCode());
            EXPECT_EQ(PString(c.message), error.ToString());
        }
    }

    // Dates are numbers written as text. Only 100 against 100 fails, since the expire date must be
    // strictly later. 0 and -1 pass although they lie before the start, and texts that are not
    // numbers pass too, so a result of 1 does not prove two usable dates.
    struct DateCase
    {
        const char* expire;
        const char* start;
        int result;
    } dates[] = {
        {"0", "100", 1},  {"101", "100", 1}, {"100", "100", 0},
        {"-1", "100", 1}, {"abc", "100", 1}, {"50", "xyz", 1},
    };
    for (const auto& c : dates)
    {
        CError error;
        EXPECT_EQ(c.result, v.ValidateStartAndExpireDate(PString(c.expire), PString(c.start), error))
            << c.expire;
        if (c.result == 0)
        {
            EXPECT_EQ(PString("Expire date must be bigger than start date."), error.ToString());
        }
    }
}
