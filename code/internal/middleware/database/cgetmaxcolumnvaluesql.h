/*
 * Declares a statement builder whose table and column are chosen by tag rather than by free text,
 * so that the names placed in the SQL come from fixed lists. Both setters come before GetSql, and
 * GetMaxValue is read after the statement has run.
 */
#pragma once

#include "cbasesql.h"

// The largest value of an id column, 0 for an empty table.
class CGetMaxColumnValueSql : public CBaseSql
{
public:
    // The numbers index the table name list in the source file; a new tag needs its name at the
    // same position there.
    enum eTableNameTag : unsigned int
    {
        eSdRole = 0,
        eServer,
        eServerType,
        eUser,
        eUserSdRole,
        eUserAccessTime,
        eDataStore,
        ePolicy,
        ePolicyInitialAccessTime,
        eDataElement,
        ePolicyDataStore,
        ePolicyKey,
        ePolicyLog,
        ePolicyMember,
        ePolicyMemberAccessTime,
        ePolicyMemberRoleLink,
        ePolicyRole,
        ePolicyRoleAccessTime,
        ePolicyRoleDelink,
        eMemberSource,
        eKey,
        eMemberSourceConnection,
        eMask,
        eSecurityCoordinate,
        eRole,
        eRoleMember,
        eDataElementKey,
        eExternalSource,
        eTokenElement,
    };
    // Indexes the column name list in the same way. The tags are independent of the table tags:
    // nothing checks that the chosen table has the chosen column.
    enum eColumnNameTag : unsigned int
    {
        eRegisterId = 0,
        eServerGroupId,
        eServerId,
        eSettingsId,
        eUserId,
        eDataStoreId,
        eDataElementId,
        eAccessId,
        ePolicyId,
        eRoleId,
        eMemberSourceId,
        eMemberId,
        eKeyId,
        eMaskId,
        eSecurityCoordinateId,
        eSourceId,
        eTokenElementId,
    };

    CGetMaxColumnValueSql();
    // A tag past the end of the list keeps the name set before.
    void SetTable(eTableNameTag table);
    void SetColumn(eColumnNameTag column);
    // 0 before the statement has run, which looks the same as the answer for an empty table.
    int GetMaxValue() const { return m_i4Value; }
    int GetSql(unsigned int databaseType, const PString& tableOwner, PString& sql) override;

private:
    // Empty until a valid tag is set; GetSql refuses to build while either name is empty.
    PString m_sTable;
    PString m_sColumn;
    int m_i4Value = 0;
};
