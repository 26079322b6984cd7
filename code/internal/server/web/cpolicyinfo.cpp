/*
 * Keeps a list of named files in insertion order and compares two such lists. AddItem and
 * AddIndexItem append without looking for duplicates, and name lookups scan from the front.
 * Contains and MissingFrom match on name and UID together, so a file whose UID changed counts as
 * missing.
 */
#include "cpolicyinfo.h"

#include <set>
#include <string>
#include <utility>

#include "creturncode.h"

int CPolicyInfo::AddItem(const CByteBuffer& content, const PString& name, const PString& uid)
{
    if (content.GetCount() == 0 || name.size() == 0)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return RC_INVALID_PARAMETER;
    }
    m_items.push_back({uid, name, content});
    return RC_SUCCESS;
}

int CPolicyInfo::AddIndexItem(const PString& name, const PString& uid)
{
    m_items.push_back({uid, name, CByteBuffer(0u)});
    return RC_SUCCESS;
}

int CPolicyInfo::RemoveItem(const PString& name)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
    {
        if (it->m_sName == name)
        {
            // Erasing invalidates the iterator, so the loop must end here; later entries of the
            // same name stay.
            m_items.erase(it);
            return RC_SUCCESS;
        }
    }
    return RC_FAILED;
}

int CPolicyInfo::GetItemContent(const PString& name, CByteBuffer& content) const
{
    for (const stPolicyItem& item : m_items)
    {
        if (item.m_sName == name)
        {
            content = item.m_clContent;
            return RC_SUCCESS;
        }
    }
    return RC_NOT_FOUND;
}

int CPolicyInfo::Contains(const stPolicyItem& item) const
{
    for (const stPolicyItem& own : m_items)
    {
        if (own.m_sName == item.m_sName && own.m_sUid == item.m_sUid)
        {
            return 1;
        }
    }
    return 0;
}

CPolicyInfo CPolicyInfo::MissingFrom(const CPolicyInfo& other) const
{
    // A set of the held names and UIDs: an index of many thousand files is
    // compared in n log n, not n squared.
    std::set<std::pair<std::string, std::string>> own;
    for (const stPolicyItem& item : m_items)
    {
        own.emplace(std::string(item.m_sName.c_str(), item.m_sName.size()),
                    std::string(item.m_sUid.c_str(), item.m_sUid.size()));
    }
    CPolicyInfo missing;
    for (const stPolicyItem& item : other.m_items)
    {
        if (own.count({std::string(item.m_sName.c_str(), item.m_sName.size()),
                       std::string(item.m_sUid.c_str(), item.m_sUid.size())}) == 0)
        {
            // The lookup set is not extended here, so an entry that other lists twice is returned
            // twice. With a/1 held here and a/1, a/2, b/1 in other, the result is a/2, b/1.
            missing.m_items.push_back(item);
        }
    }
    return missing;
}
