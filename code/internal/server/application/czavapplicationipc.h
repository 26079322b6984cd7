#pragma once

#include "capplicationipc.h"

class CConfigFile;

// The daemon's System V objects, all made in one call at start-up: the
// policy, log, policy-info and counter shares with their semaphores, and
// the codebook share when token processing is on. Keys are the
// communication id plus a fixed base. Deleting it detaches everything; the
// objects stay in the system for the protector clients and the next start.
class CZavApplicationIpc : public CApplicationIpc
{
public:
    static const unsigned int kPolicyShareSize = 20000000;
    static const unsigned int kLogShareSize = 4000000;
    static const unsigned int kPolicyInfoShareSize = 2000000;
    static const unsigned int kCounterShareSize = 256;
    static const unsigned int kCodebookShareSize = 0x18000000;

    CZavApplicationIpc() = default;
    ~CZavApplicationIpc() override = default;

    // 1, the first failing creation's code, or -1 for an invalid tokenproc.
    int Initialize(const CConfigFile& config);
    int GetCommunicationId() const { return m_i4CommunicationId; }

private:
    int m_i4CommunicationId = 0;
};
