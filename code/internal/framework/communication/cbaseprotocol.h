#pragma once

#include <atomic>

#include "ccommunicationinterface.h"
#include "crequest.h"
#include "cresponse.h"

// Base of the framings: turns a CRequest or CResponse into bytes on a
// transport and back. One object per connection, used by that connection's
// thread; only the abort flag is written from other threads.
//
// Readers return 1 for a frame, the transport's code when nothing of a frame
// arrived (-4, -11), -17 for a malformed or oversized frame, -9 for a frame
// of an unsupported version (its bytes are consumed) and 0 for a frame that
// ends the connection. Failures are logged at WARNING with their code.
class CBaseProtocol
{
public:
    // Largest content a reader accepts; a frame that announces more ends the
    // connection instead of being allocated.
    static constexpr unsigned int m_ui4MaxContentLength = 16u * 1024u * 1024u;

    CBaseProtocol();
    CBaseProtocol(const CBaseProtocol&) = delete;
    CBaseProtocol& operator=(const CBaseProtocol&) = delete;
    virtual ~CBaseProtocol();

    virtual int ReadData(CCommunicationInterface* transport, CRequest& request) = 0;
    // A response is read exactly like a request.
    virtual int ReadData(CCommunicationInterface* transport, CResponse& response);
    virtual int SendData(CCommunicationInterface* transport, const CRequest& request) = 0;
    // A response goes out in exactly the request form.
    virtual int SendData(CCommunicationInterface* transport, const CResponse& response);
    // A new protocol object of the same class, owned by the caller.
    virtual CBaseProtocol* NewInstance() = 0;

    // Make a read in progress give up at its next receive, and allow reads
    // again. Each returns 1.
    int Abort();
    int Continue();
    int IsAborted(unsigned char& aborted);

protected:
    // Receives exactly count bytes and appends them to out (a null out drops
    // them), each receive asking for no more than is still missing, so bytes
    // of a following frame stay in the stream. 1; the failing receive's code;
    // -11 when the read was aborted; -14 without memory. got counts the bytes
    // that arrived.
    int ReceiveExact(CCommunicationInterface* transport, CByteBuffer* out, unsigned int count,
                     unsigned int& got);
    // ReceiveExact straight into count bytes at into, through the
    // transport's ReceiveInto.
    int ReceiveExactInto(CCommunicationInterface* transport, unsigned char* into, unsigned int count,
                         unsigned int& got);
    // 1 when a frame may announce this many content bytes; else logs and
    // gives -17.
    static int CheckContentLength(unsigned int length);
    // Logs a body that stopped short; -17.
    static int ContentLengthError(unsigned int expected, unsigned int got);
    static void LogWarning(const PString& text, int code);
    // Logs "Sending N bytes", sends and logs a failure. The send result.
    int SendLogged(CCommunicationInterface* transport, const CByteBuffer& frame);
    // The same for a frame in parts, sent with one SendParts.
    int SendLogged(CCommunicationInterface* transport, const stSendPart* parts, unsigned int count);
    bool Aborted();

private:
    static void logSending(unsigned long long bytes);
    static int logSendResult(int rc);

    // Read before every receive of a frame: a flag, not a lock.
    std::atomic<unsigned char> m_ui1Aborted;
};
