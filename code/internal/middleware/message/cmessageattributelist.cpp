/*
 * Keeps attributes in a vector and finds them by name with a linear scan. Set, Find, Lookup and
 * RemoveNamedAttribute all rest on IndexOf, so they agree that the first of several equal names
 * counts.
 */
#include "cmessageattributelist.h"

#include <utility>

#include "creturncode.h"

CMessageAttributeList::CMessageAttributeList(const PString& name) : m_sName(name) {}

CMessageAttributeList::CMessageAttributeList(const PString& name, const CMessageAttribute& attribute)
    : m_attributes(1, attribute), m_sName(name)
{
}

// With the names a, b, a, looking for "a" gives 0 and for "c" gives 3, the count, which callers
// test for before indexing.
unsigned int CMessageAttributeList::IndexOf(const PString& name) const
{
    unsigned int i = 0;
    while (i < m_attributes.size() && m_attributes[i].GetName() != name)
    {
        ++i;
    }
    return i;
}

int CMessageAttributeList::Add(const CMessageAttribute& attribute)
{
    m_attributes.push_back(attribute);
    return RC_SUCCESS;
}

int CMessageAttributeList::Add(CMessageAttribute&& attribute)
{
    m_attributes.push_back(std::move(attribute));
    return RC_SUCCESS;
}

int CMessageAttributeList::Set(const CMessageAttribute& attribute)
{
    const unsigned int i = IndexOf(attribute.GetName());
    if (i < m_attributes.size())
    {
        m_attributes[i] = attribute;
        return RC_SUCCESS;
    }
    return Add(attribute);
}

int CMessageAttributeList::Find(const PString& name, CMessageAttribute& out) const
{
    const unsigned int i = IndexOf(name);
    if (i < m_attributes.size())
    {
        out = m_attributes[i];
        return RC_SUCCESS;
    }
    // Emptied so that an object reused across calls does not keep the attribute of an earlier
    // match.
    out = CMessageAttribute();
    return RC_NOT_FOUND;
}

const CMessageAttribute* CMessageAttributeList::Lookup(const PString& name) const
{
    const unsigned int i = IndexOf(name);
    return i < m_attributes.size() ? &m_attributes[i] : nullptr;
}

int CMessageAttributeList::Remove(unsigned int index)
{
    if (index >= m_attributes.size())
    {
        return RC_FAILED;
    }
    // Later attributes move down by one, so a loop that removes by index must not advance after a
    // removal.
    m_attributes.erase(m_attributes.begin() + index);
    return RC_SUCCESS;
}

int CMessageAttributeList::RemoveNamedAttribute(const PString& name)
{
    const unsigned int i = IndexOf(name);
    if (i < m_attributes.size())
    {
        // Takes out one match only: a, b, a becomes b, a, and a second call still finds "a".
        m_attributes.erase(m_attributes.begin() + i);
        return RC_SUCCESS;
    }
    return RC_NOT_FOUND;
}

void CMessageAttributeList::Clear()
{
    m_attributes.clear();
    m_sName = PString("");
}
