/*
 * Pairs a message id with a create function; comparisons look at the id alone, so two entries with
 * the same id are equal even when their create functions differ.
 */
#include "cservicerequest.h"

CServiceRequest::CServiceRequest() : CRequest(), m_pfnCreate(nullptr) {}

CServiceRequest::CServiceRequest(unsigned int messageId, CreateFunction create)
    : CRequest(messageId), m_pfnCreate(create)
{
}

bool CServiceRequest::operator==(const CRequest& other) const
{
    return GetHeader().GetMessageId() == other.GetHeader().GetMessageId();
}

bool CServiceRequest::operator==(const CServiceRequest& other) const
{
    return GetHeader().GetMessageId() == other.GetHeader().GetMessageId();
}

bool CServiceRequest::operator<(const CServiceRequest& other) const
{
    return GetHeader().GetMessageId() < other.GetHeader().GetMessageId();
}
