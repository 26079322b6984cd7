#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ppolicybuilder.h"

class CPolicyHost;

// One entry per data element position; contiguous, so that a role record
// goes to the image in one piece.
using AccessList = std::vector<stP_DATAELEMENT_ACCESS>;

// 8 characters of '0' and '1' to a byte, most significant bit first; any
// other character counts as '0'.
unsigned char bitStringToByte(const std::string& bits);
// The 8-character text whose bits, read by bitStringToByte, give the rights
// of the permission format (2, or any other value for format 1).
std::string ReOrderSettingsBits(uint32_t format, const std::string& bits);
// True when the text holds only '0' and '1'.
bool IsPermissionString(const std::string& bits);

// Numbers data elements, FPE elements and roles, and keeps the access
// arrays of roles, dummy roles and users, merging arrays when a role occurs
// in several policies or a user holds several roles.
class CPolicyUserAccessBuilder
{
public:
    CPolicyUserAccessBuilder() = default;
    virtual ~CPolicyUserAccessBuilder() = default;

    // Where merges report mask conflicts (audit event 57); may stay null.
    void SetHost(CPolicyHost* host) { m_pHost = host; }

    int SetDEPositions(uint32_t id, uint32_t position) { return SetPosition(m_dePositions, id, position); }
    int SetFpePositions(uint32_t id, uint32_t position) { return SetPosition(m_fpePositions, id, position); }
    int SetRolePositions(uint32_t id, uint32_t position) { return SetPosition(m_rolePositions, id, position); }
    int GetDEPosition(uint32_t id, uint32_t* position) const { return GetPosition(m_dePositions, id, position); }
    int GetFpePosition(uint32_t id, uint32_t* position) const { return GetPosition(m_fpePositions, id, position); }
    int GetRolePosition(uint32_t id, uint32_t* position) const { return GetPosition(m_rolePositions, id, position); }

    int MergeAndSetRole(uint32_t roleId, AccessList entries);
    int MergeAndSetDummyRole(uint32_t dummyId, AccessList entries);
    int MergeAndSetUser(int32_t userId, AccessList entries);
    int SetRole(uint32_t roleId, AccessList entries);

    int GetRoleDEAccess(uint32_t roleId, AccessList* out) const;
    int GetDummyRoleDEAccess(uint32_t dummyId, AccessList* out) const;
    int GetUserDEAccess(int32_t userId, AccessList* out) const;
    // The stored arrays themselves, or null; valid until the next change.
    const AccessList* FindRoleDEAccess(uint32_t roleId) const;
    const AccessList* FindDummyRoleDEAccess(uint32_t dummyId) const;
    const std::map<uint32_t, AccessList>& GetRoleDeList() const { return m_roleAccess; }
    const std::map<uint32_t, AccessList>& GetDummyRoleDeList() const { return m_dummyAccess; }
    int GetRoleMaskIsSet(uint32_t roleId, unsigned char* flag) const;
    int GetUserMaskIsSet(int32_t userId, unsigned char* flag) const;

    // Merges added into stored (kind 1 roles, 2 users). 1; 0 for an empty
    // added array. The result has the stored array's length.
    int MergeDEAccess(int32_t id, uint32_t kind, const AccessList& stored, const AccessList& added,
                      AccessList* result);

    int Cleanup();

    // Rank of a no-access operation, most restrictive first: exception,
    // null, no-access value, protected data.
    static int NoAccessRank(uint8_t operation);

private:
    static int SetPosition(std::map<uint32_t, uint32_t>& map, uint32_t id, uint32_t position);
    static int GetPosition(const std::map<uint32_t, uint32_t>& map, uint32_t id, uint32_t* position);

    CPolicyHost* m_pHost = nullptr;
    std::map<uint32_t, uint32_t> m_dePositions;
    std::map<uint32_t, uint32_t> m_fpePositions;
    std::map<uint32_t, uint32_t> m_rolePositions;
    std::map<uint32_t, unsigned char> m_roleMaskIsSet;
    std::map<int32_t, unsigned char> m_userMaskIsSet;
    std::map<uint32_t, AccessList> m_roleAccess;
    std::map<uint32_t, AccessList> m_dummyAccess;
    std::map<int32_t, AccessList> m_userAccess;
};
