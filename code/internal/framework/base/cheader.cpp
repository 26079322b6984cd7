#include "cheader.h"

CHeader::CHeader() : m_ui4MessageId(0), m_ui4Version(1) {}

CHeader& CHeader::operator=(const CHeader& other)
{
    if (this != &other)
    {
        m_sHost = other.m_sHost;
        m_ui4MessageId = other.m_ui4MessageId;
        m_clSessionId = other.m_clSessionId;
        m_ui4Version = other.m_ui4Version;
    }
    return *this;
}
