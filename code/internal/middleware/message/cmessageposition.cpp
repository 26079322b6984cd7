/*
 * Fills in a placeholder element the first time a position is read, so both GetPosition forms can
 * dereference the handle.
 */
#include "cmessageposition.h"

void CMessagePosition::Materialize() const
{
    if (!m_clElement)
    {
        m_pDetached = std::make_shared<CXmlElement>(PString(""));
        m_clElement.emplace(*m_pDetached);
    }
}

CXmlElement& CMessagePosition::GetPosition()
{
    Materialize();
    return *m_clElement;
}

CXmlElement CMessagePosition::GetPosition() const
{
    Materialize();
    return *m_clElement;
}
