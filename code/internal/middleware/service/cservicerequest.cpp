/*
 * Builds registrations and compares them by message id alone. Two registrations of one id count as
 * equal even when their create functions differ, and the ordering does not look at the create
 * function either.
 */
#include "cservicerequest.h"

CServiceRequest::CServiceRequest() : CRequest(), m_pfnCreate(nullptr) {}

CServiceRequest::CServiceRequest(unsigned int messageId, CreateFunction create)
    : CRequest(messageId), m_pfnCreate(create)
{
}

bool CServiceRequest::operator==(const CRequest& other) const
{
    return Header().GetMessageId() == other.Header().GetMessageId();
}

bool CServiceRequest::operator==(const CServiceRequest& other) const
{
    return Header().GetMessageId() == other.Header().GetMessageId();
}

bool CServiceRequest::operator<(const CServiceRequest& other) const
{
    return Header().GetMessageId() < other.Header().GetMessageId();
}
