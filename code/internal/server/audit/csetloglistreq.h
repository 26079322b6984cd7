#pragma once

#include <deque>
#include <string>

#include "cbasemessage.h"
#include "clogmdc.h"

class CLogEvent;
class CRequest;

// Message 5500: a "loglist" of audit records.
class CSetLogListReq : public CBaseMessage
{
public:
    CSetLogListReq();
    ~CSetLogListReq() override;

    int AddLog(CLogMdc& record);
    // Appends the record itself, leaving `record` empty. 1.
    int AddLog(CLogMdc&& record);
    // Appends the record as printed text only: a list built ahead of its
    // send then costs no printing at the send, and no record is kept. The
    // text of such records comes before the records kept whole. 1.
    int AddPrinted(const CLogMdc& record);
    // The same for the record of the event (CLogEvent::ToLogMdc), printed
    // straight from the event. 1.
    int AddEvent(const CLogEvent& event);
    // The records kept whole (not those kept as text).
    std::deque<CLogMdc> GetLogList() const { return m_logs; }
    size_t GetCount() const { return m_logs.size() + m_printedCount; }
    int Reset();
    // Exchanges the records of the two lists.
    void Swap(CSetLogListReq& other);
    // Prints the list straight into the body where the translator takes
    // printed elements, otherwise builds it element by element; both give
    // the same text.
    int Encode() override;
    // Appends the "loglist" element as the XML document prints it.
    void Print(std::string& out) const;
    // The element-by-element form of Encode; RC_NOT_SUPPORTED for a list
    // holding records as text.
    int EncodeElements(CMessageTranslator& translator);
    // The frame Pack would give for content type 0, the body written
    // straight into the frame's content (whose room stays from one list to
    // the next): 1, or RC_NOT_SUPPORTED (frame unchanged) when that
    // translator is not the XML one.
    int PackFrame(CRequest& frame);
    int Decode(CError& error) override;

private:
    // Bytes a typical printed record takes, to size the text once.
    static constexpr size_t kPrintedSizeHint = 1024;

    std::deque<CLogMdc> m_logs;
    // The "log" elements of the records kept as text.
    std::string m_printed;
    size_t m_printedCount = 0;
};
