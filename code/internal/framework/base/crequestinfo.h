#pragma once

// How a frame's content is encoded: 0 and 1 an XML document, 2 a binary
// integration body, 3 a whole MSGPROC message.
class CRequestInfo
{
public:
    CRequestInfo() : m_ui4ContentType(0) {}
    CRequestInfo(const CRequestInfo& other) = default;
    CRequestInfo& operator=(const CRequestInfo& other) = default;
    virtual ~CRequestInfo() = default;

    unsigned int GetContentType() const { return m_ui4ContentType; }
    void SetContentType(unsigned int contentType) { m_ui4ContentType = contentType; }

private:
    unsigned int m_ui4ContentType;
};
