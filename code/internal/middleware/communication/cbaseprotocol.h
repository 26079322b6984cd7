#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "ccommunicationinterface.h"
#include "cframebudget.h"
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
    // Once its first byte has come, a frame must be complete within this
    // long, or the read ends as a bad frame: each receive has its own wait,
    // so without it a peer sending a byte now and then keeps a frame open
    // for ever.
    static constexpr unsigned int m_ui4DefaultFrameDeadlineMs = 60000;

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

    // 0: no deadline.
    void SetFrameDeadline(unsigned int milliseconds) { m_ui4FrameDeadlineMs = milliseconds; }
    unsigned int GetFrameDeadline() const { return m_ui4FrameDeadlineMs; }
    // Frames above the size a connection keeps are held against this
    // budget until the next read begins; none: not limited.
    void SetFrameBudget(std::shared_ptr<CFrameBudget> budget);
    // A frame this large was read since the protocol was made.
    bool HadLargeFrame() const { return m_bHadLargeFrame; }

    // The steady clock to within one tick of the system clock (a few ms),
    // for frame deadlines and idle limits: read for every frame, it costs a
    // load where the exact clock costs a counter read.
    static std::chrono::steady_clock::time_point CoarseNow();
    // Frames up to this size are not held against the budget: each
    // connection keeps that much anyway.
    static constexpr unsigned int m_ui4SmallFrame = 64u * 1024u;

protected:
    // A read of a new frame begins: no deadline runs until its first byte,
    // and what the last frame held of the budget is given back.
    void NewFrame();
    // Holds the bytes of a frame of that length against the budget, waiting
    // for room until the frame's deadline at most. 1; -17 (logged) when
    // there was no room.
    int HoldFrame(unsigned int length);
    // The first byte of the frame has come: its deadline starts (once).
    void StartFrame();

    // Receives exactly count bytes and appends them to out (a null out drops
    // them), each receive asking for no more than is still missing, so bytes
    // of a following frame stay in the stream. 1; the failing receive's code;
    // -11 when the read was aborted; -14 without memory; -4 when the frame's
    // deadline has passed. got counts the bytes that arrived. The first byte
    // starts the frame's deadline.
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
    // The frame's deadline has passed (logged).
    bool frameLate();

    void releaseFrame();

    unsigned int m_ui4FrameDeadlineMs = m_ui4DefaultFrameDeadlineMs;
    std::shared_ptr<CFrameBudget> m_pBudget;
    unsigned long long m_ui8Held = 0;
    bool m_bHadLargeFrame = false;
    bool m_bFrameTimed = false;
    std::chrono::steady_clock::time_point m_frameEnd;
    // The clock was read in time after the last receive that could wait on
    // the peer (ReceiveExactInto).
    bool m_bClockInTime = false;

    // Read before every receive of a frame: a flag, not a lock.
    std::atomic<unsigned char> m_ui1Aborted;
};
