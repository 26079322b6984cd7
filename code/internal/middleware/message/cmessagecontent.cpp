/*
 * Gathers nested contents by copy, but prints through a handle into the document, which must
 * therefore still exist when ToXmlString runs.
 */
#include "cmessagecontent.h"

CMessageContent::CMessageContent(const PString& name) : m_clAttributeList(name) {}

void CMessageContent::AddContent(const std::vector<CMessageContent>& contents)
{
    m_children.insert(m_children.end(), contents.begin(), contents.end());
}

int CMessageContent::ToXmlString(PString& out) const
{
    CXmlElement element = m_clAttributeList.GetPosition().GetPosition();
    return element.ToString(out);
}
