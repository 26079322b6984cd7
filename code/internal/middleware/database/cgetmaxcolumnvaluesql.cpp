/*
 * Builds the query for the largest value of one id column. SetTable and SetColumn turn tags into
 * names from two fixed lists, and GetSql joins them with the owner prefix. The constructor binds
 * result column 1 to the member that GetMaxValue returns, so the value is there once the statement
 * has been run and its row fetched.
 */
#include "cgetmaxcolumnvaluesql.h"

#include "creturncode.h"
#include "csqltype.h"
#include "dbinterface.h"

namespace
{
// The position is the tag's number, so the order must follow eTableNameTag: ePolicy is 7 and
// kTables[7] is "SDT_POLICY".
const char* const kTables[] = {
    "SDT_SDROLE",
    "SDT_SERVER",
    "SDT_SERVERTYPE",
    "SDT_USER",
    "SDT_USERSDROLE",
    "SDT_USERACCESSTIME",
    "SDT_DATASTORE",
    "SDT_POLICY",
    "SDT_POLICYINITIALACCESSTIME",
    "SDT_DATAELEMENT",
    "SDT_POLICYDATASTORE",
    "SDT_POLICYKEY",
    "SDT_POLICYLOG",
    "SDT_POLICYMEMBER",
    "SDT_POLICYMEMBERACCESSTIME",
    "SDT_POLICYMEMBERROLELINK",
    "SDT_POLICYROLE",
    "SDT_POLICYROLEACCESSTIME",
    "SDT_POLICYROLEDELINK",
    "SDT_MEMBERSOURCE",
    "SDT_KEY",
    "SDT_MEMBERSOURCECONNECTION",
    "SDT_MASK",
    "SDT_SECURITYCOORDINATE",
    "SDT_ROLE",
    "SDT_ROLEMEMBER",
    "SDT_DATAELEMENTKEY",
    "SDT_EXTERNALSOURCE",
    "SDT_TOKENELEMENT",
};
// Same rule for eColumnNameTag: ePolicyId is 8 and kColumns[8] is "SD_POLICYID".
const char* const kColumns[] = {
    "SD_REGISTERID",     "SD_SERVERGROUPID",  "SD_SERVERID", "SD_SETTINGSID", "SD_USERID",
    "SD_DATASTOREID",    "SD_DATAELEMENTID",  "SD_ACCESSID", "SD_POLICYID",   "SD_ROLEID",
    "SD_MEMBERSOURCEID", "SD_MEMBERID",       "SD_KEYID",    "SD_MASKID",     "SD_SECURITYCOORDINATEID",
    "SD_SOURCEID",       "SD_TOKENELEMENTID",
};
constexpr unsigned int kTableCount = sizeof(kTables) / sizeof(kTables[0]);
// Catches a name added or dropped here; two swapped names or a changed enumeration would still
// compile.
static_assert(kTableCount == 29, "table list");
constexpr unsigned int kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
static_assert(kColumnCount == 17, "column list");
} // namespace

CGetMaxColumnValueSql::CGetMaxColumnValueSql()
{
    AddDefine(1, &m_i4Value, sizeof(m_i4Value), DB_TYPE_INT32);
}

void CGetMaxColumnValueSql::SetTable(eTableNameTag table)
{
    PickName(kTables, kTableCount, table, m_sTable);
}

void CGetMaxColumnValueSql::SetColumn(eColumnNameTag column)
{
    PickName(kColumns, kColumnCount, column, m_sColumn);
}

int CGetMaxColumnValueSql::GetSql(unsigned int databaseType, const PString& tableOwner, PString& sql)
{
    // Both names must have been set; on refusal the caller's text stays as it was. The owner is
    // put directly before the table name and so has to bring its own separator: owner "abc." with
    // ePolicy and ePolicyId gives "SELECT COALESCE(MAX(SD_POLICYID),0) FROM abc.SDT_POLICY".
    if (m_sTable.size() == 0 || m_sColumn.size() == 0 || !IsValidTableOwner(tableOwner))
    {
        return RC_FAILED;
    }
    // The maximum of an empty table is NULL; both forms turn it into 0.
    sql = PString(databaseType == CSqlType::eInformix ? "SELECT NVL(MAX(" : "SELECT COALESCE(MAX(") +
          m_sColumn + "),0) FROM " + tableOwner + m_sTable;
    return RC_SUCCESS;
}
