#pragma once

#include "cbaseprotocol.h"

// Framing of the administration protocol: each request and answer is one
// MSGPROC field list, whose own 12-byte header (big-endian 32-bit version,
// message id and body length) delimits it. The writer sends the content
// unchanged; the reader hands on the whole frame, header included.
class CTlvProtocol : public CBaseProtocol
{
public:
    static constexpr unsigned int m_ui4MaxVersion = 16;

    CTlvProtocol() = default;
    ~CTlvProtocol() override = default;

    using CBaseProtocol::ReadData;
    using CBaseProtocol::SendData;
    // One frame into the request: header (version, message id), content
    // type 3 and the frame as content. -1 null transport; -4 / -11 from the
    // transport before a frame began; -17 a short header, a body length
    // above the maximum or a short body; -9 a version above 16 (that frame is
    // skipped whole).
    int ReadData(CCommunicationInterface* transport, CRequest& request) override;
    // The content in one Send. 0 null transport, else the transport's result.
    int SendData(CCommunicationInterface* transport, const CRequest& request) override;
    CBaseProtocol* NewInstance() override;
};
