// Roles, dummy roles and users written into the policy image.

#include "cpolicyjsonpublisher.h"

#include <algorithm>
#include <cctype>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "cloadcodebookservice.h"
#include "parray.h"
#include "pdigest.h"

namespace
{
void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}

// The cast to unsigned char matters: toupper is undefined for negative values, which plain char
// can give for bytes above 127.
std::string Upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

// Writes one role's access record, for real and dummy roles alike. Each record spans exactly
// m_ui4DataElementCount entries, so with a count of 5 a list of 3 gets two zeroed entries at its
// end and a list of 7 loses its last two.
int CPolicyJsonPublisher::AddRoleRecord(stP_POLICYBUILDER* image, uint32_t roleId, const AccessList& list)
{
    char msg[512] = {0};
    stP_ARRAY* array = nullptr;
    int rc = P_createArray(&array, msg);
    if (rc != 1)
        return Fail(rc, msg);
    // The builder lays the array's objects back to back: one object of all
    // entries gives the same record as one object per entry, without a copy
    // and an allocation for each.
    if (m_ui4DataElementCount > 0)
    {
        const stP_DATAELEMENT_ACCESS* entries = list.data();
        AccessList padded;
        if (list.size() != m_ui4DataElementCount)
        {
            padded.assign(m_ui4DataElementCount, stP_DATAELEMENT_ACCESS{});
            std::copy_n(list.begin(), std::min<size_t>(list.size(), m_ui4DataElementCount), padded.begin());
            entries = padded.data();
        }
        rc = P_addObjectToArray(array, entries,
                                static_cast<unsigned>(sizeof(stP_DATAELEMENT_ACCESS) * m_ui4DataElementCount), msg);
    }
    if (rc == 1)
        rc = P_addRoleAccess(image, roleId, array, msg);
    if (rc != 1)
        SetErrorInfo(PString(msg));
    // Reached on success and failure alike once the array exists, so no path after P_createArray
    // may return early.
    P_destroyArray(&array, nullptr);
    return rc;
}

// Empties the role and user arrays before filling in the real roles. It therefore has to run
// before GetAndPublishDummyRoles and PublishUserList, whose entries the reset would drop.
int CPolicyJsonPublisher::GetAndPublishRoles(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    int rc = P_resetRoleAccessArray(&image, msg);
    if (rc == 1)
        rc = P_resetUserArray(&image, msg);
    if (rc != 1)
        return Fail(rc, msg);
    for (const auto& entry : m_clAccessBuilder.GetRoleDeList())
    {
        rc = AddRoleRecord(image, entry.first, entry.second);
        if (rc != 1)
            return rc;
    }
    return 1;
}

// Builds m_users with one entry per distinct name. A name listed several times gets a dummy role
// holding the merged access of its roles. A missing or empty users array leaves the list empty and
// still returns 1.
int CPolicyJsonPublisher::PrepareDummyRolesAndUserList(const Json::Value& root)
{
    if (!root.isObject())
        return -7;
    uint32_t nextDummy = 0;
    // Dummy ids continue from the last key of the role list: if that is 8, the first dummy role is
    // 9.
    if (!m_clAccessBuilder.GetRoleDeList().empty())
        nextDummy = m_clAccessBuilder.GetRoleDeList().rbegin()->first;
    m_users.clear();
    const Json::Value* users = CJsonAccess::Array(root, "users");
    if (!users || users->empty())
        return 1;
    for (const auto& user : *users)
    {
        stUserRole entry;
        if (CJsonAccess::U32(user, "roleid", entry.m_ui4RoleId) != 1)
            return Fail(-1, "Invalid roleid of user");
        entry.m_sName = CJsonAccess::Text(user, "name");
        if (m_ui4UserCaseFolding == 1)
            entry.m_sName = Upper(entry.m_sName);
        uint32_t crc = 0;
        // Hashes the name after case folding and includes the terminating zero, hence size plus
        // one.
        const int rc = P_calculateCRC32(entry.m_sName.c_str(), static_cast<unsigned>(entry.m_sName.size() + 1), &crc);
        if (rc != 1)
            return Fail(rc, "Failed to hash value!");
        entry.m_i4Hash = static_cast<int32_t>(crc);
        m_users.push_back(std::move(entry));
    }
    // Signed hash order, so a CRC of 0xFFFFFFFF sorts as -1, ahead of 0. The name breaks ties,
    // which keeps equal names adjacent even when another name shares their hash; both passes below
    // rely on that.
    std::stable_sort(m_users.begin(), m_users.end(), [](const stUserRole& a, const stUserRole& b) {
        return a.m_i4Hash != b.m_i4Hash ? a.m_i4Hash < b.m_i4Hash : a.m_sName < b.m_sName;
    });
    size_t p = 0;
    while (p + 1 < m_users.size())
    {
        // Take ann with role 3, ann with role 5 and bob with role 4, and a last role key of 8.
        // Both ann entries get dummy role 9 with the access of 3 and 5 merged, and bob keeps role
        // 4.
        if (m_users[p].m_i4Hash == m_users[p + 1].m_i4Hash && m_users[p].m_sName == m_users[p + 1].m_sName)
        {
            const uint32_t dummy = ++nextDummy;
            const int32_t hash = m_users[p].m_i4Hash;
            const std::string name = m_users[p].m_sName;
            size_t q = p;
            for (; q < m_users.size() && m_users[q].m_i4Hash == hash && m_users[q].m_sName == name; ++q)
            {
                // A role without an access list adds nothing; if none of the name's roles has one,
                // this loop creates no dummy record.
                if (const AccessList* list = m_clAccessBuilder.FindRoleDEAccess(m_users[q].m_ui4RoleId))
                    m_clAccessBuilder.MergeAndSetDummyRole(dummy, *list);
                m_users[q].m_ui4RoleId = dummy;
            }
            p = q;
        }
        else
            ++p;
    }
    std::deque<stUserRole> copy;
    copy.swap(m_users);
    for (size_t i = 0; i < copy.size(); ++i)
    {
        // Keeps the last entry of each run of equal names. Which one survives does not matter,
        // since all of them now carry the same dummy role id.
        if (i + 1 < copy.size() && copy[i].m_i4Hash == copy[i + 1].m_i4Hash && copy[i].m_sName == copy[i + 1].m_sName)
            continue;
        m_users.push_back(std::move(copy[i]));
    }
    return 1;
}

int CPolicyJsonPublisher::GetAndPublishDummyRoles(stP_POLICYBUILDER* image)
{
    for (const auto& entry : m_clAccessBuilder.GetDummyRoleDeList())
    {
        // Must agree with PublishUserList, which counts an empty dummy list as no record.
        if (entry.second.empty())
            continue;
        const int rc = AddRoleRecord(image, entry.first, entry.second);
        if (rc != 1)
            return rc;
    }
    return 1;
}

int CPolicyJsonPublisher::PublishUserList(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    for (const auto& user : m_users)
    {
        const AccessList* dummy = nullptr;
        // A real role counts even when its list is empty, because GetAndPublishRoles writes a
        // zero-padded record for it.
        const bool hasRecord = m_clAccessBuilder.FindRoleDEAccess(user.m_ui4RoleId) != nullptr ||
                               ((dummy = m_clAccessBuilder.FindDummyRoleDEAccess(user.m_ui4RoleId)) && !dummy->empty());
        // Names of 1 to 255 bytes are skipped here; others go on to P_addPolicyUser, whose result
        // then decides.
        if (!hasRecord && !user.m_sName.empty() && user.m_sName.size() < 256)
        {
            // Without a role-access record the user would point at no rights
            // record at all; leaving the user out means no access.
            Log(eLogLevelTag::WARNING, "User " + user.m_sName + " has a role without permissions and is left out");
            continue;
        }
        const int rc = P_addPolicyUser(image, user.m_sName.c_str(), static_cast<uint32_t>(user.m_i4Hash),
                                       user.m_ui4RoleId, msg);
        if (rc != 1)
            return Fail(rc, msg);
    }
    return 1;
}
