#pragma once

#include <memory>
#include <optional>

#include "cxmlelement.h"

// Where one element lies in a translator's document: a view of an element,
// owning nothing. Copies view the same element. A fresh position views a
// detached element with an empty name: nothing is found under it and what
// is added under it reaches no document. It is only meaningful while the
// document it points into exists.
class CMessagePosition
{
public:
    CMessagePosition() = default;
    CMessagePosition(const CMessagePosition& other) = default;
    CMessagePosition& operator=(const CMessagePosition& other) = default;
    CMessagePosition(CMessagePosition&& other) noexcept = default;
    CMessagePosition& operator=(CMessagePosition&& other) noexcept = default;
    virtual ~CMessagePosition() = default;

    // The held handle, for reading and for re-pointing it.
    CXmlElement& GetPosition();
    // Another view of the same element.
    CXmlElement GetPosition() const;

private:
    void Materialize() const;

    // The detached element is made on first use only: most positions (every
    // list of an integration body) are never looked at. It is shared by the
    // copies so that no copy outlives the element it views.
    mutable std::shared_ptr<CXmlElement> m_pDetached;
    mutable std::optional<CXmlElement> m_clElement;
};
