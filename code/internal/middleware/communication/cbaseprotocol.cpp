/*
 * Supplies what the framings share: reading an exact number of bytes under one deadline per frame,
 * charging large frames to a shared budget, and sending with log lines. A new read has to begin
 * with NewFrame, which drops the previous frame's charge and timing. The first byte received then
 * starts the deadline, and HoldFrame waits for budget no longer than what is left of it. The
 * receive loops look at the abort flag before each receive, so another thread can end a read
 * between two of them.
 */
#include "cbaseprotocol.h"

#include <algorithm>
#include <cstring>
#include <time.h>
#include <utility>

#include "cbaselogger.h"
#include "creturncode.h"

namespace
{
// Largest single receive. Large enough that a bulk body of a megabyte costs
// few system calls; the frame buffer itself grows only with what arrived, so
// a peer that announces a large frame and sends little costs little.
constexpr unsigned int kChunk = 64 * 1024;

// Appends n bytes; when room runs short the capacity doubles, but never
// beyond the `needed` bytes the frame still brings.
int appendGrowing(CByteBuffer& out, const unsigned char* data, unsigned int n, unsigned int needed)
{
    const unsigned int room = out.GetCapacity() - out.GetCount();
    if (room < n)
    {
        // needed includes the n bytes at hand, so needed - room cannot wrap here. With a full 64
        // KiB buffer, n = 64 KiB and 1 MiB needed, grow is max(64 KiB, min(1 MiB, 64 KiB)) = 64
        // KiB, a doubling; with a capacity of 0 it is just n.
        const unsigned int grow = std::max(n - room, std::min(needed - room, out.GetCapacity()));
        if (out.Grow(grow) != RC_SUCCESS)
        {
            return RC_OUT_OF_MEMORY;
        }
    }
    return out.Add(data, n) == RC_SUCCESS ? RC_SUCCESS : RC_OUT_OF_MEMORY;
}
} // namespace

CBaseProtocol::CBaseProtocol() : m_ui1Aborted(0) {}

std::chrono::steady_clock::time_point CBaseProtocol::CoarseNow()
{
    // The steady clock counts CLOCK_MONOTONIC, of which this is the coarse reading.
    struct timespec now = {};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
    {
        return std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

CBaseProtocol::~CBaseProtocol()
{
    releaseFrame();
}

void CBaseProtocol::SetFrameBudget(std::shared_ptr<CFrameBudget> budget)
{
    // The charge goes back to the budget it was taken from; swapping first would credit the new
    // one.
    releaseFrame();
    m_pBudget = std::move(budget);
}

void CBaseProtocol::releaseFrame()
{
    if (m_ui8Held > 0 && m_pBudget)
    {
        m_pBudget->Give(m_ui8Held);
    }
    // Zeroing the amount makes a second release harmless, whichever of NewFrame, SetFrameBudget
    // and the destructor comes next.
    m_ui8Held = 0;
}

void CBaseProtocol::NewFrame()
{
    m_bFrameTimed = false;
    m_bClockInTime = false;
    releaseFrame();
}

int CBaseProtocol::HoldFrame(unsigned int length)
{
    if (length <= m_ui4SmallFrame)
    {
        return RC_SUCCESS;
    }
    // Set even when no budget is attached or the hold is then refused; the connection's thread
    // reads it at its end to decide whether to trim the heap.
    m_bHadLargeFrame = true;
    if (!m_pBudget)
    {
        return RC_SUCCESS;
    }
    unsigned int wait = 0;
    if (m_bFrameTimed)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_frameEnd - CoarseNow());
        // With 60000 ms allowed and 15000 gone, the wait is at most 45000 ms; a deadline already
        // passed gives 0, not a negative count turned into a huge unsigned one.
        wait = left.count() > 0 ? static_cast<unsigned int>(left.count()) : 0;
    }
    if (m_pBudget->Take(length, wait) != RC_SUCCESS)
    {
        LogWarning(PString("Frame of ") + PString(length) +
                       PString(" bytes refused: frames of all connections ") + PString("hold ") +
                       PString(m_pBudget->InUse()) + PString(" of the ") + PString(m_pBudget->GetLimit()) +
                       PString(" bytes they may hold at once"),
                   RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    // Stored, not added: hold once per frame, or releaseFrame would give back only the last
    // amount.
    m_ui8Held = length;
    return RC_SUCCESS;
}

int CBaseProtocol::ReadData(CCommunicationInterface* transport, CResponse& response)
{
    // The cast picks the CRequest overload that the derived framing implements; without it this
    // function would call itself.
    return ReadData(transport, static_cast<CRequest&>(response));
}

int CBaseProtocol::SendData(CCommunicationInterface* transport, const CResponse& response)
{
    return SendData(transport, static_cast<const CRequest&>(response));
}

int CBaseProtocol::Abort()
{
    // Only sets a flag, which stays until Continue: a receive already blocked is not woken by it,
    // so the handler's Stop closes the transport as well.
    m_ui1Aborted.store(1);
    return RC_SUCCESS;
}

int CBaseProtocol::Continue()
{
    m_ui1Aborted.store(0);
    return RC_SUCCESS;
}

int CBaseProtocol::IsAborted(unsigned char& aborted)
{
    aborted = m_ui1Aborted.load();
    return RC_SUCCESS;
}

bool CBaseProtocol::Aborted()
{
    return m_ui1Aborted.load() != 0;
}

void CBaseProtocol::StartFrame()
{
    // Later calls in the same frame change nothing, so a peer cannot extend the deadline by
    // sending more bytes.
    if (!m_bFrameTimed && m_ui4FrameDeadlineMs > 0)
    {
        m_frameEnd = CoarseNow() + std::chrono::milliseconds(m_ui4FrameDeadlineMs);
        m_bFrameTimed = true;
        m_bClockInTime = true;
    }
}

bool CBaseProtocol::frameLate()
{
    if (!m_bFrameTimed)
    {
        return false;
    }
    if (CoarseNow() < m_frameEnd)
    {
        m_bClockInTime = true;
        return false;
    }
    LogWarning(PString("Frame not complete within ") + PString(m_ui4FrameDeadlineMs) + PString(" ms"),
               RC_TIMEOUT);
    return true;
}

int CBaseProtocol::ReceiveExact(CCommunicationInterface* transport, CByteBuffer* out, unsigned int count,
                                unsigned int& got)
{
    got = 0;
    CByteBuffer chunk(std::min(count, kChunk));
    while (got < count)
    {
        if (Aborted())
        {
            return RC_DISCONNECTED;
        }
        if (frameLate())
        {
            return RC_TIMEOUT;
        }
        const unsigned int missing = count - got;
        // The buffer shrinks to what is missing, leaving no room for bytes of the next frame: with
        // full receives, 150000 bytes come as 65536, 65536 and 18928.
        if (chunk.GetCapacity() > missing)
        {
            chunk = CByteBuffer(missing);
        }
        const int rc = transport->Receive(chunk);
        // The receive may have waited on the peer, so the earlier clock reading no longer vouches
        // for what comes next.
        m_bClockInTime = false;
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        // Never trust a transport to stay within the capacity it was given.
        const unsigned int n = std::min(chunk.GetCount(), missing);
        if (n == 0)
        {
            // Success without a byte: nothing more will come.
            return RC_DISCONNECTED;
        }
        StartFrame();
        if (out != nullptr)
        {
            const int added = appendGrowing(*out, chunk.GetData(), n, missing);
            if (added != RC_SUCCESS)
            {
                return added;
            }
        }
        got += n;
    }
    return RC_SUCCESS;
}

int CBaseProtocol::ReceiveExactInto(CCommunicationInterface* transport, unsigned char* into, unsigned int count,
                                    unsigned int& got)
{
    got = 0;
    while (got < count)
    {
        if (Aborted())
        {
            return RC_DISCONNECTED;
        }
        // Bytes held since the clock was last read in time came in before the
        // deadline: handing them out needs no clock.
        const bool held = transport->HasReadAhead();
        // In a timed frame, a receive that may wait clears the flag, so the next pass reads the
        // clock once; passes after that skip it for as long as the transport still holds bytes.
        if (!(held && m_bClockInTime) && frameLate())
        {
            return RC_TIMEOUT;
        }
        const unsigned int missing = count - got;
        unsigned int n = 0;
        const int rc = transport->ReceiveInto(into + got, missing, n);
        if (!held)
        {
            m_bClockInTime = false;
        }
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (n == 0)
        {
            // Success without a byte: nothing more will come.
            return RC_DISCONNECTED;
        }
        StartFrame();
        // The clamp keeps got at or below count, so missing cannot wrap if a transport reports
        // more than it was asked for.
        got += std::min(n, missing);
    }
    return RC_SUCCESS;
}

int CBaseProtocol::CheckContentLength(unsigned int length)
{
    if (length <= m_ui4MaxContentLength)
    {
        return RC_SUCCESS;
    }
    LogWarning(PString("Content-Length too large: ") + PString(length) + PString(", maximum: ") +
                   PString(m_ui4MaxContentLength),
               RC_BAD_REQUEST);
    return RC_BAD_REQUEST;
}

int CBaseProtocol::ContentLengthError(unsigned int expected, unsigned int got)
{
    LogWarning(PString("Content-Length error, expected: ") + PString(expected) + PString(", got: ") +
                   PString(got),
               RC_BAD_REQUEST);
    return RC_BAD_REQUEST;
}

void CBaseProtocol::LogWarning(const PString& text, int code)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, code);
}

int CBaseProtocol::SendLogged(CCommunicationInterface* transport, const CByteBuffer& frame)
{
    logSending(frame.GetCount());
    return logSendResult(transport->Send(frame));
}

int CBaseProtocol::SendLogged(CCommunicationInterface* transport, const stSendPart* parts, unsigned int count)
{
    unsigned long long total = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        total += parts[i].m_ui4Count;
    }
    logSending(total);
    return logSendResult(transport->SendParts(parts, count));
}

void CBaseProtocol::logSending(unsigned long long bytes)
{
    // Asked for every frame and almost always filtered out: the text is made
    // only when it will be written, its digits by hand rather than through a
    // formatted print.
    CBaseLogger* logger = CBaseLogger::GetInstance();
    if (!logger->IsLogged(eLogLevelTag::ALL))
    {
        return;
    }
    static constexpr char kPrefix[] = "Sending ";
    static constexpr char kSuffix[] = " bytes";
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    unsigned int n = 0;
    // Digits come out lowest first, so 305 is stored as 5, 0, 3 and copied back to front below;
    // the do-while still gives one digit for 0.
    do
    {
        digits[n++] = static_cast<char>('0' + bytes % 10);
        bytes /= 10;
    } while (bytes != 0);
    char text[sizeof(kPrefix) + sizeof(digits) + sizeof(kSuffix)];
    char* at = text;
    memcpy(at, kPrefix, sizeof(kPrefix) - 1);
    at += sizeof(kPrefix) - 1;
    while (n > 0)
    {
        *at++ = digits[--n];
    }
    // The full size includes the terminating zero, which ends the text for PString.
    memcpy(at, kSuffix, sizeof(kSuffix));
    logger->Log(eLogLevelTag::ALL, PString(text));
}

int CBaseProtocol::logSendResult(int rc)
{
    if (rc != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, PString("Failed to send message"), rc);
    }
    return rc;
}
