/*
 * Checks the SQL text builders without a database: a test sets tags or an id on a builder, calls
 * GetSql with a database type and an owner prefix, and compares the text exactly. GetSql answers 1
 * when it wrote a statement and 0 when it refused, in which case the output string keeps its old
 * content. Other tests look at the defines, the buffers that a builder registers by column number
 * for fetched values.
 */
#include <gtest/gtest.h>

#include <string>

#include "cgetmaxcolumnvaluesql.h"
#include "cgetnextcolumnvaluesql.h"
#include "cgetpolicynamesql.h"
#include "dbinterface.h"

namespace
{
class CFixedSql : public CBaseSql
{
public:
    int GetSql(unsigned int, const PString&, PString& sql) override
    {
        sql = "SELECT 1";
        return 1;
    }
};

// Drops the return code of GetSql on purpose: the text starts as "unchanged", so a builder that is
// not ready shows up as exactly that word in the comparison.
std::string sqlOf(CBaseSql& builder, unsigned int type, const char* owner)
{
    PString text("unchanged");
    builder.GetSql(type, owner, text);
    return text.c_str();
}
} // namespace

TEST(BaseSql, DefinesReplacedAndReleased)
{
    CFixedSql sql;
    EXPECT_EQ(0, sql.ReleaseAllDefine());
    int a = 0;
    char b[8];
    EXPECT_EQ(1, sql.AddDefine(1, &a, 4, DB_TYPE_INT32));
    // Column 1 is already bound to a 4-byte integer. Binding it again replaces that entry, so the
    // lookup below yields the 8-byte text buffer and not the first one.
    EXPECT_EQ(1, sql.AddDefine(1, b, sizeof(b), DB_TYPE_TEXT));
    void* data = nullptr;
    unsigned int size = 0;
    unsigned int type = 0;
    ASSERT_EQ(1, sql.GetDefineCol(1, &data, &size, &type));
    EXPECT_EQ(static_cast<void*>(b), data);
    EXPECT_EQ(8u, size);
    EXPECT_EQ(DB_TYPE_TEXT, type);
    EXPECT_EQ(0, sql.GetDefineCol(2, &data, &size, &type));
    // Answers 1 because there was something to release; the same call on the empty builder above
    // gave 0.
    EXPECT_EQ(1, sql.ReleaseAllDefine());
    EXPECT_EQ(0, sql.GetDefineCol(1, &data, &size, &type));
    EXPECT_EQ(CBaseSql::eSqlUnknown, sql.GetSqlType());
    sql.SetSqlType(CBaseSql::eSqlQuery);
    EXPECT_EQ(CBaseSql::eSqlQuery, sql.GetSqlType());
}

TEST(BaseSql, BuildersBindOnlyColumnOne)
{
    CGetMaxColumnValueSql max;
    CGetNextColumnValueSql next;
    CGetPolicyNameSql policy;
    CBaseSql* const builders[] = {&max, &next, &policy};
    const unsigned int types[] = {DB_TYPE_INT32, DB_TYPE_INT32, DB_TYPE_TEXT};
    // 513 bytes hold a name of 512 characters and its terminator.
    const unsigned int sizes[] = {4, 4, 513};
    for (int i = 0; i < 3; ++i)
    {
        unsigned int size = 0;
        unsigned int type = 0;
        // The output pointers are optional: here the data pointer is null, and for column 2 all
        // three are.
        EXPECT_EQ(1, builders[i]->GetDefineCol(1, nullptr, &size, &type));
        EXPECT_EQ(types[i], type);
        EXPECT_EQ(sizes[i], size);
        EXPECT_EQ(0, builders[i]->GetDefineCol(2, nullptr, nullptr, nullptr));
    }
}

TEST(MaxColumnValueSql, TextsByTypeAndOwner)
{
    CGetMaxColumnValueSql sql;
    EXPECT_EQ("unchanged", sqlOf(sql, 1, ""));
    sql.SetTable(CGetMaxColumnValueSql::ePolicy);
    EXPECT_EQ("unchanged", sqlOf(sql, 1, "")); // no column yet
    sql.SetColumn(CGetMaxColumnValueSql::ePolicyId);
    EXPECT_EQ("SELECT COALESCE(MAX(SD_POLICYID),0) FROM OWNER.SDT_POLICY", sqlOf(sql, 1, "OWNER."));
    // Type 6 selects NVL, while types 1 and 4 get COALESCE. The rest of the statement is the same.
    EXPECT_EQ("SELECT NVL(MAX(SD_POLICYID),0) FROM OWNER.SDT_POLICY", sqlOf(sql, 6, "OWNER."));
    // The owner goes in front of the table name as given, so it has to bring its own separator, a
    // dot or a colon.
    EXPECT_EQ("SELECT NVL(MAX(SD_POLICYID),0) FROM own:SDT_POLICY", sqlOf(sql, 6, "own:"));
    EXPECT_EQ("SELECT COALESCE(MAX(SD_POLICYID),0) FROM SDT_POLICY", sqlOf(sql, 4, ""));
    EXPECT_EQ(0, sql.GetMaxValue());
}

TEST(MaxColumnValueSql, TagsPickNamesAndOutOfRangeKeepsThePrevious)
{
    const struct
    {
        unsigned int table;
        unsigned int column;
        const char* text;
    } cases[] = {
        {0, 0, "SELECT COALESCE(MAX(SD_REGISTERID),0) FROM SDT_SDROLE"},
        {28, 16, "SELECT COALESCE(MAX(SD_TOKENELEMENTID),0) FROM SDT_TOKENELEMENT"},
        {21, 14, "SELECT COALESCE(MAX(SD_SECURITYCOORDINATEID),0) FROM SDT_MEMBERSOURCECONNECTION"},
        {29, 17, "SELECT COALESCE(MAX(SD_SECURITYCOORDINATEID),0) FROM SDT_MEMBERSOURCECONNECTION"},
    };
    // One builder serves all rows, so their order matters. Tags 29 and 17 in the last row lie one
    // past the 28 and 16 used earlier and change nothing, which leaves the names set by row 21/14.
    CGetMaxColumnValueSql sql;
    for (const auto& c : cases)
    {
        sql.SetTable(static_cast<CGetMaxColumnValueSql::eTableNameTag>(c.table));
        sql.SetColumn(static_cast<CGetMaxColumnValueSql::eColumnNameTag>(c.column));
        EXPECT_EQ(c.text, sqlOf(sql, 1, "")) << c.table << "/" << c.column;
    }
}

TEST(NextColumnValueSql, SequenceNameWithoutOwner)
{
    CGetNextColumnValueSql sql;
    EXPECT_EQ("unchanged", sqlOf(sql, 1, ""));
    sql.SetTable(CGetNextColumnValueSql::eTrustedApplication);
    sql.SetColumn(CGetNextColumnValueSql::eApplicationId);
    // The expected name is shortened: the table part lacks the final N and the column part the
    // final D. The owner "OWNER." does not appear at all.
    EXPECT_EQ("SELECT NEXTVAL('SDT_TRUSTEDAPPLICATIO_SD_APPLICATIONI_SEQ')", sqlOf(sql, 1, "OWNER."));
    sql.SetTable(static_cast<CGetNextColumnValueSql::eTableNameTag>(15));
    sql.SetColumn(CGetNextColumnValueSql::eDataElementId);
    // Table tag 15 leaves the table part as it was; just the column part changes.
    EXPECT_EQ("SELECT NEXTVAL('SDT_TRUSTEDAPPLICATIO_SD_DATAELEMENTID_SEQ')", sqlOf(sql, 6, "x:"));
    sql.SetTable(CGetNextColumnValueSql::eInternalKey);
    sql.SetColumn(CGetNextColumnValueSql::eKeyId);
    EXPECT_EQ("SELECT NEXTVAL('SDT_INTERNALKEY_SD_KEYID_SEQ')", sqlOf(sql, 1, ""));
}

TEST(PolicyNameSql, AllPoliciesOrOne)
{
    CGetPolicyNameSql sql;
    EXPECT_EQ(
        "SELECT SDT_POLICY.SD_POLICYNAME FROM OWN.SDT_POLICY SDT_POLICY ORDER BY SDT_POLICY.SD_POLICYID",
        sqlOf(sql, 1, "OWN."));
    sql.SetPolicyID(42);
    EXPECT_EQ("SELECT SDT_POLICY.SD_POLICYNAME FROM SDT_POLICY SDT_POLICY WHERE SDT_POLICY.SD_POLICYID = 42 "
              "ORDER BY SDT_POLICY.SD_POLICYID",
              sqlOf(sql, 7, ""));
    // A negative id is still a filter, so it cannot be used to ask for all policies again.
    sql.SetPolicyID(-3);
    EXPECT_NE(std::string::npos, sqlOf(sql, 7, "").find("SD_POLICYID = -3 ORDER"));
    EXPECT_EQ("", std::string(sql.GetPolicyName().c_str()));
}

TEST(BaseSql, TableOwnersThatWouldChangeTheStatementAreRefused)
{
    CGetMaxColumnValueSql max;
    max.SetTable(CGetMaxColumnValueSql::ePolicy);
    max.SetColumn(CGetMaxColumnValueSql::ePolicyId);
    CGetPolicyNameSql policy;
    // The owner becomes part of the statement text, so blanks, semicolons, single quotes and
    // parentheses are refused, and the output string stays untouched.
    for (const char* owner : {"x; DROP TABLE y; --", "a b.", "o'.", "own.(", "-- "})
    {
        PString text("unchanged");
        EXPECT_EQ(0, max.GetSql(1, owner, text)) << owner;
        EXPECT_EQ(0, policy.GetSql(1, owner, text)) << owner;
        EXPECT_STREQ("unchanged", text.c_str());
    }
    // An empty owner is valid, and so are double quotes, dots, colons, $ and #.
    for (const char* owner : {"", "OWNER.", "\"Owner\".", "db:", "sch$1#."})
    {
        PString text;
        EXPECT_EQ(1, max.GetSql(1, owner, text)) << owner;
    }
}
