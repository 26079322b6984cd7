#pragma once

#include "cbaseprotocol.h"

// Binary framing of the application-protector listener. A frame is
// 0x02, then big-endian 32-bit version, message id and content length, the
// content, and 0x03; a version-1 frame also carries the CRC-32 of the 12
// header bytes after them and the CRC-32 of the content before 0x03. The
// reader accepts version 4 only; the writer copies the header's version.
class CIntegrationProtocol : public CBaseProtocol
{
public:
    static constexpr unsigned char m_ui1StartByte = 0x02;
    static constexpr unsigned char m_ui1EndByte = 0x03;
    static constexpr unsigned int m_ui4Version = 4;
    static constexpr unsigned int m_ui4ChecksumVersion = 1;

    CIntegrationProtocol() = default;
    ~CIntegrationProtocol() override = default;

    using CBaseProtocol::ReadData;
    using CBaseProtocol::SendData;
    // One frame into the request: header (version 4, message id), content
    // type 2 and the content. -1 null transport; -4 / -11 from the transport
    // before a frame began; -17 ten stray bytes before the start byte, a
    // short header, a length above the maximum, a short body or a wrong end
    // byte; -9 another version (that frame is skipped whole); 0 content
    // length 0. On failure the request is unchanged.
    int ReadData(CCommunicationInterface* transport, CRequest& request) override;
    // One frame in one Send. 0 null transport; -1 a version-1 frame with
    // empty content (no checksum); otherwise the transport's result.
    int SendData(CCommunicationInterface* transport, const CRequest& request) override;
    CBaseProtocol* NewInstance() override;

private:
    int skipFrame(CCommunicationInterface* transport, unsigned int version, unsigned int length);

    // The header handed out with every frame read; made once, as building
    // one costs two allocations. Only version and message id change.
    CHeader m_clFrameHeader;
    // Where the next body is read. A whole frame trades it for the
    // request's content, so a connection that reuses its request reads
    // frame after frame without allocating; a failed read leaves only
    // bytes here that the next read overwrites.
    CByteBuffer m_clBody{0u};
};
