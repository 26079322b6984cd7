#pragma once

#include "cbaseprotocol.h"

extern const PString sTextXmlProtocolCRLF;
extern const PString sTextXmlProtocolHOST;
extern const PString sTextXmlProtocolMESSAGE_ID;
extern const PString sTextXmlProtocolSESSION_ID;
extern const PString sTextXmlProtocolCONTENT_LENGTH;
extern const PString sTextXmlProtocolCONTENT_TYPE;
extern const PString sTextXmlProtocolCONTENT_TYPE_TEXT_XML;
extern const PString sTextXmlProtocolREQUEST_KEYWORD;
extern const PString sTextXmlProtocolRESPONSE_KEYWORD;

// Framing of XML message documents behind a short block of HTTP-like header
// lines ("Message-id", "Session-id" in hex, "Content-Length",
// "Content-Type: text/xml", "Host" for requests). An odd message id is a
// response. Over a transport with SeparateHeaders() the lines go to the
// transport as a list and it turns them into real HTTP headers.
class CTextXmlProtocol : public CBaseProtocol
{
public:
    // Longest header line and most header lines a reader takes; a peer that
    // sends more is not a peer of ours.
    static constexpr unsigned int m_ui4MaxLineLength = 8192;
    static constexpr unsigned int m_ui4MaxHeaderLines = 64;

    CTextXmlProtocol() = default;
    ~CTextXmlProtocol() override = default;

    using CBaseProtocol::ReadData;
    using CBaseProtocol::SendData;
    // One frame into the request: header (message id, session id, host of a
    // request), content type 1 and the body followed by one 0 byte (counted).
    // -4 / -11 from the transport before a frame began; -17 malformed or
    // oversized; -9 an unsupported status or a redirection; 0 a header line
    // without colon or a Content-Length of 0.
    int ReadData(CCommunicationInterface* transport, CRequest& request) override;
    // The transport's result; 0 for a null transport.
    int SendData(CCommunicationInterface* transport, const CRequest& request) override;
    CBaseProtocol* NewInstance() override;

    // One line, line feed included, read byte by byte. 1 (also with the
    // partial line when aborted); -4 nothing within the wait; -11 otherwise;
    // -17 a line longer than the maximum or holding a 0 byte.
    int ReadLine(CCommunicationInterface* transport, PString& line);
    // Name and value around the first ":", blanks and line end trimmed. 1; 0
    // without colon.
    static int SplitLine(const PString& line, PString& name, PString& value);
};
