#pragma once

#include <optional>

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
    // In place, so a protocol can fill the bytes directly. A frame starts
    // with an empty 256-byte content; it is made on first use, since most
    // frames get theirs moved in or never carry one.
    const CByteBuffer& GetContent() const { return m_oContent ? *m_oContent : EmptyContent(); }
    CByteBuffer& GetContent();
    void SetContent(const CByteBuffer& content);
    // Takes the bytes over; the source is left empty without storage.
    void SetContent(CByteBuffer&& content);
    CBaseHandler* GetHandlerSource() const { return m_pclHandlerSource; }
    void SetHandlerSource(CBaseHandler* handler) { m_pclHandlerSource = handler; }

protected:
    // What an unset content reads as: shared, never written.
    static const CByteBuffer& EmptyContent();

    CHeader m_clHeader;
    CRequestInfo m_clRequestInfo;
    std::optional<CByteBuffer> m_oContent;
    CBaseHandler* m_pclHandlerSource;
};
