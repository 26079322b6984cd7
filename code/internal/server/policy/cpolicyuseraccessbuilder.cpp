/*
 * Packs permission texts into bytes and keeps one access array per role, dummy role and user.
 * Array index is data element position, so arrays that get merged must follow the same numbering.
 * The MergeAndSet methods store the first array for an id as it comes and pass each later one,
 * with the stored one, through MergeDEAccess, whose result replaces what was stored. Positions and
 * mask flags sit in maps of their own beside the arrays, until Cleanup empties them all.
 */
#include "cpolicyuseraccessbuilder.h"

#include "cbaselogger.h"
#include "cpolicyhost.h"

unsigned char bitStringToByte(const std::string& bits)
{
    // Character i is worth 128 >> i, so a short text fills the high bits: "101" gives 128 + 32 =
    // 160. Characters after the eighth are ignored.
    unsigned value = 0;
    for (size_t i = 0; i < 8 && i < bits.size(); ++i)
        if (bits[i] == '1')
            value |= 128u >> i;
    return static_cast<unsigned char>(value);
}

bool IsPermissionString(const std::string& bits)
{
    // An empty text passes too, and the length isn't checked here.
    return bits.find_first_not_of("01") == std::string::npos;
}

std::string ReOrderSettingsBits(uint32_t format, const std::string& bits)
{
    // Positions past the end read as '0', so a short text is accepted without reading out of
    // range.
    auto at = [&bits](size_t i) { return i < bits.size() ? bits[i] : '0'; };
    std::string out = "00000000";
    if (format == 2)
    {
        // The first four characters move to the low half in the same order: "1010" becomes
        // "00001010", which bitStringToByte turns into 10.
        out[4] = at(0);
        out[5] = at(1);
        out[6] = at(2);
        out[7] = at(3);
    }
    else
    {
        // Here the order changes and character 4 is dropped: "1100000" sets out[4] and out[6],
        // giving "00001010". In both formats character 0 lands at index 4, worth 0x08.
        out[2] = at(3);
        out[3] = at(5);
        out[4] = at(0);
        out[5] = at(6);
        out[6] = at(1);
        out[7] = at(2);
    }
    return out;
}

int CPolicyUserAccessBuilder::SetPosition(std::map<uint32_t, uint32_t>& map, uint32_t id, uint32_t position)
{
    // emplace leaves an existing entry alone, so the first position given to an id stays and a
    // repeated call still returns 1.
    map.emplace(id, position);
    return 1;
}

int CPolicyUserAccessBuilder::GetPosition(const std::map<uint32_t, uint32_t>& map, uint32_t id, uint32_t* position)
{
    const auto it = map.find(id);
    // On an unknown id or a null pointer the caller's variable is left untouched.
    if (it == map.end() || !position)
        return 0;
    *position = it->second;
    return 1;
}

int CPolicyUserAccessBuilder::NoAccessRank(uint8_t operation)
{
    // A lower rank is stricter. Unknown values rank last, so in a merge a known operation wins
    // over them.
    switch (operation)
    {
    case 1:
        return 0;
    case 0:
        return 1;
    case 3:
        return 2;
    case 2:
        return 3;
    default:
        return 4;
    }
}

int CPolicyUserAccessBuilder::MergeAndSetRole(uint32_t roleId, AccessList entries)
{
    auto it = m_roleAccess.find(roleId);
    if (it == m_roleAccess.end())
    {
        // The flag entry is created together with the first array, which is what lets
        // GetRoleMaskIsSet return 1 for this id.
        m_roleMaskIsSet[roleId] = 0;
        m_roleAccess.emplace(roleId, std::move(entries));
        return 1;
    }
    // The merge keeps the stored array's length, so the first array stored for a role fixes how
    // many elements it covers; further entries of a later array are dropped.
    AccessList merged;
    const int rc = MergeDEAccess(static_cast<int32_t>(roleId), 1, it->second, entries, &merged);
    it->second = std::move(merged);
    return rc;
}

int CPolicyUserAccessBuilder::MergeAndSetDummyRole(uint32_t dummyId, AccessList entries)
{
    auto it = m_dummyAccess.find(dummyId);
    if (it == m_dummyAccess.end())
    {
        // Dummy roles keep their arrays apart from real roles but share the roles' flag map, so an
        // id used by both has a single flag.
        m_roleMaskIsSet[dummyId] = 0;
        m_dummyAccess.emplace(dummyId, std::move(entries));
        return 1;
    }
    AccessList merged;
    const int rc = MergeDEAccess(static_cast<int32_t>(dummyId), 1, it->second, entries, &merged);
    it->second = std::move(merged);
    return rc;
}

int CPolicyUserAccessBuilder::MergeAndSetUser(int32_t userId, AccessList entries)
{
    auto it = m_userAccess.find(userId);
    if (it == m_userAccess.end())
    {
        m_userMaskIsSet[userId] = 0;
        m_userAccess.emplace(userId, std::move(entries));
        return 1;
    }
    AccessList merged;
    // Kind 2 makes the merge take its blocking decision from this user's mask flag instead of the
    // Revoked fields.
    const int rc = MergeDEAccess(userId, 2, it->second, entries, &merged);
    it->second = std::move(merged);
    return rc;
}

int CPolicyUserAccessBuilder::SetRole(uint32_t roleId, AccessList entries)
{
    // Neither merges nor replaces: an array already stored for the role stays. No mask flag is
    // created either, unlike in MergeAndSetRole.
    m_roleAccess.emplace(roleId, std::move(entries));
    return 1;
}

int CPolicyUserAccessBuilder::GetRoleDEAccess(uint32_t roleId, AccessList* out) const
{
    // Copies the whole array, so the result outlives later merges; FindRoleDEAccess avoids the
    // copy at the price of a shorter lifetime.
    const auto it = m_roleAccess.find(roleId);
    if (it == m_roleAccess.end() || !out)
        return 0;
    *out = it->second;
    return 1;
}

int CPolicyUserAccessBuilder::GetDummyRoleDEAccess(uint32_t dummyId, AccessList* out) const
{
    const auto it = m_dummyAccess.find(dummyId);
    if (it == m_dummyAccess.end() || !out)
        return 0;
    *out = it->second;
    return 1;
}

const AccessList* CPolicyUserAccessBuilder::FindRoleDEAccess(uint32_t roleId) const
{
    const auto it = m_roleAccess.find(roleId);
    return it == m_roleAccess.end() ? nullptr : &it->second;
}

const AccessList* CPolicyUserAccessBuilder::FindDummyRoleDEAccess(uint32_t dummyId) const
{
    const auto it = m_dummyAccess.find(dummyId);
    return it == m_dummyAccess.end() ? nullptr : &it->second;
}

int CPolicyUserAccessBuilder::GetUserDEAccess(int32_t userId, AccessList* out) const
{
    const auto it = m_userAccess.find(userId);
    if (it == m_userAccess.end() || !out)
        return 0;
    *out = it->second;
    return 1;
}

int CPolicyUserAccessBuilder::GetRoleMaskIsSet(uint32_t roleId, unsigned char* flag) const
{
    // An id without an entry yields flag 0 and return 0, so a caller that ignores the return code
    // still reads a defined value, as long as the pointer isn't null.
    const auto it = m_roleMaskIsSet.find(roleId);
    if (!flag)
        return 0;
    *flag = it == m_roleMaskIsSet.end() ? 0 : it->second;
    return it == m_roleMaskIsSet.end() ? 0 : 1;
}

int CPolicyUserAccessBuilder::GetUserMaskIsSet(int32_t userId, unsigned char* flag) const
{
    const auto it = m_userMaskIsSet.find(userId);
    if (!flag)
        return 0;
    *flag = it == m_userMaskIsSet.end() ? 0 : it->second;
    return it == m_userMaskIsSet.end() ? 0 : 1;
}

int CPolicyUserAccessBuilder::MergeDEAccess(int32_t id, uint32_t kind, const AccessList& stored,
                                            const AccessList& added, AccessList* result)
{
    // All entries start zeroed, so a field that the steps below don't assign ends as 0. Building
    // apart from the inputs also keeps stored readable until the end.
    AccessList out(stored.size(), stP_DATAELEMENT_ACCESS{});
    if (added.empty())
    {
        *result = std::move(out);
        return 0;
    }
    // Pairs entries by position and stops at the shorter array.
    for (size_t i = 0; i < added.size() && i < stored.size(); ++i)
    {
        const stP_DATAELEMENT_ACCESS& s = stored[i];
        const stP_DATAELEMENT_ACCESS& a = added[i];
        stP_DATAELEMENT_ACCESS& r = out[i];

        // For a role, a revocation on either side blocks the element: its operations and mask then
        // stay at the zeros set above. For example, stored rights 0x0C merged with a revoked entry
        // give operations 0 and Revoked set.
        bool blocked = false;
        if (kind == 1)
            blocked = s.m_ui1Revoked != 0 || a.m_ui1Revoked != 0;
        else if (kind == 2)
        {
            unsigned char flag = 0;
            GetUserMaskIsSet(id, &flag);
            blocked = flag != 0;
        }

        if (!blocked)
            r.m_ui1Operations = s.m_ui1Operations | a.m_ui1Operations;
        else
            // A revocation stays in force whatever is merged after it.
            r.m_ui1Revoked = s.m_ui1Revoked | a.m_ui1Revoked;

        // The no-access answer is a choice, not a bit set: the more
        // restrictive of the two stands.
        r.m_ui1NoAccessOperation = NoAccessRank(a.m_ui1NoAccessOperation) < NoAccessRank(s.m_ui1NoAccessOperation)
                                       ? a.m_ui1NoAccessOperation
                                       : s.m_ui1NoAccessOperation;

        // A mask character of 0 means that the side has no mask. With no mask on either side the
        // zeroed mask fields are already right.
        if (!blocked && (s.m_ui1MaskCharacter != 0 || a.m_ui1MaskCharacter != 0))
        {
            auto takeMask = [&r](const stP_DATAELEMENT_ACCESS& from) {
                r.m_ui1MaskLeft = from.m_ui1MaskLeft;
                r.m_ui1MaskRight = from.m_ui1MaskRight;
                r.m_ui1MaskCharacter = from.m_ui1MaskCharacter;
            };
            if (s.m_ui1MaskCharacter == 0)
            {
                // Only the added side has a mask. Bit 0x08 among the stored rights makes the
                // unmasked side win; without that bit the added mask applies.
                if (s.m_ui1Operations & 0x08)
                {
                    r.m_ui1MaskCharacter = 0;
                    r.m_ui1MaskLeft = s.m_ui1MaskLeft;
                    r.m_ui1MaskRight = s.m_ui1MaskRight;
                }
                else
                    takeMask(a);
            }
            else if (a.m_ui1MaskCharacter == 0)
            {
                // The mirror case: the added side has no mask, and its own bit 0x08 decides
                // whether the stored mask is lifted.
                if (a.m_ui1Operations & 0x08)
                {
                    r.m_ui1MaskCharacter = 0;
                    r.m_ui1MaskLeft = a.m_ui1MaskLeft;
                    r.m_ui1MaskRight = a.m_ui1MaskRight;
                }
                else
                    takeMask(s);
            }
            else if ((s.m_ui1MaskCharacter == a.m_ui1MaskCharacter && s.m_ui1MaskLeft == a.m_ui1MaskLeft &&
                      s.m_ui1MaskRight == a.m_ui1MaskRight) ||
                     s.m_ui1NoPermission != 0 || a.m_ui1NoPermission != 0)
                takeMask(a);
            else
            {
                // Two different masks can't be combined, such as '*' with 4 characters on the left
                // against '*' with 2, so the element is revoked. The operations were already
                // united above and must be cleared again. In a role the Revoked mark then blocks
                // this element in later merges as well.
                r.m_ui1Revoked = 1;
                r.m_ui1Operations = 0;
                r.m_ui1MaskLeft = 0;
                r.m_ui1MaskRight = 0;
                r.m_ui1MaskCharacter = 0;
                // Without a host the conflict goes unreported, and a failed audit event is only
                // logged; the merge result is the same either way.
                if (m_pHost && m_pHost->AddAuditEvent(57, "Access revoked for users having mask conflict.") != 1)
                    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, "Failed to save log!\n");
            }
        }

        // A side marked NoPermission adds nothing to the audit settings, so here they come from
        // the added side alone. The result keeps the mark only if both sides have it.
        if (s.m_ui1NoPermission != 0 && a.m_ui1NoPermission == 0)
        {
            r.m_ui1AuditSuccess = a.m_ui1AuditSuccess;
            r.m_ui1AuditFailure = a.m_ui1AuditFailure;
            r.m_ui1NoPermission = 0;
        }
        else if (s.m_ui1NoPermission != 0)
        {
            r.m_ui1AuditSuccess = s.m_ui1AuditSuccess;
            r.m_ui1AuditFailure = s.m_ui1AuditFailure;
            r.m_ui1NoPermission = 1;
        }
        else if (a.m_ui1NoPermission == 0)
        {
            // Both sides count, so an audit that either one asks for is kept.
            r.m_ui1AuditSuccess = s.m_ui1AuditSuccess | a.m_ui1AuditSuccess;
            r.m_ui1AuditFailure = s.m_ui1AuditFailure | a.m_ui1AuditFailure;
            r.m_ui1NoPermission = 0;
        }
        else
        {
            r.m_ui1AuditSuccess = s.m_ui1AuditSuccess;
            r.m_ui1AuditFailure = s.m_ui1AuditFailure;
            r.m_ui1NoPermission = 0;
        }
    }
    *result = std::move(out);
    return 1;
}

int CPolicyUserAccessBuilder::Cleanup()
{
    // The host pointer is kept, so the builder can be filled again at once. Pointers obtained from
    // the Find methods are invalid after this.
    m_dePositions.clear();
    m_fpePositions.clear();
    m_rolePositions.clear();
    m_roleMaskIsSet.clear();
    m_userMaskIsSet.clear();
    m_roleAccess.clear();
    m_dummyAccess.clear();
    m_userAccess.clear();
    return 1;
}
