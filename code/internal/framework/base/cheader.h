#pragma once

#include "cbytebuffer.h"
#include "pstring.h"

// Who and what of one frame: message id, framing version, session id and
// the host text of text/xml frames. Getters hand out copies.
class CHeader
{
public:
    CHeader();
    CHeader(const CHeader& other) = default;
    CHeader(CHeader&& other) = default;
    CHeader& operator=(const CHeader& other);
    CHeader& operator=(CHeader&& other) = default;
    virtual ~CHeader() = default;

    unsigned int GetMessageId() const { return m_ui4MessageId; }
    void SetMessageId(const unsigned int& messageId) { m_ui4MessageId = messageId; }
    unsigned int GetVersion() const { return m_ui4Version; }
    void SetVersion(unsigned int version) { m_ui4Version = version; }
    CByteBuffer GetSessionId() const { return m_clSessionId; }
    void SetSessionId(const CByteBuffer& sessionId) { m_clSessionId = sessionId; }
    PString GetHost() const { return m_sHost; }
    void SetHost(const PString& host) { m_sHost = host; }

private:
    PString m_sHost;
    unsigned int m_ui4MessageId;
    CByteBuffer m_clSessionId;
    unsigned int m_ui4Version;
};
