#pragma once

#include <vector>

#include "cmessageattribute.h"
#include "cmessageposition.h"

// One element of a message body: its name, its attributes in insertion
// order (names may repeat) and the position the element was decoded from.
class CMessageAttributeList
{
public:
    CMessageAttributeList() = default;
    explicit CMessageAttributeList(const PString& name);
    // An element of one attribute, as the protect family writes its values.
    CMessageAttributeList(const PString& name, const CMessageAttribute& attribute);
    CMessageAttributeList(const CMessageAttributeList& other) = default;
    CMessageAttributeList& operator=(const CMessageAttributeList& other) = default;
    CMessageAttributeList(CMessageAttributeList&& other) noexcept = default;
    CMessageAttributeList& operator=(CMessageAttributeList&& other) noexcept = default;
    virtual ~CMessageAttributeList() = default;

    const PString& GetName() const { return m_sName; }
    void SetName(const PString& name) { m_sName = name; }
    unsigned int GetCount() const { return static_cast<unsigned int>(m_attributes.size()); }

    // Appends, whether or not the name is present. 1.
    int Add(const CMessageAttribute& attribute);
    int Add(CMessageAttribute&& attribute);
    // Overwrites the first attribute of that name in its place, else appends. 1.
    int Set(const CMessageAttribute& attribute);
    // The first attribute of that name: 1. -8 when there is none, and `out`
    // is then emptied.
    int Find(const PString& name, CMessageAttribute& out) const;
    // The first attribute of that name in place, null when there is none;
    // valid until the list changes.
    const CMessageAttribute* Lookup(const PString& name) const;
    // The caller keeps index below GetCount().
    CMessageAttribute operator[](unsigned int index) const { return m_attributes[index]; }
    const CMessageAttribute& At(unsigned int index) const { return m_attributes[index]; }
    // 1; 0 for an index not below the count.
    int Remove(unsigned int index);
    // Removes the first attribute of that name: 1; -8 when there is none.
    int RemoveNamedAttribute(const PString& name);
    // Drops every attribute and the name; the position stays.
    void Clear();

    CMessagePosition& GetPosition() { return m_clPosition; }
    const CMessagePosition& GetPosition() const { return m_clPosition; }

private:
    // Index of the first attribute of that name, or GetCount().
    unsigned int IndexOf(const PString& name) const;

    std::vector<CMessageAttribute> m_attributes;
    PString m_sName;
    CMessagePosition m_clPosition;
};
