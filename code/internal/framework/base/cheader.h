#pragma once

#include <optional>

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
    // A fresh empty buffer (capacity 256) until one is set.
    CByteBuffer GetSessionId() const { return m_oSessionId ? *m_oSessionId : CByteBuffer(); }
    void SetSessionId(const CByteBuffer& sessionId);
    // The empty text until one is set.
    PString GetHost() const { return m_osHost ? *m_osHost : PString(); }
    void SetHost(const PString& host);

private:
    // Most frames carry neither host nor session id, and headers are made
    // and copied several times per frame: both stay unset (no allocation)
    // until set, and read as the defaults they had before.
    std::optional<PString> m_osHost;
    unsigned int m_ui4MessageId;
    std::optional<CByteBuffer> m_oSessionId;
    unsigned int m_ui4Version;
};
