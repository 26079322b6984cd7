/*
 * Puts a collecting logger into the CBaseLogger singleton on construction and sets it to null on
 * destruction, not to whatever was there before. Publish appends each record to m_lines, and Find
 * searches them from the oldest on.
 */
#pragma once

// Collects the log lines written during a test.

#include <string>
#include <vector>

#include "cbaselogger.h"

class CLogCapture
{
public:
    CLogCapture() : m_logger(new CCollector())
    {
        m_logger->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(m_logger);
    }
    ~CLogCapture() { CBaseLogger::GetInstance()->SetLogger(nullptr); }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // The first line starting with prefix at that level, or "".
    std::string Find(eLogLevelTag level, const std::string& prefix, int* code = nullptr) const
    {
        for (const auto& line : m_logger->m_lines)
        {
            // With position 0, rfind can match only at the start of the text, so this is a prefix
            // test; an empty prefix matches the first line at that level.
            if (line.level == level && line.text.rfind(prefix, 0) == 0)
            {
                if (code != nullptr)
                {
                    *code = line.code;
                }
                return line.text;
            }
        }
        // With no match, *code keeps the caller's value.
        return std::string();
    }

private:
    class CCollector : public CBaseLogger
    {
    public:
        struct stLine
        {
            eLogLevelTag level;
            std::string text;
            int code;
        };
        int Publish(const CLogRecord& record) override
        {
            // The text is copied into a std::string, so the line stays valid after the record is
            // gone.
            m_lines.push_back({record.GetLevel(), record.GetText().c_str(), record.GetReturnCode()});
            return 1;
        }
        std::vector<stLine> m_lines;
    };

    CCollector* m_logger;
};
