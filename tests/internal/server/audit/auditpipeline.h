#pragma once

// A log share of a test's own, a protector-side writer and the audit
// pipeline of the daemon over them, built from an "audit" section.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "auditstandin.h"
#include "audittestapplication.h"
#include "capplicationipc.h"
#include "cauditmanagement.h"
#include "cconfigfile.h"
#include "ccryptographymanager.h"
#include "chttpclient.h"
#include "ckeydownloader.h"
#include "clogmanager.h"
#include "csemaphore.h"
#include "csharedmem.h"
#include "ipckeys.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavlogwriter.h"
#include <map>

class CTestLogShare
{
public:
    // Creates (or opens, for a child process) the share under key.
    explicit CTestLogShare(unsigned int key) : m_ui4Key(key)
    {
        m_iResult =
            m_ipc.AddSharedMem(CApplicationIpc::eLog, static_cast<int>(key), ZAV_LOG_SHM_SIZE, -1, 0600);
        if (m_iResult == 1)
        {
            m_iResult = m_ipc.AddSemaphore(CApplicationIpc::eLog, static_cast<int>(key), 0600, -1, 1);
        }
        if (m_iResult == 1)
        {
            m_ipc.GetSharedMemoryObject(CApplicationIpc::eLog, m_pShare);
            m_ipc.GetSemaphoreObject(CApplicationIpc::eLog, m_pSemaphore);
        }
    }
    int Result() const { return m_iResult; }
    CApplicationIpc& Ipc() { return m_ipc; }

    // One record as a protector writes it; the request number tells it apart.
    int Write(unsigned int requestNumber, const char* user = "alice")
    {
        return zavLogRecord(2, 2, 8, user, "ccn", 7, 1, requestNumber, "prod", 0, nullptr, 0, "10.1.1.1", {},
                            "item", m_pShare->GetMemArea(), m_pSemaphore->GetHandle());
    }
    // The same record the provider's way: through its process's hold of the unit.
    int WriteThroughHold(unsigned int requestNumber, const char* user = "alice")
    {
        stLogRecord record;
        const int made = zavMakeLogRecord(&record, 2, 2, 8, user, "ccn", 7, 1, requestNumber, 0, nullptr, 0,
                                          "prod", "10.1.1.1", {}, "item");
        return made != 1 ? made
                         : ZavLogRecordThroughHold(record, m_pShare->GetMemArea(), m_pSemaphore->GetHandle());
    }
    void WriteRange(unsigned int first, unsigned int last)
    {
        for (unsigned int n = first; n <= last; ++n)
        {
            ASSERT_EQ(1, Write(n)) << n;
        }
    }
    unsigned int Count() const
    {
        stLogShareHeader header;
        memcpy(&header, m_pShare->GetMemArea(), sizeof(header));
        return header.m_ui4Count;
    }

private:
    unsigned int m_ui4Key;
    CApplicationIpc m_ipc;
    CSharedMem* m_pShare = nullptr;
    CSemaphore* m_pSemaphore = nullptr;
    int m_iResult = 0;
};

// Hands out the data keys the test registered, counting the requests.
class CTestKeyDownloader : public CKeyDownloader
{
public:
    int DownloadKey(const PString& keyId, CByteBuffer& key) override
    {
        ++m_requests;
        const auto it = m_keys.find(keyId.c_str());
        if (it == m_keys.end())
        {
            return m_i4Missing;
        }
        key = it->second;
        return 1;
    }
    std::map<std::string, CByteBuffer> m_keys;
    std::atomic<int> m_requests{0};
    // What a key the map does not hold gives: -8 the server does not know it.
    std::atomic<int> m_i4Missing{-8};
};

// The pipeline over a share: log manager and its handlers.
class CTestPipeline
{
public:
    CTestPipeline() = default;
    ~CTestPipeline() { Stop(); }
    CTestPipeline(const CTestPipeline&) = delete;
    CTestPipeline& operator=(const CTestPipeline&) = delete;

    // Writes the configuration, loads it into the application and starts.
    int Start(const std::string& dir, const std::string& auditSection, CTestLogShare& share,
              CCryptographyManager* crypto = nullptr, CKeyDownloader* keys = nullptr)
    {
        const std::string path = dir + "/zavserver.cfg";
        std::ofstream(path) << "[audit]\n" << auditSection;
        AuditApplication().LoadConfig(path);
        m_manager = std::make_unique<CLogManager>(&AuditApplication());
        CAuditManagement::stSettings settings;
        settings.m_sWorkingDir = dir.c_str();
        settings.m_sVersion = "9.1.0.0";
        return CAuditManagement::Initialize(*m_manager, *AuditApplication().GetConfigFile(), share.Ipc(),
                                            crypto, keys, settings);
    }
    void Stop()
    {
        if (m_manager)
        {
            m_manager->Terminate();
            m_manager.reset();
        }
    }
    CLogManager* Manager() { return m_manager.get(); }

private:
    std::unique_ptr<CLogManager> m_manager;
};

// Settings that keep the pipeline quick in tests.
inline std::string FastAudit(const std::string& url, const std::string& more = "")
{
    return "url=" + url +
           "\neventpollinterval=1\nsendeventcount=100\neventresendinterval=1\nencrypttemplogfiles=no\n" +
           more;
}

// Every request number of the plain records in the ".dat" files of dir.
inline std::multiset<unsigned long> CachedRequestNumbers(const std::string& dir)
{
    std::multiset<unsigned long> numbers;
    for (const char* letter : {"a", "b"})
    {
        for (unsigned int n = 1; n < 1000; ++n)
        {
            std::ifstream in(dir + "/zavserver" + letter + std::to_string(n) + ".dat", std::ios::binary);
            if (!in)
            {
                break;
            }
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (size_t at = 288; at + 1236 <= bytes.size(); at += 1236)
            {
                uint32_t request = 0;
                memcpy(&request, bytes.data() + at + 24, 4);
                numbers.insert(ntohl(request));
            }
        }
    }
    return numbers;
}

// True when the stand-in holds exactly first..last, each once.
inline ::testing::AssertionResult ReceivedExactly(CAuditStandIn& standIn, unsigned long first,
                                                  unsigned long last)
{
    const std::vector<unsigned long> ids = standIn.RequestIds();
    std::multiset<unsigned long> got(ids.begin(), ids.end());
    std::multiset<unsigned long> want;
    for (unsigned long n = first; n <= last; ++n)
    {
        want.insert(n);
    }
    if (got == want)
    {
        return ::testing::AssertionSuccess();
    }
    size_t duplicates = ids.size() - std::set<unsigned long>(ids.begin(), ids.end()).size();
    return ::testing::AssertionFailure() << "received " << ids.size() << " elements (" << duplicates
                                         << " duplicates), expected " << (last - first + 1);
}
