#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cbaselogger.h"
#include "cbaseprotocol.h"
#include "csocketinterface.h"
#include "psocket.h"

// Socket waits short enough for tests; restored afterwards.
class ScopedSocketTimeouts
{
public:
    explicit ScopedSocketTimeouts(unsigned int recvMs = 200, unsigned int acceptMs = 100)
    {
        P_getSocketTimeouts(&m_saved);
        const stP_SOCKET_TIMEOUTS quick = {acceptMs / 2, acceptMs / 2, 500,
                                           20,           recvMs,       recvMs < 2000 ? 2000 : recvMs};
        P_setSocketTimeouts(&quick);
    }
    ~ScopedSocketTimeouts() { P_setSocketTimeouts(&m_saved); }
    ScopedSocketTimeouts(const ScopedSocketTimeouts&) = delete;
    ScopedSocketTimeouts& operator=(const ScopedSocketTimeouts&) = delete;

private:
    stP_SOCKET_TIMEOUTS m_saved;
};

// A port on 127.0.0.1 that nothing listens on right now.
inline unsigned int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &length);
    close(s);
    return ntohs(addr.sin_port);
}

// A listening transport on 127.0.0.1; the port is picked freely and retried
// when another process takes it first.
inline std::unique_ptr<CSocketInterface> ListenOnLoopback()
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto listener = std::make_unique<CSocketInterface>(FreeLoopbackPort(), PString("127.0.0.1"));
        if (listener->Bind() == 1 && listener->Listen() == 1)
        {
            return listener;
        }
    }
    ADD_FAILURE() << "no loopback port to listen on";
    return nullptr;
}

// One TCP connection on 127.0.0.1: the connecting side and the accepted one.
struct LoopbackPair
{
    LoopbackPair()
    {
        auto listener = ListenOnLoopback();
        if (!listener)
        {
            return;
        }
        client = std::make_unique<CSocketInterface>(listener->GetPort(), PString("127.0.0.1"));
        EXPECT_EQ(1, client->Connect());
        CCommunicationInterface* accepted = nullptr;
        EXPECT_EQ(1, listener->Accept(&accepted));
        server.reset(accepted);
    }

    // Writes raw bytes from the client side.
    void Write(const std::vector<unsigned char>& bytes)
    {
        if (!bytes.empty())
        {
            ASSERT_EQ(1, client->Send(CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()))));
        }
    }

    std::unique_ptr<CSocketInterface> client;
    std::unique_ptr<CCommunicationInterface> server;
};

// Output logger that keeps the records it is handed (from any thread).
class CCapturingLogger : public CBaseLogger
{
public:
    struct Entry
    {
        eLogLevelTag level;
        std::string text;
        int code;
    };

    int Publish(const CLogRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({record.GetLevel(), record.GetText().c_str(), record.GetReturnCode()});
        return 1;
    }

    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Installs a capturing output logger at level ALL for the scope.
class ScopedCapturingLogger
{
public:
    ScopedCapturingLogger() : m_logger(new CCapturingLogger())
    {
        m_logger->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(m_logger);
    }
    ~ScopedCapturingLogger() { CBaseLogger::GetInstance()->SetLogger(nullptr); }
    ScopedCapturingLogger(const ScopedCapturingLogger&) = delete;
    ScopedCapturingLogger& operator=(const ScopedCapturingLogger&) = delete;

    std::vector<CCapturingLogger::Entry> Entries() const { return m_logger->Entries(); }
    std::vector<std::string> Texts(eLogLevelTag level) const
    {
        std::vector<std::string> texts;
        for (const auto& entry : m_logger->Entries())
        {
            if (entry.level == level)
            {
                texts.push_back(entry.text);
            }
        }
        return texts;
    }

private:
    CCapturingLogger* m_logger;
};

inline std::vector<unsigned char> Bytes(const CByteBuffer& buffer)
{
    return std::vector<unsigned char>(buffer.GetData(), buffer.GetData() + buffer.GetCount());
}

inline void AppendBE32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// One row of a read table: client bytes, whether the client then closes,
// the read's result and its warnings.
struct ReadCase
{
    const char* name;
    std::vector<unsigned char> bytes;
    bool closeAfter;
    int rc;
    std::vector<std::string> warnings;
};

// What one read makes of the bytes a client put on a fresh connection
// (closed after them when closeAfter is set).
struct ReadOutcome
{
    int rc = 1;
    std::vector<std::string> warnings;
    CRequest request{77};
};

inline ReadOutcome ReadClientBytes(CBaseProtocol& protocol, const std::vector<unsigned char>& bytes,
                                   bool closeAfter)
{
    ReadOutcome outcome;
    ScopedCapturingLogger log;
    LoopbackPair pair;
    if (!pair.server)
    {
        outcome.rc = 1000;
        return outcome;
    }
    pair.Write(bytes);
    if (closeAfter)
    {
        pair.client->Close();
    }
    outcome.rc = protocol.ReadData(pair.server.get(), outcome.request);
    outcome.warnings = log.Texts(eLogLevelTag::WARNING);
    return outcome;
}

// Passes calls on to another transport and tells when a Receive or Accept
// has been entered after a given number of bytes was handed out, so a test
// can close the inner transport while that call waits.
class CWatchedTransport : public CCommunicationInterface
{
public:
    explicit CWatchedTransport(CCommunicationInterface& inner) : m_inner(inner) {}

    int Create() override { return m_inner.Create(); }
    int Connect() override { return m_inner.Connect(); }
    int Bind() override { return m_inner.Bind(); }
    int Listen() override { return m_inner.Listen(); }
    int Accept(CCommunicationInterface** out) override
    {
        m_enteredAt = m_delivered.load();
        return m_inner.Accept(out);
    }
    using CCommunicationInterface::Send;
    int Send(const CByteBuffer& data) override { return m_inner.Send(data); }
    int Receive(CByteBuffer& data) override
    {
        m_enteredAt = m_delivered.load();
        const int rc = m_inner.Receive(data);
        if (rc == 1)
        {
            m_delivered += data.GetCount();
        }
        return rc;
    }
    int Close() override { return m_inner.Close(); }

    // Returns once a call is waiting with `delivered` bytes handed out, and a
    // little longer, so that the call is inside its wait.
    void WaitUntilWaiting(long delivered)
    {
        while (m_enteredAt.load() != delivered)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    CCommunicationInterface& m_inner;
    std::atomic<long> m_delivered{0};
    std::atomic<long> m_enteredAt{-1};
};
