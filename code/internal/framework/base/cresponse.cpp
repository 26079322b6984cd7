#include "cresponse.h"

CResponse::CResponse(const CResponse& other) : CRequest()
{
    m_clHeader = other.m_clHeader;
    m_clContent = other.m_clContent;
}

CResponse& CResponse::operator=(const CResponse& other)
{
    if (this != &other)
    {
        m_clHeader = other.m_clHeader;
        m_clContent = other.m_clContent;
    }
    return *this;
}
