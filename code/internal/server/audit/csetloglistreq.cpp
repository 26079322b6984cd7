/*
 * Builds and reads the body of an audit list message. Records are held in two forms, text printed
 * on arrival and whole records, and the text comes first when the list is written. PackFrame
 * writes XML straight into a request frame, while Encode goes through the translator and falls
 * back to EncodeElements. Decode produces whole records only.
 */
#include "csetloglistreq.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "clogevent.h"
#include "cmessageattributelist.h"
#include "cmessageposition.h"
#include "creturncode.h"
#include "cxmltextwriter.h"
#include "cxmltranslator.h"

CSetLogListReq::CSetLogListReq() : CBaseMessage(5500) {}

CSetLogListReq::~CSetLogListReq() = default;

int CSetLogListReq::AddLog(CLogMdc& record)
{
    m_logs.push_back(record);
    return 1;
}

int CSetLogListReq::AddLog(CLogMdc&& record)
{
    m_logs.push_back(std::move(record));
    return 1;
}

int CSetLogListReq::AddPrinted(const CLogMdc& record)
{
    CXmlTextWriter writer(m_printed);
    record.Print(writer);
    ++m_printedCount;
    return 1;
}

int CSetLogListReq::AddEvent(const CLogEvent& event)
{
    event.AppendLogElement(m_printed);
    ++m_printedCount;
    return 1;
}

int CSetLogListReq::Reset()
{
    m_logs.clear();
    // The text's room stays for the next list.
    m_printed.clear();
    m_printedCount = 0;
    return 1;
}

void CSetLogListReq::Swap(CSetLogListReq& other)
{
    // Text and count must move together, because the count cannot be told from the text.
    m_logs.swap(other.m_logs);
    m_printed.swap(other.m_printed);
    std::swap(m_printedCount, other.m_printedCount);
}

int CSetLogListReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return 0;
    }
    // Printed straight to text where the body is XML: a list of a thousand
    // records built as a document costs far more than sending it.
    std::string printed;
    Print(printed);
    const int result = translator->AddPrinted(std::move(printed));
    // Only RC_NOT_SUPPORTED leads to the element route; any other failure goes to the caller as it
    // is.
    return result == RC_NOT_SUPPORTED ? EncodeElements(*translator) : result;
}

void CSetLogListReq::Print(std::string& out) const
{
    // The 32 covers the two tags, 9 and 10 characters long. With 500 bytes of printed text and 3
    // whole records, room is made for 32 + 500 + 3 * 1024 = 3604 more bytes.
    out.reserve(out.size() + 32 + m_printed.size() + m_logs.size() * kPrintedSizeHint);
    if (GetCount() == 0)
    {
        CXmlTextWriter writer(out);
        writer.StartElement("loglist");
        writer.EndElement();
        return;
    }
    // Children print as they would at the top level.
    out += "<loglist>";
    out += m_printed;
    CXmlTextWriter writer(out);
    for (const CLogMdc& record : m_logs)
    {
        record.Print(writer);
    }
    out += "</loglist>";
}

int CSetLogListReq::PackFrame(CRequest& frame)
{
    // Tested before the frame is touched, so the caller can still take the general route with the
    // frame unchanged.
    if (dynamic_cast<CXmlTranslator*>(GetTranslator()) == nullptr)
    {
        return RC_NOT_SUPPORTED;
    }
    // What the translator's document prints around the list.
    static const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><message status=\"1\">";
    static const char kTail[] = "</message>";
    // The records printed ahead go as they are; a list of other records
    // prints whole here.
    std::string whole;
    // These are views, so the printed text is copied just once, into the body. The sizeof - 1
    // leaves out the terminating zero.
    std::string_view parts[5] = {std::string_view(kHead, sizeof(kHead) - 1), "<loglist>", m_printed,
                                 "</loglist>", std::string_view(kTail, sizeof(kTail) - 1)};
    // Print gives the complete element with its tags, so it fills part 1, and parts 2 and 3 become
    // empty.
    if (!m_logs.empty() || GetCount() == 0)
    {
        Print(whole);
        parts[1] = whole;
        parts[2] = parts[3] = std::string_view();
    }
    size_t size = 0;
    for (const std::string_view& part : parts)
    {
        size += part.size();
    }
    CByteBuffer& body = frame.GetContent();
    // SetCount takes an unsigned int, so a larger size must be caught before the cast would cut it
    // down. On failure the body is left empty, not half filled.
    if (size > 0xFFFFFFFFu || body.SetCount(static_cast<unsigned int>(size)) != 1)
    {
        body.SetCount(0);
        return RC_OUT_OF_MEMORY;
    }
    unsigned char* at = body.GetData();
    for (const std::string_view& part : parts)
    {
        if (!part.empty())
        {
            memcpy(at, part.data(), part.size());
            at += part.size();
        }
    }
    frame.SetHeader(GetHeader());
    return 1;
}

int CSetLogListReq::EncodeElements(CMessageTranslator& translator)
{
    // Printed text cannot be turned back into elements. The refusal comes before anything is
    // encoded, so no partial list results.
    if (m_printedCount != 0)
    {
        return RC_NOT_SUPPORTED;
    }
    CMessageTranslator* const target = &translator;
    CMessagePosition list;
    int result = target->Encode(CMessageAttributeList(PString("loglist")), list);
    if (result != 1)
    {
        return result;
    }
    for (CLogMdc& record : m_logs)
    {
        result = record.Encode(target, list);
        if (result != 1)
        {
            return result;
        }
    }
    return 1;
}

int CSetLogListReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return 0;
    }
    std::deque<CMessageAttributeList> lists;
    int result = translator->Decode(lists, PString("loglist"));
    if (result != 1)
    {
        return result;
    }
    // Decoded records are added to those already held. If one fails, the records before it stay in
    // m_logs.
    for (CMessageAttributeList& list : lists)
    {
        CLogMdc record;
        result = record.Decode(list, error, translator);
        if (result != 1)
        {
            return result;
        }
        m_logs.push_back(record);
    }
    return 1;
}
