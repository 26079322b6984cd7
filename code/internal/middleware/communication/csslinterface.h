#pragma once

#include "ccommunicationinterface.h"
#include "csslsocket.h"
#include "npt.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The TLS form of the transport: keeps one endpoint's settings and drives a
// TLS socket made by the socket factory. A listener builds its TLS session
// from the files once and again only when one of them has changed; accepted
// connections share it. An accepted connection's server handshake runs at
// its first Send or Receive, in the thread that serves it, so a silent
// client never holds up the listener; after a failed handshake the
// connection is closed.
class CSslInterface : public CCommunicationInterface
{
public:
    CSslInterface(int mode, unsigned int port, stProtocolsAndCiphers protocols, const PString& host,
                  const PString& caFile, const PString& certificateFile, const PString& keyFile,
                  const PString& password1, const PString& password2);
    ~CSslInterface() override;

    int Create() override;
    int Connect() override;
    // Binding happens in Listen.
    int Bind() override;
    int Listen() override;
    // -4 when no caller came within the socket's accept wait.
    int Accept(CCommunicationInterface** out) override;
    // -11 once the connection was closed (by Close, from any thread, or by a
    // failed handshake, whose error text stays).
    int Send(const CByteBuffer& data) override;
    using CCommunicationInterface::Send;
    // The parts go out as one TLS record per 16 KiB of their bytes, gathered
    // in a buffer the connection keeps, not one record per part.
    int SendParts(const stSendPart* parts, unsigned int count) override;
    // Bytes left from an earlier read come first; a read that finds none
    // takes up to one TLS record at once, so a frame read in parts costs one
    // TLS read, not one per part.
    int Receive(CByteBuffer& data) override;
    int ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count) override;
    bool HasReadAhead() const override { return m_pSocket && Buffered() > 0; }
    int Close() override;

    // For tests and shutdown: how long Accept waits for a caller.
    void SetAcceptWait(unsigned int milliseconds);

private:
    // What shows that a file was changed or replaced.
    struct stFileStamp
    {
        uint64_t ui8Device;
        uint64_t ui8Inode;
        int64_t i8Size;
        int64_t i8ModifiedSec;
        int64_t i8ModifiedNsec;
        bool operator==(const stFileStamp& other) const;
    };
    using FileStamps = std::array<stFileStamp, 3>;

    int NotInitialized();
    int FromSocket(int rc);
    FileStamps StampFiles() const;
    // A socket made from the files; the factory's error becomes this
    // object's on failure.
    int MakeSocket(std::unique_ptr<CSslSocket>& socket);
    // A listener whose files changed since they were loaded loads them
    // again; when that fails the loaded session stays in use.
    void ReloadWhenChanged();
    // Runs the pending server handshake once; its failure closes the
    // connection.
    int Handshake();
    // Read bytes not yet handed out; none once the connection was closed.
    unsigned int Buffered() const;
    // Hands out up to capacity buffered bytes.
    unsigned int TakeBuffered(unsigned char* data, unsigned int capacity);
    // One TLS read into the read buffer (which holds nothing then).
    int FillReadBuffer();
    void DropReadBuffer();

    int m_i4Mode;
    PString m_sHost;
    unsigned int m_ui4Port;
    std::unique_ptr<CSslSocket> m_pSocket;
    // The session of connections accepted since the files were reloaded;
    // null while the listening socket's own is current.
    std::unique_ptr<CSslSocket> m_pServed;
    FileStamps m_aLoaded;
    PString m_sCaFile;
    PString m_sCertificateFile;
    PString m_sKeyFile;
    PString m_sPassword1;
    PString m_sPassword2;
    stProtocolsAndCiphers m_stProtocols;
    stSSNNode* m_pPending;
    bool m_bHandshakeFailed;
    unsigned int m_ui4AcceptWaitMs;
    // Gathers a frame sent in parts; made at the first such send, at most
    // one TLS record long.
    CByteBuffer m_clSendBuffer;
    // One TLS read's bytes; those from m_ui4ReadPos on are not handed out
    // yet. Made at the first read that needs it.
    CByteBuffer m_clReadBuffer;
    unsigned int m_ui4ReadPos;
    // Set by Close, from any thread: buffered bytes are not handed out after.
    std::atomic<bool> m_bClosed;
};
