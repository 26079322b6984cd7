#pragma once

#include <deque>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "pstring.h"

// The ordered set of downloaded files (name, UID from the index, content),
// or of index lines (empty content). Lookups by name take the first entry of
// that name. No lock: the policy handler guards it.
class CPolicyInfo : public CBaseObject
{
public:
    struct stPolicyItem
    {
        PString m_sUid;
        PString m_sName;
        CByteBuffer m_clContent;
    };
    using ItemList = std::deque<stPolicyItem>;

    CPolicyInfo() = default;
    CPolicyInfo(const CPolicyInfo& other) = default;
    CPolicyInfo& operator=(const CPolicyInfo& other) = default;
    ~CPolicyInfo() override = default;

    // Appends; -1 "Invalid parameter!" for an empty content or name.
    int AddItem(const CByteBuffer& content, const PString& name, const PString& uid);
    // Appends an index line (no content); its name may be empty (the
    // download skips such a line with a warning). 1.
    int AddIndexItem(const PString& name, const PString& uid);
    // Removes the first entry of the name; 0 when there is none.
    int RemoveItem(const PString& name);
    // 1 with a copy of the content; -8 (content untouched) when absent.
    int GetItemContent(const PString& name, CByteBuffer& content) const;
    // 1 when an entry has the item's name and UID.
    int Contains(const stPolicyItem& item) const;
    ItemList GetItems() const { return m_items; }
    void SetItems(const ItemList& items) { m_items = items; }
    unsigned int GetCount() const { return static_cast<unsigned int>(m_items.size()); }

    // The entries of other that this set does not contain, in other's order.
    CPolicyInfo MissingFrom(const CPolicyInfo& other) const;

private:
    ItemList m_items;
};
