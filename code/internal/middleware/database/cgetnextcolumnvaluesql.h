/*
 * Declares the builder for drawing an id from a sequence. Table and column are set by tag first,
 * then the statement is run, and GetNextValue hands out the number it fetched.
 */
#pragma once

#include "cbasesql.h"

// The next value of the sequence "<table>_<column>_SEQ".
class CGetNextColumnValueSql : public CBaseSql
{
public:
    // The numbers index the table names in the source file and differ from those of
    // CGetMaxColumnValueSql: ePolicy is 6 here and 7 there, so tags must not be converted between
    // the classes.
    enum eTableNameTag : unsigned int
    {
        eDataElement = 0,
        eDataStore,
        eExternalSource,
        eKey,
        eMask,
        eNode,
        ePolicy,
        eRange,
        eRole,
        eRoleGroupMember,
        eRoleMember,
        eServer,
        eTokenElement,
        eTrustedApplication,
        eInternalKey,
    };
    // Follows the order of the column names in the source file.
    enum eColumnNameTag : unsigned int
    {
        eDataElementId = 0,
        eDataStoreId,
        eSourceId,
        eKeyId,
        eMaskId,
        eNodeId,
        ePolicyId,
        eRangeId,
        eRoleId,
        eRoleGroupMemberId,
        eRoleMemberId,
        eServerId,
        eTokenElementId,
        eApplicationId,
    };

    CGetNextColumnValueSql();
    void SetTable(eTableNameTag table);
    void SetColumn(eColumnNameTag column);
    int GetNextValue() const { return m_i4Value; }
    // Type and owner are not used: sequence names carry no owner.
    int GetSql(unsigned int databaseType, const PString& tableOwner, PString& sql) override;

private:
    PString m_sTable;
    PString m_sColumn;
    int m_i4Value = 0;
};
