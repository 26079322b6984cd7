/*
 * Copies just the header and content, so both functions must change together when another member
 * should travel.
 */
#include "cresponse.h"

CResponse::CResponse(const CResponse& other) : CRequest()
{
    m_clHeader = other.m_clHeader;
    m_oContent = other.m_oContent;
}

CResponse& CResponse::operator=(const CResponse& other)
{
    if (this != &other)
    {
        m_clHeader = other.m_clHeader;
        m_oContent = other.m_oContent;
    }
    return *this;
}
