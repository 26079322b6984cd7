#pragma once

#include <deque>

#include "cbasemessage.h"
#include "pstring.h"

// Message 5500 built from audit lists that already exist as XML text.
class CSetXmlLogReq : public CBaseMessage
{
public:
    CSetXmlLogReq();
    ~CSetXmlLogReq() override;

    int AddLog(const PString& xml);
    std::deque<PString> GetLogList() const { return m_lists; }
    int Reset();
    int Encode() override;
    // Only sent: -9.
    int Decode(CError&) override { return -9; }

private:
    std::deque<PString> m_lists;
};
