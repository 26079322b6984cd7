/*
 * Frames XML messages behind HTTP-like header lines. SendData builds the fields from the request
 * and either hands them to a transport that takes headers separately or joins header and body in
 * one buffer. ReadData goes the other way: ReadLine fetches one line at a time, SplitLine cuts it
 * into name and value, and a bit mask records which required fields came. The body is then read by
 * its announced length, and the request gets its header and content only once that is complete.
 */
#include "ctextxmlprotocol.h"

#include <algorithm>
#include <new>

#include "cbaselogger.h"
#include "creturncode.h"

const PString sTextXmlProtocolCRLF("\r\n");
const PString sTextXmlProtocolHOST("Host");
const PString sTextXmlProtocolMESSAGE_ID("Message-id");
const PString sTextXmlProtocolSESSION_ID("Session-id");
const PString sTextXmlProtocolCONTENT_LENGTH("Content-Length");
const PString sTextXmlProtocolCONTENT_TYPE("Content-Type");
const PString sTextXmlProtocolCONTENT_TYPE_TEXT_XML("text/xml");
const PString sTextXmlProtocolREQUEST_KEYWORD("GET ");
const PString sTextXmlProtocolRESPONSE_KEYWORD("HTTP");

namespace
{
// An XML message document.
constexpr unsigned int kContentType = 1;
// The status code is cut from offsets 9 to 11, so a line needs 12 characters; "HTTP/1.1 200" is
// exactly that long.
constexpr unsigned int kMinFirstLine = 12;

// One bit per required field, so neither the order nor a repetition of lines matters. kHaveAll is
// 1 + 2 + 4 + 8; Host has no bit because a frame may come without it.
enum : unsigned int
{
    kHaveMessageId = 1,
    kHaveSessionId = 2,
    kHaveLength = 4,
    kHaveType = 8,
    kHaveAll = 15
};

// Plain decimal digits only: strtol would take signs, blanks and overflow.
bool parseDecimal(const PString& text, unsigned long long limit, unsigned long long& value)
{
    value = 0;
    if (text.size() == 0 || text.size() > 20)
    {
        return false;
    }
    for (unsigned int i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<unsigned long long>(c - '0');
        // Testing after each digit keeps value small enough for the next multiplication: with the
        // limit 4294967295, the text "4294967296" stands at 429496729 after nine digits and is
        // refused at the tenth.
        if (value > limit)
        {
            return false;
        }
    }
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void log(eLogLevelTag level, const PString& text)
{
    CBaseLogger::GetInstance()->Log(level, text);
}
} // namespace

CBaseProtocol* CTextXmlProtocol::NewInstance()
{
    return new (std::nothrow) CTextXmlProtocol();
}

int CTextXmlProtocol::SendData(CCommunicationInterface* transport, const CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_FAILED;
    }
    const CHeader header = request.GetHeader();
    const CByteBuffer& content = request.GetContent();
    PString session;
    header.GetSessionId().ToHex(session);

    std::deque<PString> lines;
    lines.push_back(sTextXmlProtocolMESSAGE_ID + PString(": ") + PString(header.GetMessageId()));
    lines.push_back(sTextXmlProtocolSESSION_ID + PString(": ") + session);
    lines.push_back(sTextXmlProtocolCONTENT_LENGTH + PString(": ") + PString(content.GetCount()));
    lines.push_back(sTextXmlProtocolCONTENT_TYPE + PString(": ") + sTextXmlProtocolCONTENT_TYPE_TEXT_XML);

    // This branch comes before the first line and Host are added, so such a transport gets just
    // the four fields above.
    if (transport->SeparateHeaders())
    {
        log(eLogLevelTag::ALL, PString("Sending ") + PString(content.GetCount()) + PString(" bytes"));
        return transport->Send(content, lines);
    }

    // Id 5501 is odd and gives the 200 response line; id 5502 gives the GET line and, at the end,
    // a Host line.
    const bool response = (header.GetMessageId() % 2) == 1;
    lines.push_front(response ? PString("HTTP/1.1 200 OK") : PString("GET / HTTP/1.1"));
    if (!response)
    {
        lines.push_back(sTextXmlProtocolHOST + PString(": ") + header.GetHost());
    }
    PString text;
    for (const PString& line : lines)
    {
        text += line;
        text += sTextXmlProtocolCRLF;
    }
    text += sTextXmlProtocolCRLF;
    log(eLogLevelTag::ALL, PString("Sending Header:\n") + text);
    // The conversion can change the number of bytes, so it has to come before text.size(), which
    // sizes the frame and tells how much header to copy. Content-Length counts the body alone and
    // is not affected.
    text.ToUTF8();

    CByteBuffer frame(text.size() + content.GetCount());
    if (frame.Add(reinterpret_cast<const unsigned char*>(text.c_str()), text.size()) != RC_SUCCESS ||
        frame.Add(content) != RC_SUCCESS)
    {
        return RC_OUT_OF_MEMORY;
    }
    return SendLogged(transport, frame);
}

// Asks for a single byte at a time so that nothing behind the line feed is consumed; the body has
// to stay in the transport for ReceiveExact. On an error the line comes back empty, so no fragment
// is left to be parsed by mistake.
int CTextXmlProtocol::ReadLine(CCommunicationInterface* transport, PString& line)
{
    line = PString();
    CByteBuffer byte(1u);
    for (;;)
    {
        const int rc = transport->Receive(byte);
        if (rc != RC_SUCCESS || byte.GetCount() == 0)
        {
            line = PString();
            return rc == RC_TIMEOUT ? RC_TIMEOUT : RC_DISCONNECTED;
        }
        const char c = static_cast<char>(byte[0]);
        // Tested before the append: a line may hold 8192 characters including its line feed, and
        // one more is refused. This bounds the memory a single line can take.
        if (line.size() >= m_ui4MaxLineLength)
        {
            line = PString();
            return RC_BAD_REQUEST;
        }
        line.Append(1, c);
        if (c == '\n')
        {
            return RC_SUCCESS;
        }
        if (c == '\0')
        {
            // A text line never holds a 0 byte.
            line = PString();
            return RC_BAD_REQUEST;
        }
        if (Aborted())
        {
            return RC_SUCCESS;
        }
    }
}

int CTextXmlProtocol::SplitLine(const PString& line, PString& name, PString& value)
{
    // Cutting at the first colon leaves later ones in the value: "Host: localhost:8080" gives
    // "Host" and "localhost:8080".
    const int colon = line.find_first(':');
    if (colon < 0)
    {
        return RC_FAILED;
    }
    const unsigned int size = line.size();
    unsigned int begin = 0;
    unsigned int end = static_cast<unsigned int>(colon);
    while (begin < end && isBlank(line[begin]))
    {
        ++begin;
    }
    while (end > begin && isBlank(line[end - 1]))
    {
        --end;
    }
    name = line.substr(begin, static_cast<int>(end - begin));

    begin = static_cast<unsigned int>(colon) + 1;
    end = size;
    while (begin < end && isBlank(line[begin]))
    {
        ++begin;
    }
    // The test end > begin stops the trimming at the colon, so a Session-id line with nothing but
    // blanks and a line end gives a value of length 0.
    while (end > begin && (line[end - 1] == '\n' || line[end - 1] == '\r' || isBlank(line[end - 1])))
    {
        --end;
    }
    value = line.substr(begin, static_cast<int>(end - begin));
    return RC_SUCCESS;
}

int CTextXmlProtocol::ReadData(CCommunicationInterface* transport, CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString line;
    NewFrame();
    int rc = ReadLine(transport, line);
    if (rc == RC_BAD_REQUEST)
    {
        LogWarning("Header line too long or not text", RC_BAD_REQUEST);
        return rc;
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (line.size() < kMinFirstLine)
    {
        LogWarning(PString("Invalid header start: ") + line, RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    const PString keyword = line.substr(0, 4);
    bool isRequest = false;
    if (keyword == sTextXmlProtocolREQUEST_KEYWORD)
    {
        isRequest = true;
    }
    else if (keyword == sTextXmlProtocolRESPONSE_KEYWORD)
    {
        const PString status = line.substr(9, 3);
        if (status == PString("400"))
        {
            LogWarning("The sent request was bad. Code = 400", RC_BAD_REQUEST);
            return RC_BAD_REQUEST;
        }
        if (status != PString("200"))
        {
            LogWarning(PString("Invalid response: ") + status, RC_NOT_SUPPORTED);
            return RC_NOT_SUPPORTED;
        }
    }
    else
    {
        LogWarning(PString("Invalid header start: ") + line, RC_NOT_SUPPORTED);
        return RC_NOT_SUPPORTED;
    }

    CHeader header;
    CRequestInfo info;
    unsigned int marks = 0;
    unsigned long long length = 0;
    for (unsigned int count = 0;; ++count)
    {
        rc = ReadLine(transport, line);
        // The empty line that ends the header counts too, so at most 63 lines fit before it; a
        // 65th line is refused whatever it holds.
        if (rc == RC_SUCCESS && count >= m_ui4MaxHeaderLines)
        {
            rc = RC_BAD_REQUEST;
        }
        if (rc != RC_SUCCESS)
        {
            // The frame has begun: whatever stops it now makes it malformed.
            LogWarning("Invalid header end, header not complete", RC_BAD_REQUEST);
            return RC_BAD_REQUEST;
        }
        // A bare line feed ends the header as well; the fixed reply of CVrxInterface, for one, has
        // no carriage returns.
        if (line == sTextXmlProtocolCRLF || line == PString("\n"))
        {
            break;
        }
        PString name;
        PString value;
        if (SplitLine(line, name, value) != RC_SUCCESS)
        {
            return RC_FAILED;
        }
        // A name that matches no branch is skipped without an error. When a field is repeated, the
        // last value counts.
        if (name == sTextXmlProtocolMESSAGE_ID)
        {
            unsigned long long id = 0;
            if (!parseDecimal(value, 0xFFFFFFFFull, id))
            {
                LogWarning(PString("Invalid message id: ") + value, RC_BAD_REQUEST);
                return RC_BAD_REQUEST;
            }
            header.SetMessageId(static_cast<unsigned int>(id));
            marks |= kHaveMessageId;
        }
        else if (name == sTextXmlProtocolSESSION_ID)
        {
            CByteBuffer session;
            // An empty session id is valid and still sets its mark; ToByte is not called for it.
            if (value.size() != 0 && session.ToByte(value) != RC_SUCCESS)
            {
                LogWarning(PString("Invalid session id: ") + value, RC_BAD_REQUEST);
                return RC_BAD_REQUEST;
            }
            header.SetSessionId(session);
            marks |= kHaveSessionId;
        }
        else if (name == sTextXmlProtocolCONTENT_LENGTH)
        {
            if (!parseDecimal(value, 0xFFFFFFFFull, length))
            {
                LogWarning(PString("Invalid Content-Length: ") + value, RC_BAD_REQUEST);
                return RC_BAD_REQUEST;
            }
            marks |= kHaveLength;
        }
        else if (name == sTextXmlProtocolCONTENT_TYPE)
        {
            if (value != sTextXmlProtocolCONTENT_TYPE_TEXT_XML)
            {
                LogWarning(PString("Invalid content type: ") + value, RC_BAD_REQUEST);
                return RC_BAD_REQUEST;
            }
            info.SetContentType(kContentType);
            // This reaches the request while the header is still being read, so the content type
            // may be set even when ReadData fails later.
            request.SetRequestInfo(info);
            marks |= kHaveType;
        }
        else if (name == sTextXmlProtocolHOST)
        {
            if (!isRequest)
            {
                LogWarning("Unsupported redirection of request", RC_NOT_SUPPORTED);
                return RC_NOT_SUPPORTED;
            }
            header.SetHost(value);
        }
    }
    if (marks != kHaveAll)
    {
        LogWarning("Invalid header end, header not complete", RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    if (length == 0)
    {
        LogWarning("Content-Length is zero", RC_FAILED);
        return RC_FAILED;
    }
    const unsigned int bodyLength = static_cast<unsigned int>(length);
    if (CheckContentLength(bodyLength) != RC_SUCCESS)
    {
        return RC_BAD_REQUEST;
    }

    // The body may come in several receives; only its own bytes are taken.
    CByteBuffer body(std::min(bodyLength + 1, 64u * 1024u));
    // The buffer starts at no more than 64 KiB, so a large announced length alone does not reserve
    // that much memory. A 69-byte body starts with 70 bytes, which leaves room for the closing 0.
    unsigned int got = 0;
    rc = ReceiveExact(transport, &body, bodyLength, got);
    if (rc != RC_SUCCESS)
    {
        LogWarning("Failed to read message body", rc);
        return ContentLengthError(bodyLength, got);
    }
    // The 0 byte is part of the count: a Content-Length of 69 gives content of 70 bytes.
    if (body.Add(static_cast<unsigned char>(0)) != RC_SUCCESS)
    {
        return RC_OUT_OF_MEMORY;
    }
    request.SetHeader(header);
    request.GetContent() = std::move(body);
    return RC_SUCCESS;
}
