/*
 * Declares a transport whose instances hold just an id and a size, while the data itself passes
 * through a shared static object.
 */
#pragma once

#include "ccommunicationinterface.h"
#include "cglobalmemory.h"

// A transport over the one process-wide ring.
class CMemoryInterface : public CCommunicationInterface
{
public:
    CMemoryInterface(unsigned int id, unsigned int size);
    ~CMemoryInterface() override = default;

    int Create() override;
    int Connect() override;
    int Bind() override;
    int Listen() override;
    int Accept(CCommunicationInterface** out) override;
    using CCommunicationInterface::Send;
    int Send(const CByteBuffer& data) override;
    int Receive(CByteBuffer& data) override;
    int Close() override;

    // Send and Receive pass no id, so instances with different ids still use this same object.
    static CGlobalMemory m_clGlobalMemory;

private:
    unsigned int m_ui4Id;
    unsigned int m_ui4Size;
};
