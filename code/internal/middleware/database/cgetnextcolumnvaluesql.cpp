/*
 * Builds the query that draws the next number from a sequence. The sequence name is put together
 * from a table name and a column name, each picked by tag from a fixed list, and the constructor
 * binds the single result column to the member that GetNextValue returns.
 */
#include "cgetnextcolumnvaluesql.h"

#include "creturncode.h"
#include "dbinterface.h"

namespace
{
// Two names are cut to the length the sequence names were created with.
const char* const kTables[] = {
    "SDT_DATAELEMENT",    "SDT_DATASTORE",
    "SDT_EXTERNALSOURCE", "SDT_KEY",
    "SDT_MASK",           "SDT_NODE",
    "SDT_POLICY",         "SDT_RANGE",
    "SDT_ROLE",           "SDT_ROLEGROUPMEMBER",
    "SDT_ROLEMEMBER",     "SDT_SERVER",
    "SDT_TOKENELEMENT",   "SDT_TRUSTEDAPPLICATIO",
    "SDT_INTERNALKEY",
};
// Position equals tag number, as in the table list. There is one column fewer than tables, so the
// two lists cannot be indexed with one shared number.
const char* const kColumns[] = {
    "SD_DATAELEMENTID", "SD_DATASTOREID", "SD_SOURCEID",       "SD_KEYID",        "SD_MASKID",
    "SD_NODEID",        "SD_POLICYID",    "SD_RANGEID",        "SD_ROLEID",       "SD_ROLEGROUPMEMBERID",
    "SD_ROLEMEMBERID",  "SD_SERVERID",    "SD_TOKENELEMENTID", "SD_APPLICATIONI",
};
constexpr unsigned int kTableCount = sizeof(kTables) / sizeof(kTables[0]);
static_assert(kTableCount == 15, "table list");
constexpr unsigned int kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
static_assert(kColumnCount == 14, "column list");
} // namespace

CGetNextColumnValueSql::CGetNextColumnValueSql()
{
    AddDefine(1, &m_i4Value, sizeof(m_i4Value), DB_TYPE_INT32);
}

void CGetNextColumnValueSql::SetTable(eTableNameTag table)
{
    PickName(kTables, kTableCount, table, m_sTable);
}

void CGetNextColumnValueSql::SetColumn(eColumnNameTag column)
{
    PickName(kColumns, kColumnCount, column, m_sColumn);
}

int CGetNextColumnValueSql::GetSql(unsigned int, const PString&, PString& sql)
{
    if (m_sTable.size() == 0 || m_sColumn.size() == 0)
    {
        return RC_FAILED;
    }
    // For eKey and eKeyId this gives "SELECT NEXTVAL('SDT_KEY_SD_KEYID_SEQ')". Running it uses up
    // a number, and a sequence does not take it back on rollback, so gaps in the ids are normal.
    sql = PString("SELECT NEXTVAL('") + m_sTable + "_" + m_sColumn + "_SEQ'" + ")";
    return RC_SUCCESS;
}
