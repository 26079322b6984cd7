#pragma once

#include <map>

#include "csqldata.h"
#include "pstring.h"

// Base of the statement builders: one SQL text per database type and table
// owner, and the result columns the statement fills, each bound to a buffer
// of the builder. Only fixed names, the configured table owner and integers
// go into the texts; GetSql refuses a table owner that could change what
// the statement does.
class CBaseSql
{
public:
    enum eSqlTypeTag : int
    {
        eSqlUnknown = 0,
        eSqlQuery = 1,
        eSqlUpdate = 2,
    };

    CBaseSql() = default;
    CBaseSql(const CBaseSql&) = delete;
    CBaseSql& operator=(const CBaseSql&) = delete;
    virtual ~CBaseSql();

    // 1 with the text; 0 when the builder is not ready (text unchanged).
    virtual int GetSql(unsigned int databaseType, const PString& tableOwner, PString& sql) = 0;

    // Binds column (from 1) to the buffer, replacing an earlier binding. 1.
    int AddDefine(unsigned int column, void* data, unsigned int size, unsigned int type);
    // 1 with the column's binding; 0 when it has none.
    int GetDefineCol(unsigned int column, void** data, unsigned int* size, unsigned int* type) const;
    // 0 when nothing is bound; otherwise drops every binding and returns 1.
    int ReleaseAllDefine();

    eSqlTypeTag GetSqlType() const { return m_eSqlType; }
    void SetSqlType(eSqlTypeTag type) { m_eSqlType = type; }

    // A table owner is a schema name with its separator: letters, digits,
    // "_", "$", "#", ".", ":" and double quotes only.
    static bool IsValidTableOwner(const PString& owner);

protected:
    // name = names[tag] when the tag lies inside the list of count names;
    // else unchanged.
    static void PickName(const char* const* names, unsigned int count, unsigned int tag, PString& name);

private:
    eSqlTypeTag m_eSqlType = eSqlUnknown;
    std::map<unsigned int, CSqlData*> m_mapDefines;
};
