#pragma once

#include "ccommunicationinterface.h"
#include "csharedmem.h"

// One attached System V segment as a transport: a send overwrites the
// segment from its start, a receive copies from its start. No lock is
// taken: writers hold all units of the share's semaphore, readers one.
class CSharedMemInterface : public CCommunicationInterface
{
public:
    // The segment stays owned by the caller (the IPC registry).
    explicit CSharedMemInterface(CSharedMem* segment);
    ~CSharedMemInterface() override;

    // 1 with the segment's memory; 0 without segment or mapping.
    int Create() override;
    // 1 after a successful Create, else 0.
    int Connect() override;
    int Bind() override;
    int Listen() override;
    int Accept(CCommunicationInterface** out) override;
    using CCommunicationInterface::Send;
    // 1; 0 without memory or when the data is larger than the segment.
    int Send(const CByteBuffer& data) override;
    // min(segment size, capacity) bytes from the start. 1; 0 without memory.
    int Receive(CByteBuffer& data) override;
    // Forgets the memory; the segment stays attached. 1.
    int Close() override;

    void* GetMemory() const { return m_pAddress; }
    unsigned int GetSize() const { return m_pclSegment != nullptr ? m_pclSegment->GetSize() : 0; }

private:
    CSharedMem* m_pclSegment;
    void* m_pAddress;
    int m_i4Connected;
};
