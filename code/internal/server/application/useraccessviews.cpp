// Views of the users in the policy share and their rights per data element.

#include <cctype>
#include <cstring>

#include "adminscriptfunctions.h"
#include "cadminsharecopy.h"
#include "creturncode.h"
#include "cserverapplication.h"
#include "czavadminsource.h"
#include "pcrc32.h"
#include "ppolicybuilder.h"

namespace
{
constexpr unsigned int kBuckets = 32;
// Offset of the bucket table in the policy copy. Each bucket takes 12 bytes (count, offset, record
// size), so the 32 buckets end at 440.
constexpr unsigned int kBucketTable = 56;
constexpr unsigned int kMaxUsersPerCall = 10000;
constexpr unsigned int kMaxUserName = 256;

PString Num(unsigned long long value)
{
    return PString(value);
}

// Holds offsets into the copy, not pointers, so a reference means something only together with the
// image it was collected from.
struct stUserRef
{
    unsigned long long m_ui8Record;
    unsigned long long m_ui8Name;
    unsigned int m_ui4NameField;
};

// The records of bucket k that lie whole inside the copy, in stored order.
void BucketUsers(const CShareImage& p, unsigned int k, std::deque<stUserRef>& out, unsigned int limit)
{
    const unsigned long long entry = kBucketTable + 12ULL * k;
    const unsigned int count = p.U32(entry);
    const unsigned int offset = p.U32(entry + 4);
    const unsigned int size = p.U32(entry + 8);
    // A record holds its hash, its access offset and at least the NUL.
    if (size < 9)
    {
        return;
    }
    // The limit applies to the whole deque, not to this bucket, so successive calls with the same
    // deque stop once the total is reached.
    for (unsigned int i = 0; i < count && out.size() < limit; ++i)
    {
        // Widened to 64 bits so that a large index times a large record size can't wrap round to a
        // small offset that would pass the bounds test.
        const unsigned long long at = offset + static_cast<unsigned long long>(i) * size;
        if (!p.Holds(at, size))
        {
            return;
        }
        // The name field is what remains after the 4-byte hash and the 4-byte access offset; a
        // record of 40 bytes leaves 32 for the name.
        out.push_back({at, at + 8, size - 8});
    }
}

// Follows the access offset in the user record to the role record, whose entries begin after its
// first 4 bytes. If the entry array doesn't lie whole inside the copy, the user is still printed,
// but without rights.
PString UserAccess(const CShareImage& p, const stUserRef& user)
{
    const unsigned int deCount = p.U32(32);
    const unsigned int roleOffset = p.U32(user.m_ui8Record + 4);
    const unsigned long long roleSize = p.U32(48);
    // Only the entries that the role record and the copy both hold.
    unsigned long long entries = roleSize >= 4 ? (roleSize - 4) / P_ACCESS_ENTRY_SIZE : 0;
    if (entries > deCount)
    {
        entries = deCount;
    }
    if (!p.HoldsArray(roleOffset + 4ULL, entries, P_ACCESS_ENTRY_SIZE))
    {
        entries = 0;
    }
    stP_USER_DE_ACCESS access{p.At(user.m_ui8Record), p.At(roleOffset + 4ULL)};
    PString text = p.Text(user.m_ui8Name, user.m_ui4NameField);
    return FormatUserAccess(&access, text, static_cast<unsigned int>(entries));
}

PString Heading(const CShareImage& p)
{
    return PString("--- ROLE ACCESS: (size: ") + Num(p.U32(48)) + PString(" bytes)---\n") +
           PString("A=Access | S=Audit Success | F=Audit Failure | M=Mask\n") +
           PString("[URPDCM] = Unprotect, Reprotect, Protect, Delete, Create, Manage Protection\n\n") +
           PString("Pos;Name;Hash\n");
}

// Without arguments it lists everything up to 10000 users; with two it lists an inclusive range
// counted from 1. The policy is copied before the argument count is judged, so a failed copy is
// reported ahead of a wrong call.
eSCRIPT_OUTCOME BodyPolicyUsers(lua_State* state, CServerScript& engine)
{
    const int args = CServerScript::GetNumArgs(state);
    const int start = args == 2 ? CServerScript::GetArgAsInteger(state, 1) : 0;
    const int end = args == 2 ? CServerScript::GetArgAsInteger(state, 2) : 0;
    CByteBuffer copy;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CopyPolicy(engine, nullptr, "Failed to read policy", copy, outcome))
    {
        return outcome;
    }
    const CShareImage p(copy.GetData(), copy.GetCount());
    const unsigned int users = p.U32(52);
    if (args == 1 || args > 2)
    {
        return engine.Fail("<Invalid number of arguments>");
    }
    if (args == 0 && users > kMaxUsersPerCall)
    {
        return engine.Fail(
            "<User count is greater than 10k,provide arguments(start and end index) to fetch the users in pages>");
    }
    if (args == 2)
    {
        if (start <= 0 || end <= 0)
        {
            return engine.Fail("<Range values are negative OR zero>");
        }
        // Both ends are included, so 1 to 10000 has a difference of 9999 and passes, while 1 to
        // 10001 is refused. A reversed range gives a negative difference and falls through to the
        // next test.
        if (static_cast<long long>(end) - start > static_cast<long long>(kMaxUsersPerCall) - 1)
        {
            return engine.Fail("<Only 10k user details can be fetched in one time>");
        }
        if (start > end)
        {
            return engine.Fail("<End index is smaller than start index>");
        }
        if (static_cast<unsigned int>(start) > users || static_cast<unsigned int>(end) > users)
        {
            return engine.Fail("<Start or End index is out of range>");
        }
    }
    return engine.Result(FormatPolicyUsers(p, static_cast<unsigned int>(start), static_cast<unsigned int>(end)));
}

eSCRIPT_OUTCOME BodyUserDeAccess(lua_State* state, CServerScript& engine)
{
    if (CServerScript::GetNumArgs(state) != 1)
    {
        return engine.Fail("This function expect one argumnet( policy user)");
    }
    const char* name = CServerScript::GetArgAsString(state, 1);
    if (name == nullptr || name[0] == 0)
    {
        return engine.Fail("Provide user name inside single or double quotes");
    }
    // This function is dispatched without the login check, so the test has to stand here, before
    // any policy data is copied.
    if (engine.GetApplication()->GetIsAuthenticated() != RC_SUCCESS)
    {
        return engine.Fail("Not authorized");
    }
    const PString user(name);
    CByteBuffer copy;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CopyPolicy(engine, nullptr, "Failed to read policy", copy, outcome))
    {
        return outcome;
    }
    const CShareImage p(copy.GetData(), copy.GetCount());
    PString lookup = user;
    // With this flag set the name is folded to upper case before the search, since both the hash
    // and the comparison depend on exact bytes. The cast to unsigned char is needed because
    // toupper is undefined for negative values other than EOF.
    if (p.U32(492) == 1)
    {
        for (unsigned int i = 0; i < lookup.size(); ++i)
        {
            lookup[static_cast<int>(i)] = static_cast<char>(toupper(static_cast<unsigned char>(lookup[i])));
        }
    }
    if (lookup.size() > kMaxUserName)
    {
        return engine.Fail("<User length is greater than 256>");
    }
    return engine.Result(FormatUserDeAccess(p, lookup));
}
} // namespace

// Each right has a fixed column, and a dash marks one not granted: 11 (8 + 2 + 1) gives "U-PD--".
// The two highest bits are ignored.
PString NibbleToBinaryString(unsigned char rights)
{
    char text[] = "------";
    if ((rights & 8) != 0)
        text[0] = 'U';
    if ((rights & 4) != 0)
        text[1] = 'R';
    if ((rights & 2) != 0)
        text[2] = 'P';
    if ((rights & 1) != 0)
        text[3] = 'D';
    if ((rights & 16) != 0)
        text[4] = 'C';
    if ((rights & 32) != 0)
        text[5] = 'M';
    return PString(text);
}

PString FormatUserAccess(const stP_USER_DE_ACCESS* access, const PString& name, unsigned int count)
{
    int32_t hash = 0;
    if (access->m_pUserRecord != nullptr)
    {
        // Copied bytewise because the record may not be aligned for an integer. The hash prints as
        // signed, so 0xFFFFFFFF appears as -1.
        memcpy(&hash, access->m_pUserRecord, 4);
    }
    PString r = name + PString(";") + PString(static_cast<long long>(hash)) + PString("\n");
    for (unsigned int i = 0; i < count && access->m_pAccessEntries != nullptr; ++i)
    {
        const unsigned char* e = access->m_pAccessEntries + static_cast<size_t>(i) * P_ACCESS_ENTRY_SIZE;
        PString mask;
        if (e[8] == 0)
        {
            mask = "<none>          ";
        }
        else
        {
            // Bytes 4 and 5 each pack a flag in bit 0 and a number in the upper seven bits: 7
            // prints as "M 3" and 8 as "C 4".
            mask = PString((e[4] & 1) != 0 ? "M " : "C ") + Num(e[4] >> 1) +
                   PString((e[5] & 1) != 0 ? " / M " : " / C ") + Num(e[5] >> 1) + PString(" / Ch=") +
                   PString(static_cast<char>(e[8]));
        }
        PString output;
        switch (e[9])
        {
        case 0:
            output = "NULL     ";
            break;
        case 1:
            output = "EXCEPTION";
            break;
        case 2:
            output = "ENCDDATA ";
            break;
        case 3:
            output = "NOACCVALUE";
            break;
        default:
            break;
        }
        // The order sets the precedence: clear access replaces the text chosen from byte 9, and a
        // mask character replaces both.
        if ((e[0] & 8) != 0)
        {
            output = "CLEAR    ";
        }
        if (e[8] != 0)
        {
            output = "MASK     ";
        }
        r += PString("[A:") + NibbleToBinaryString(e[0]) + PString("] [S:") + NibbleToBinaryString(e[2]) +
             PString("] [F:") + NibbleToBinaryString(e[3]) + PString("] [M:") + mask + PString("] [O:") + output +
             PString("]\n");
    }
    return r;
}

PString FormatPolicyUsers(const CShareImage& p, unsigned int start, unsigned int end)
{
    if (p.U32(52) == 0)
    {
        return PString("<No users found>");
    }
    // Start 11 and end 20 give skip 10 and take 10: the first 20 users are collected in bucket
    // order and the last 10 printed. Start must not exceed end, or the unsigned subtraction wraps;
    // the caller checks this.
    const unsigned int skip = start > 0 ? start - 1 : 0;
    const unsigned int take = start > 0 ? end - start + 1 : kMaxUsersPerCall;
    std::deque<stUserRef> users;
    for (unsigned int k = 0; k < kBuckets && users.size() < skip + take; ++k)
    {
        BucketUsers(p, k, users, skip + take);
    }
    PString r = Heading(p);
    unsigned int position = 0;
    for (size_t i = skip; i < users.size(); ++i)
    {
        // Positions count from 1 within the page, not from the start index.
        r += Num(++position) + PString(";") + UserAccess(p, users[i]);
    }
    return r;
}

PString FormatUserDeAccess(const CShareImage& p, const PString& user)
{
    uint32_t hash = 0;
    // The hash covers the terminating NUL as well, hence the extra byte; without it no stored hash
    // would be expected to match.
    calculateCRC32(reinterpret_cast<const unsigned char*>(user.c_str()), user.size() + 1, &hash);
    // The bucket follows from the name's length: 0 to 7 characters fall in bucket 0, 8 to 15 in
    // bucket 1, and 255 in bucket 31. A name of 256 passes the caller's length test but has no
    // bucket, so it is reported as not found.
    const unsigned int k = user.size() / 8;
    if (k >= kBuckets)
    {
        return PString("<No users found>");
    }
    std::deque<stUserRef> bucket;
    BucketUsers(p, k, bucket, 0xFFFFFFFFu);
    for (const stUserRef& ref : bucket)
    {
        // The cheap hash comparison comes first, and the text comparison then rules out a
        // different name with the same CRC.
        if (p.U32(ref.m_ui8Record) == hash && p.Text(ref.m_ui8Name, ref.m_ui4NameField) == user)
        {
            return Heading(p) + PString("1;") + UserAccess(p, ref);
        }
    }
    return PString("<No users found>");
}

int fnScriptGetPolicyUsers(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyPolicyUsers, true);
}
int fnScriptGetUserDeAccess(lua_State* state)
{
    // Checks its argument before the login.
    return CServerScript::Dispatch(state, BodyUserDeAccess, false);
}
