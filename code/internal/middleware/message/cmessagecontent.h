#pragma once

#include <vector>

#include "cmessageattributelist.h"

// A tree of elements of free shape: the content's own element and its nested
// contents in document order. Both fields are open to the users that walk a
// document into it. Copies are deep.
class CMessageContent
{
public:
    CMessageContent() = default;
    explicit CMessageContent(const PString& name);
    CMessageContent(const CMessageContent& other) = default;
    CMessageContent& operator=(const CMessageContent& other) = default;
    CMessageContent(CMessageContent&& other) noexcept = default;
    CMessageContent& operator=(CMessageContent&& other) noexcept = default;
    virtual ~CMessageContent() = default;

    // Appends a copy of each content, in order.
    void AddContent(const std::vector<CMessageContent>& contents);

    // The document element at the list's position, printed on one line with
    // everything below it; the children here are not consulted. 1, or -46
    // with `out` empty when the position holds no element.
    int ToXmlString(PString& out) const;

    std::vector<CMessageContent> m_children;
    CMessageAttributeList m_clAttributeList;
};
