/*
 * Supplies what the database tests share: a private copy of a driver module to load, access to the
 * call counters inside a loaded module, and a logger that records what is published while a scope
 * lasts. The folder comes first, then the load, and only then the counters, because they attach to
 * a module already in memory.
 */
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cbaselogger.h"
#include "zavtesttempdir.h"

// A private folder holding a copy of a driver module, with the permissions
// the module loader insists on.
class CDriverFolder
{
public:
    explicit CDriverFolder(const char* module = ZAV_DBDRIVER_SQLITE, const std::string& name = "dbsqlite.plm")
    {
        m_module = m_dir / name;
        // The stream is a temporary and is closed at the end of this statement, so the copy is
        // complete before its mode is set and before it is loaded.
        std::ofstream(m_module, std::ios::binary) << CZavTestTempDir::Read(module);
        // Sets the mode whatever the umask is; with group write permission dbLoad would answer -6.
        chmod(m_module.c_str(), 0755);
    }
    const std::string& Module() const { return m_module; }
    std::string operator/(const std::string& name) const { return m_dir / name; }
    const CZavTestTempDir& Dir() const { return m_dir; }

private:
    CZavTestTempDir m_dir;
    std::string m_module;
};

// Call counters of the hooks variant; the module must be loaded already.
class CDriverHooks
{
public:
    explicit CDriverHooks(const std::string& path)
    {
        // RTLD_NOLOAD yields null unless this very file is already loaded, so a wrong path cannot
        // bring in a second copy with its own counters. A hit adds a reference, which keeps the
        // module mapped until the destructor runs, even past an unload elsewhere.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (m_handle != nullptr)
        {
            m_opens = reinterpret_cast<int (*)()>(dlsym(m_handle, "zavtest_opens"));
            m_closes = reinterpret_cast<int (*)()>(dlsym(m_handle, "zavtest_closes"));
            m_reset = reinterpret_cast<void (*)(int)>(dlsym(m_handle, "zavtest_reset"));
        }
    }
    ~CDriverHooks()
    {
        if (m_handle != nullptr)
        {
            dlclose(m_handle);
        }
    }
    // A copy would release the same reference twice.
    CDriverHooks(const CDriverHooks&) = delete;
    CDriverHooks& operator=(const CDriverHooks&) = delete;

    // Must be true before the calls below are used, as they go through the pointers without a
    // check.
    bool Ready() const { return m_opens != nullptr && m_closes != nullptr && m_reset != nullptr; }
    int Opens() const { return m_opens(); }
    int Closes() const { return m_closes(); }
    // Clears the counters; the next failOpens opens fail.
    void Reset(int failOpens = 0) const { m_reset(failOpens); }

private:
    void* m_handle = nullptr;
    int (*m_opens)() = nullptr;
    int (*m_closes)() = nullptr;
    void (*m_reset)(int) = nullptr;
};

// Keeps every log line (level ALL) for the scope.
class CDbCaptureLogger : public CBaseLogger
{
public:
    int Publish(const CLogRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A line is the level as a number, a space and the text.
        m_lines.push_back(std::to_string(static_cast<int>(record.GetLevel())) + " " +
                          record.GetText().c_str());
        return 1;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, so callers can walk it while logging goes on.
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class CScopedDbLog
{
public:
    CScopedDbLog() : m_logger(new CDbCaptureLogger())
    {
        m_logger->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(m_logger);
    }
    // Sets no logger instead of the earlier one, so scopes must not be nested: the end of an inner
    // one would also stop the outer.
    ~CScopedDbLog() { CBaseLogger::GetInstance()->SetLogger(nullptr); }
    CScopedDbLog(const CScopedDbLog&) = delete;
    CScopedDbLog& operator=(const CScopedDbLog&) = delete;

    std::vector<std::string> Lines() { return m_logger->Lines(); }
    bool Contains(const std::string& text)
    {
        for (const std::string& line : Lines())
        {
            if (line.find(text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

private:
    CDbCaptureLogger* m_logger;
};
