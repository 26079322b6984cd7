#pragma once

#include <memory>

#include "ccommunicationinterface.h"
#include "chttpclient.h"
#include "cmutex.h"

// Lets a framing talk to an HTTP endpoint as if it were a stream: a Send
// with header lines posts one request, and the following Receive calls hand
// out the reply (its header lines, then the body) piece by piece.
class CHttpInterface : public CCommunicationInterface
{
public:
    explicit CHttpInterface(const PString& url);
    ~CHttpInterface() override;

    // Makes the client, whose replies may carry as much content as a framing
    // accepts. 1; -14 "Out of memory!".
    int Create() override;
    // 1: there is no standing connection.
    int Connect() override;
    int Bind() override;
    int Listen() override;
    int Accept(CCommunicationInterface** out) override;
    // 0: the body goes only with its header lines.
    int Send(const CByteBuffer& data) override;
    // One POST of the data with the "name: value" lines as request headers;
    // the client's result (its text is the client's error; -17 for a reply
    // body above the framing's limit). 0 with "Invalid
    // header: " + line for a line that is not one name and one value.
    int Send(const CByteBuffer& data, const std::deque<PString>& headers) override;
    // The next part of the stored reply: 1 (count 0 once it is all out); 0
    // when no reply is stored.
    int Receive(CByteBuffer& data) override;
    bool SeparateHeaders() const override;
    int Close() override;

    CHttpClient* GetClient() { return m_pclClient.get(); }
    // From any thread after Create: ends a Send under way with -11 and
    // refuses later ones until Resume (CHttpClient::Abort).
    void Abort();
    void Resume();

protected:
    virtual CHttpClient* MakeClient();

private:
    PString m_sUrl;
    CByteBuffer m_clReply;
    int m_i4ReplyLength;
    unsigned int m_ui4ReadPosition;
    CMutex m_clMutex;
    std::unique_ptr<CHttpClient> m_pclClient;
};
