/*
 * Keeps the result-column bindings of a statement builder and offers helpers for checking a table
 * owner and picking a name. AddDefine stores a CSqlData under its column number, GetDefineCol
 * reads it back, and ReleaseAllDefine, which the destructor also runs, deletes them.
 */
#include "cbasesql.h"

#include <cctype>

#include "creturncode.h"

CBaseSql::~CBaseSql()
{
    ReleaseAllDefine();
}

int CBaseSql::AddDefine(unsigned int column, void* data, unsigned int size, unsigned int type)
{
    // A new column starts as a null entry, and deleting null does nothing, so first binding and
    // rebinding share one path.
    CSqlData*& slot = m_mapDefines[column];
    delete slot;
    slot = new CSqlData(data, size, type, 0);
    return RC_SUCCESS;
}

int CBaseSql::GetDefineCol(unsigned int column, void** data, unsigned int* size, unsigned int* type) const
{
    const auto it = m_mapDefines.find(column);
    if (it == m_mapDefines.end() || it->second == nullptr)
    {
        return RC_FAILED;
    }
    // Each output pointer may be null when the caller does not need that value.
    if (data != nullptr)
    {
        *data = it->second->GetData();
    }
    if (size != nullptr)
    {
        *size = it->second->GetSize();
    }
    if (type != nullptr)
    {
        *type = it->second->GetType();
    }
    return RC_SUCCESS;
}

int CBaseSql::ReleaseAllDefine()
{
    if (m_mapDefines.empty())
    {
        return RC_FAILED;
    }
    for (auto& entry : m_mapDefines)
    {
        delete entry.second;
    }
    m_mapDefines.clear();
    return RC_SUCCESS;
}

bool CBaseSql::IsValidTableOwner(const PString& owner)
{
    for (unsigned int i = 0; i < owner.size(); ++i)
    {
        // std::isalnum is undefined for negative values, which a plain char above 127 can have.
        const unsigned char c = static_cast<unsigned char>(owner[i]);
        if (!std::isalnum(c) && c != '_' && c != '$' && c != '#' && c != '.' && c != ':' && c != '"')
        {
            return false;
        }
    }
    // An empty owner also gets here and is accepted.
    return true;
}

void CBaseSql::PickName(const char* const* names, unsigned int count, unsigned int tag, PString& name)
{
    if (tag < count)
    {
        name = names[tag];
    }
}
