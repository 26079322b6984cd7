/*
 * Checks how permission strings become right bits and how the access entries of several roles
 * merge into one. The merge is tested in two ways: MergeDEAccess gets both lists directly and
 * writes a result, while MergeAndSetRole accumulates into the builder and GetRoleDEAccess reads
 * the sum back. Lists are merged position by position, and most cases use a single entry so that
 * one rule shows at a time. Revocation is the one outcome that later merges must not undo.
 */
#include "cpolicyuseraccessbuilder.h"

#include <gtest/gtest.h>

#include <string>

#include "policytesthost.h"

namespace
{
stP_DATAELEMENT_ACCESS Entry(uint8_t operations, uint8_t noAccess = 0, char mask = 0, uint8_t right = 0,
                             uint8_t revoked = 0)
{
    // Value initialization zeroes the fields that are not set below, so entries differ only in
    // what a test names.
    stP_DATAELEMENT_ACCESS e{};
    e.m_ui1Operations = operations;
    e.m_ui1NoAccessOperation = noAccess;
    e.m_ui1MaskCharacter = static_cast<uint8_t>(mask);
    e.m_ui1MaskRight = right;
    e.m_ui1Revoked = revoked;
    return e;
}

// Separate bits, so rights combine with OR: U | R | P is 14 and all four together are 15.
constexpr uint8_t U = 8, P = 2, R = 4, D = 1;
} // namespace

// The format number selects which position stands for which right. In format 2 the four characters
// weigh 8, 4, 2 and 1 from the left, so "1010" gives 10, which is U | P. Format 1 uses seven
// characters in another order: R comes last there but second in format 2.
TEST(PermissionBits, StringsToRights)
{
    struct Case
    {
        uint32_t m_format;
        const char* m_access;
        unsigned m_byte;
    };
    const Case cases[] = {
        {2, "1110", U | R | P},
        {2, "1010", U | P},
        {2, "0001", D},
        {2, "0010", P},
        {2, "", 0},
        {1, "1110000", U | P | D},
        {1, "0001010", 0x20 | 0x10},
        {1, "0000001", R},
        // Only '0' and '1' count: a '2' grants nothing, where its weight
        // would otherwise have made it the unprotect right.
        {2, "0200", 0},
        {2, "1x1?", U | P},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_byte, bitStringToByte(ReOrderSettingsBits(c.m_format, c.m_access)))
            << c.m_format << " " << c.m_access;
    EXPECT_TRUE(IsPermissionString("0101"));
    // The check is stricter than the conversion: it refuses a string with any other character,
    // while the conversion above reads such a character as not granted.
    EXPECT_FALSE(IsPermissionString("0102"));
}

// The numbers after the two entries are the expected rights, no-access operation, mask character,
// mask right and revocation, then the number of events reported. Only the merge that discovers a
// mask conflict reports an event; merging with an entry already revoked reports none.
TEST(AccessMerge, StoredAndAddedToResult)
{
    struct Case
    {
        const char* m_what;
        stP_DATAELEMENT_ACCESS m_stored, m_added;
        uint8_t m_operations, m_noAccess, m_mask, m_right, m_revoked;
        size_t m_events;
    };
    const Case cases[] = {
        {"rights are ORed", Entry(P), Entry(U), U | P, 0, 0, 0, 0, 0},
        // The no-access operation: exception 1, null 0, no-access value 3,
        // protected data 2, the stricter standing.
        {"exception over no-access value", Entry(P, 1), Entry(P, 3), P, 1, 0, 0, 0, 0},
        {"exception over no-access value, added first", Entry(P, 3), Entry(P, 1), P, 1, 0, 0, 0, 0},
        {"null over protected data", Entry(P, 2), Entry(P, 0), P, 0, 0, 0, 0, 0},
        {"no-access value over protected data", Entry(P, 2), Entry(P, 3), P, 3, 0, 0, 0, 0},
        {"null over no-access value", Entry(P, 3), Entry(P, 0), P, 0, 0, 0, 0, 0},
        {"a clear view beats a mask", Entry(U), Entry(U, 0, '*', 8), U, 0, 0, 0, 0, 0},
        {"a clear view beats a mask, added", Entry(U, 0, '*', 8), Entry(U), U, 0, 0, 0, 0, 0},
        {"a mask is taken where nothing unprotects clear", Entry(P), Entry(U, 0, '*', 8), U | P, 0, '*', 8, 0, 0},
        {"equal masks stand", Entry(U, 0, '*', 8), Entry(U, 0, '*', 8), U, 0, '*', 8, 0, 0},
        {"conflicting masks revoke", Entry(U, 0, '*', 8), Entry(U, 0, '#', 4), 0, 0, 0, 0, 1, 1},
        // Once revoked, later roles grant nothing and the revocation stays.
        {"revocation is sticky", Entry(0, 0, 0, 0, 1), Entry(U | P, 0, 0, 0, 0), 0, 0, 0, 0, 1, 0},
        {"revocation is sticky, added", Entry(U | P), Entry(0, 0, 0, 0, 1), 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        // A new host and builder for each row, so that events and stored roles do not carry over.
        CTestPolicyHost host(70);
        CPolicyUserAccessBuilder builder;
        builder.SetHost(&host);
        AccessList result;
        ASSERT_EQ(1, builder.MergeDEAccess(1, 1, {c.m_stored}, {c.m_added}, &result)) << c.m_what;
        ASSERT_EQ(1u, result.size());
        const stP_DATAELEMENT_ACCESS& r = result[0];
        EXPECT_EQ(c.m_operations, r.m_ui1Operations) << c.m_what;
        EXPECT_EQ(c.m_noAccess, r.m_ui1NoAccessOperation) << c.m_what;
        EXPECT_EQ(c.m_mask, r.m_ui1MaskCharacter) << c.m_what;
        EXPECT_EQ(c.m_right, r.m_ui1MaskRight) << c.m_what;
        EXPECT_EQ(c.m_revoked, r.m_ui1Revoked) << c.m_what;
        EXPECT_EQ(c.m_events, host.m_events.size()) << c.m_what;
        if (c.m_events == 1)
        {
            EXPECT_EQ(57, host.m_events[0].first);
        }
    }
}

TEST(AccessMerge, ConflictStaysRevokedWhateverRoleOrderFollows)
{
    CPolicyUserAccessBuilder builder;
    const AccessList first = {Entry(U, 0, '*', 8)};
    const AccessList second = {Entry(U, 0, '#', 4)};
    // Every right, without a mask, plus the exception operation. On its own this entry would win
    // over a mask, which makes it the strongest attempt to bring the rights back.
    const AccessList full = {Entry(U | P | R | D, 1)};
    // No host is set on this builder, and the conflicting merge is still expected to return 1.
    ASSERT_EQ(1, builder.MergeAndSetRole(1, first));
    for (const AccessList* next : {&second, &full, &full})
        ASSERT_EQ(1, builder.MergeAndSetRole(1, *next));
    AccessList out;
    ASSERT_EQ(1, builder.GetRoleDEAccess(1, &out));
    EXPECT_EQ(0, out[0].m_ui1Operations);
    EXPECT_EQ(1, out[0].m_ui1Revoked);
    // Revocation freezes the rights but not the no-access operation: the first two entries carry 0
    // (null), and the exception of the later ones still takes over.
    EXPECT_EQ(1, out[0].m_ui1NoAccessOperation);
}

// With nothing to add, the call returns 0 instead of 1, yet the result must still have one entry
// per stored one, here two, because a position in the list stands for a data element.
TEST(AccessMerge, EmptyAddedArrayKeepsTheStoredLength)
{
    CPolicyUserAccessBuilder builder;
    AccessList result;
    EXPECT_EQ(0, builder.MergeDEAccess(1, 1, {Entry(U), Entry(P)}, {}, &result));
    EXPECT_EQ(2u, result.size());
}
