/*
 * Supplies the audit tests with one shared application object and two ways to watch the log. Keyed
 * lookups are answered from an in-memory map seeded in the constructor, while ini text goes into
 * the base class's configuration file, so loading a file does not change what the map answers.
 * Both log helpers install themselves through the same SetLogger call on the CBaseLogger instance,
 * and may be written to by several threads.
 */
#pragma once

// The application object of the audit tests: server identity values, the
// XML translator for messages and a configuration the tests fill.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "creturncode.h"
#include "cxmltranslator.h"

class CAuditTestApplication : public CBaseApplication
{
public:
    CAuditTestApplication()
        : CBaseApplication(PString("9.1.0.0"), PString("audit tests"), PString("zavserver"))
    {
        m_values["datastorename"] = "store1";
        m_values["hostname"] = "host1";
        m_values["ipaddress"] = "10.0.0.9";
        m_values["portnumber"] = "15910";
    }

    int OnInitialization() override { return RC_SUCCESS; }
    int Terminate() override { return RC_SUCCESS; }

    // Content types 0 and 1 both give a new XML translator, which the caller then holds because no
    // pointer is kept here. Type 2 or higher is refused with *translator left as it was.
    int CreateMessageTranslator(unsigned int contentType, CBaseHandler** translator) override
    {
        if (translator == nullptr || contentType > 1)
        {
            return RC_NOT_SUPPORTED;
        }
        *translator = new CXmlTranslator();
        return RC_SUCCESS;
    }

    // On an unknown key the output value stays unchanged, so callers must look at the return code.
    int GetValue(const PString& key, PString& value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_values.find(key.c_str());
        if (it == m_values.end())
        {
            return RC_NOT_FOUND;
        }
        value = it->second.c_str();
        return RC_SUCCESS;
    }
    using CBaseApplication::GetValue;

    // Replaces the configuration with the text of an ini file.
    int LoadConfig(const std::string& path) { return m_clConfigFile.Load(path.c_str()); }

    // Locked only inside GetValue. Code that changes m_values while other threads look up values
    // has to take this mutex itself.
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

inline CAuditTestApplication& AuditApplication()
{
    // Built on the first call, so a test that needs the application to exist can simply call this
    // function and ignore the result.
    static CAuditTestApplication application;
    return application;
}

// Collects log lines (from any thread) while it lives.
class CAuditLogCapture
{
public:
    CAuditLogCapture() : m_logger(new CCollector())
    {
        m_logger->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(m_logger);
    }
    // Clears the logger instead of putting back an earlier one, so captures cannot be nested.
    ~CAuditLogCapture() { CBaseLogger::GetInstance()->SetLogger(nullptr); }
    CAuditLogCapture(const CAuditLogCapture&) = delete;
    CAuditLogCapture& operator=(const CAuditLogCapture&) = delete;

    // Lines at that level starting with prefix.
    int Count(eLogLevelTag level, const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_logger->m_mutex);
        int n = 0;
        for (const auto& line : m_logger->m_lines)
        {
            // rfind with position 0 can match only at the start of the line; an empty prefix
            // therefore counts every line of the level.
            n += (line.first == level && line.second.rfind(prefix, 0) == 0) ? 1 : 0;
        }
        return n;
    }

private:
    class CCollector : public CBaseLogger
    {
    public:
        int Publish(const CLogRecord& record) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(record.GetLevel(), record.GetText().c_str());
            return 1;
        }
        mutable std::mutex m_mutex;
        std::vector<std::pair<eLogLevelTag, std::string>> m_lines;
    };
    CCollector* m_logger;
};

// With ZAV_AUDIT_TEST_LOG set, log lines go to standard error.
inline void AuditTestLogToStderr()
{
    class CStderrLogger : public CBaseLogger
    {
    public:
        int Publish(const CLogRecord& record) override
        {
            fprintf(stderr, "[log %d] %s (%d)\n", static_cast<int>(record.GetLevel()),
                    record.GetText().c_str(), record.GetReturnCode());
            return 1;
        }
    };
    if (getenv("ZAV_AUDIT_TEST_LOG") != nullptr)
    {
        CStderrLogger* logger = new CStderrLogger();
        logger->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(logger);
    }
}
