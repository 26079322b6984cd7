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
        m_clContent = other.m_clContent;
        m_pclHandlerSource = other.m_pclHandlerSource;
    }
    return *this;
}
