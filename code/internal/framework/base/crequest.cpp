/*
 * Builds and copies requests whose content buffer exists only once needed: the writable GetContent
 * and both setters create it, while the const GetContent reads one shared empty buffer. Copies
 * share the handler source pointer.
 */
#include "crequest.h"

CRequest::CRequest() : m_pclHandlerSource(nullptr) {}

CRequest::CRequest(const unsigned int& messageId) : m_pclHandlerSource(nullptr)
{
    m_clHeader.SetMessageId(messageId);
}

CRequest& CRequest::operator=(const CRequest& other)
{
    if (this != &other)
    {
        m_clHeader = other.m_clHeader;
        m_clRequestInfo = other.m_clRequestInfo;
        m_oContent = other.m_oContent;
        m_pclHandlerSource = other.m_pclHandlerSource;
    }
    return *this;
}

const CByteBuffer& CRequest::EmptyContent()
{
    static const CByteBuffer empty;
    return empty;
}

// Creates the buffer even for a caller that only reads; read through a const request to avoid
// that.
CByteBuffer& CRequest::GetContent()
{
    if (!m_oContent)
    {
        m_oContent.emplace();
    }
    return *m_oContent;
}

void CRequest::SetContent(const CByteBuffer& content)
{
    if (m_oContent)
    {
        *m_oContent = content;
    }
    else
    {
        m_oContent.emplace(content);
    }
}

void CRequest::SetContent(CByteBuffer&& content)
{
    // The casts are needed because a named rvalue reference would otherwise be copied.
    if (m_oContent)
    {
        *m_oContent = static_cast<CByteBuffer&&>(content);
    }
    else
    {
        m_oContent.emplace(static_cast<CByteBuffer&&>(content));
    }
}
