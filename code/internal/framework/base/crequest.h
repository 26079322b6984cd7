#pragma once

#include "cbytebuffer.h"
#include "cheader.h"
#include "crequestinfo.h"

class CBaseHandler;

// One framed request as it travels between a transport and the code that
// serves it. Header, request info and content are owned by value; the
// handler source is the connection handler that received it, borrowed.
class CRequest
{
public:
    CRequest();
    explicit CRequest(const unsigned int& messageId);
    CRequest(const CRequest& other) = default;
    CRequest(CRequest&& other) = default;
    CRequest& operator=(const CRequest& other);
    CRequest& operator=(CRequest&& other) = default;
    virtual ~CRequest() = default;

    CHeader GetHeader() const { return m_clHeader; }
    // Without a copy, for the serving path that reads the id of every frame.
    const CHeader& Header() const { return m_clHeader; }
    void SetHeader(const CHeader& header) { m_clHeader = header; }
    CRequestInfo GetRequestInfo() const { return m_clRequestInfo; }
    void SetRequestInfo(const CRequestInfo& info) { m_clRequestInfo = info; }
    // In place, so a protocol can fill the bytes directly.
    const CByteBuffer& GetContent() const { return m_clContent; }
    CByteBuffer& GetContent() { return m_clContent; }
    void SetContent(const CByteBuffer& content) { m_clContent = content; }
    CBaseHandler* GetHandlerSource() const { return m_pclHandlerSource; }
    void SetHandlerSource(CBaseHandler* handler) { m_pclHandlerSource = handler; }

protected:
    CHeader m_clHeader;
    CRequestInfo m_clRequestInfo;
    CByteBuffer m_clContent;
    CBaseHandler* m_pclHandlerSource;
};
