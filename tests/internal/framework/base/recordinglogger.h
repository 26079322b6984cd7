#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cbaselogger.h"

// Output logger that keeps every record it is handed and then writes it as
// usual (to its file, when one is open). Job threads log while the test
// thread reads the records, so both go through one mutex and readers get a
// copy.
class CRecordingLogger : public CBaseLogger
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back({record.GetLevel(), record.GetText().c_str(), record.GetReturnCode()});
        }
        return CBaseLogger::Publish(record);
    }

    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Installs a recording output logger (level ALL) for the test's scope.
class ScopedRecordingLogger
{
public:
    ScopedRecordingLogger() : m_logger(new CRecordingLogger())
    {
        m_logger->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(m_logger);
    }
    ~ScopedRecordingLogger() { CBaseLogger::GetInstance()->SetLogger(nullptr); }
    ScopedRecordingLogger(const ScopedRecordingLogger&) = delete;
    ScopedRecordingLogger& operator=(const ScopedRecordingLogger&) = delete;

    std::vector<CRecordingLogger::Entry> Entries() const { return m_logger->Entries(); }
    CRecordingLogger* Logger() const { return m_logger; }

private:
    CRecordingLogger* m_logger;
};
