#pragma once

#include "cbasesql.h"

// The name of one policy, or of the first policy by id when the id is 0.
class CGetPolicyNameSql : public CBaseSql
{
public:
    static constexpr unsigned int m_ui4NameSize = 513;

    CGetPolicyNameSql();
    void SetPolicyID(int id) { m_i4PolicyId = id; }
    // Up to the first zero byte, trailing blanks removed.
    PString GetPolicyName() const;
    // 1, or 0 for a table owner that is not a schema name.
    int GetSql(unsigned int databaseType, const PString& tableOwner, PString& sql) override;

private:
    int m_i4PolicyId = 0;
    char m_szName[m_ui4NameSize] = {};
};
