#pragma once

#include <deque>

#include "cbasemessage.h"
#include "clogmdc.h"

// Message 5500: a "loglist" of audit records.
class CSetLogListReq : public CBaseMessage
{
public:
    CSetLogListReq();
    ~CSetLogListReq() override;

    int AddLog(CLogMdc& record);
    std::deque<CLogMdc> GetLogList() const { return m_logs; }
    size_t GetCount() const { return m_logs.size(); }
    int Reset();
    int Encode() override;
    int Decode(CError& error) override;

private:
    std::deque<CLogMdc> m_logs;
};
