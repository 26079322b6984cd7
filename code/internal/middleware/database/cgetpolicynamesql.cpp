/*
 * Builds the query for a policy's name and returns the fetched text from a fixed buffer that the
 * constructor binds to result column 1.
 */
#include "cgetpolicynamesql.h"

#include <cstring>

#include "creturncode.h"
#include "dbinterface.h"

CGetPolicyNameSql::CGetPolicyNameSql()
{
    AddDefine(1, m_szName, m_ui4NameSize, DB_TYPE_TEXT);
}

PString CGetPolicyNameSql::GetPolicyName() const
{
    PString name;
    // The length is capped at the buffer size, so a value that fills it without a zero byte is
    // still read within bounds.
    name.Append(static_cast<unsigned int>(strnlen(m_szName, m_ui4NameSize)), m_szName);
    // Fixed-width character columns arrive padded with blanks.
    name.TrimRight(' ');
    return name;
}

int CGetPolicyNameSql::GetSql(unsigned int, const PString& tableOwner, PString& sql)
{
    if (!IsValidTableOwner(tableOwner))
    {
        return RC_FAILED;
    }
    PString text =
        PString("SELECT SDT_POLICY.SD_POLICYNAME ") + "FROM " + tableOwner + "SDT_POLICY SDT_POLICY";
    if (m_i4PolicyId != 0)
    {
        text += PString(" WHERE SDT_POLICY.SD_POLICYID = ") + PString(m_i4PolicyId);
    }
    // With id 0 there is no WHERE clause, and this order makes the first row the policy with the
    // lowest id.
    text += " ORDER BY SDT_POLICY.SD_POLICYID";
    sql = text;
    return RC_SUCCESS;
}
