#pragma once

#include <deque>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "pstring.h"

// One piece of a gathering send.
struct stSendPart
{
    const unsigned char* m_pData;
    unsigned int m_ui4Count;
};

// The one abstraction through which every connection moves bytes: listeners
// accept on it, framings read and write through it. Every operation returns
// 1 on success or a shared result code. Subclasses that override one Send
// form bring the other back with `using CCommunicationInterface::Send;`.
class CCommunicationInterface : public CBaseObject
{
public:
    CCommunicationInterface();
    CCommunicationInterface(const CCommunicationInterface&) = delete;
    CCommunicationInterface& operator=(const CCommunicationInterface&) = delete;
    ~CCommunicationInterface() override;

    virtual int Create() = 0;
    virtual int Connect() = 0;
    virtual int Bind() = 0;
    virtual int Listen() = 0;
    // Hands a new, open transport for one accepted connection to the caller,
    // who owns it.
    virtual int Accept(CCommunicationInterface** out) = 0;
    // Writes the buffer's count bytes; 1 means all were written.
    virtual int Send(const CByteBuffer& data) = 0;
    // Only transports that carry header lines apart from the body take
    // them; every other transport sends nothing and returns 0.
    virtual int Send(const CByteBuffer& data, const std::deque<PString>& headers);
    // The parts one after the other, as one Send of their bytes. This form
    // puts them in one buffer and calls Send; a transport that can write
    // them from where they lie overrides it. -1 for a null list of parts or
    // null data in a part that is not empty; -14.
    virtual int SendParts(const stSendPart* parts, unsigned int count);
    // One receive of at most the buffer's capacity (not its count); the count
    // becomes the number of bytes received, which may be fewer than asked.
    virtual int Receive(CByteBuffer& data) = 0;
    // One receive of at most capacity bytes into data, count set to the
    // bytes received. This form receives (at most 64 KiB) through Receive
    // and copies; a transport that can receive in place overrides it. -1 for
    // null data or capacity 0; -14; else Receive's result (count 0).
    virtual int ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count);
    // Bytes already received and held here: the next ReceiveInto hands them
    // out without waiting on the peer.
    virtual bool HasReadAhead() const { return false; }
    // False: the framing writes its header lines into the byte stream itself.
    virtual bool SeparateHeaders() const;
    virtual int Close() = 0;

    PString GetIpAddress() const { return m_sIpAddress; }
    void SetIpAddress(const PString& address) { m_sIpAddress = address; }
    PString GetBindHost() const { return m_sBindHost; }
    void SetBindHost(const PString& host) { m_sBindHost = host; }
    int GetPortNumber() const { return m_i4PortNumber; }
    void SetPortNumber(int port) { m_i4PortNumber = port; }

protected:
    // The bytes of all parts in total: 1, or -1 for a null list of parts,
    // null data in a part that is not empty or more than 4 GiB in all.
    static int PartsTotal(const stSendPart* parts, unsigned int count, unsigned int& total);

    // Dotted IPv4 address of the peer of an accepted connection.
    PString m_sIpAddress;
    int m_i4PortNumber;
    // The listening address an accepted connection came in on, when known.
    PString m_sBindHost;
};
