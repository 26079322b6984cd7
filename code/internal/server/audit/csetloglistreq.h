#pragma once

#include <deque>
#include <string>

#include "cbasemessage.h"
#include "clogmdc.h"

// Message 5500: a "loglist" of audit records.
class CSetLogListReq : public CBaseMessage
{
public:
    CSetLogListReq();
    ~CSetLogListReq() override;

    int AddLog(CLogMdc& record);
    // Appends the record itself, leaving `record` empty. 1.
    int AddLog(CLogMdc&& record);
    std::deque<CLogMdc> GetLogList() const { return m_logs; }
    size_t GetCount() const { return m_logs.size(); }
    int Reset();
    // Prints the list straight into the body where the translator takes
    // printed elements, otherwise builds it element by element; both give
    // the same text.
    int Encode() override;
    // Appends the "loglist" element as the XML document prints it.
    void Print(std::string& out) const;
    // The element-by-element form of Encode.
    int EncodeElements(CMessageTranslator& translator);
    int Decode(CError& error) override;

private:
    // Bytes a typical printed record takes, to size the text once.
    static constexpr size_t kPrintedSizeHint = 1024;

    std::deque<CLogMdc> m_logs;
};
