#pragma once

#include <memory>

#include "cbytebuffer.h"
#include "cmutex.h"

// A process-wide ring of bytes under one id; every operation is serialised
// by the mutex. A send that does not fit in the free part and a receive
// asking for more than was sent are refused, so neither pointer overtakes
// the other.
class CGlobalMemory
{
public:
    CGlobalMemory();
    CGlobalMemory(const CGlobalMemory&) = delete;
    CGlobalMemory& operator=(const CGlobalMemory&) = delete;
    virtual ~CGlobalMemory();

    // 1 when the ring exists under this id or was made; -14.
    virtual int Create(unsigned int id, unsigned int size);
    // 1 when a ring exists under this id (its size is not compared), -8.
    virtual int Exist(unsigned int id, unsigned int size);
    // Appends the bytes, wrapping. 1; 0 without a ring or room.
    virtual int Send(const CByteBuffer& data);
    // A block of min(ring size, capacity) bytes. 1; -8 when nothing or not
    // that much was sent; 0 without a ring.
    virtual int Receive(CByteBuffer& data);
    // Frees the ring. 1.
    virtual int Close();

private:
    int ExistLocked(unsigned int id) const;

    CMutex m_clMutex;
    std::unique_ptr<unsigned char[]> m_pRing;
    unsigned int m_ui4Size;
    unsigned int m_ui4Id;
    unsigned int m_ui4Read;
    unsigned int m_ui4Write;
    // Bytes sent and not yet received; tells a full ring from an empty one.
    unsigned int m_ui4Used;
};
