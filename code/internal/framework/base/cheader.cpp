/*
 * Stores host and session id on demand: the first setter call builds the optional, later calls
 * assign into it. A new header has message id 0 and version 1.
 */
#include "cheader.h"

CHeader::CHeader() : m_ui4MessageId(0), m_ui4Version(1) {}

CHeader& CHeader::operator=(const CHeader& other)
{
    // An unset host or session id in the source also unsets the one held here.
    if (this != &other)
    {
        m_osHost = other.m_osHost;
        m_ui4MessageId = other.m_ui4MessageId;
        m_oSessionId = other.m_oSessionId;
        m_ui4Version = other.m_ui4Version;
    }
    return *this;
}

void CHeader::SetSessionId(const CByteBuffer& sessionId)
{
    if (m_oSessionId)
    {
        *m_oSessionId = sessionId;
    }
    else
    {
        m_oSessionId.emplace(sessionId);
    }
}

void CHeader::SetHost(const PString& host)
{
    if (m_osHost)
    {
        *m_osHost = host;
    }
    else
    {
        m_osHost.emplace(host);
    }
}
