/*
 * Ties a counter type to its slot behind a shared header and adds to, reads or resets that slot
 * through the P_ functions. Add and both reads fetch the slot through Counter(), which repeats the
 * lookup while it is still unbound.
 */
#include "ccounter.h"

#include "cbaselogger.h"
#include "ppendingcounter.h"

CCounter::CCounter(stP_COUNTER_HEADER* header, eP_COUNTER_TYPE type)
    : m_pCounter(nullptr), m_pHeader(nullptr), m_eType(type)
{
    const int result = Initialize(header, type);
    if (result == -9)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("CounterType not found"), result);
    }
}

int CCounter::Initialize(stP_COUNTER_HEADER* header, eP_COUNTER_TYPE type)
{
    m_eType = type;
    m_pCounter = nullptr;
    m_pHeader = nullptr;
    // The cast makes a negative type a huge number, so one comparison rejects both ends of the
    // range.
    if (static_cast<unsigned int>(type) > P_COUNTER_REPROTECT)
    {
        return -9;
    }
    if (header == nullptr)
    {
        return -1;
    }
    m_pHeader = header;
    // A null slot is not final: the header is kept so that Counter() can try again.
    m_pCounter = P_locateCounter(header, type);
    return m_pCounter != nullptr ? 1 : -46;
}

long long* CCounter::Counter()
{
    if (m_pCounter == nullptr && m_pHeader != nullptr)
    {
        m_pCounter = P_locateCounter(m_pHeader, m_eType);
    }
    return m_pCounter;
}

void CCounter::DrainPending()
{
    // This process's threads hold counts that are not in the slots yet.
    if (m_pHeader != nullptr)
    {
        P_drainPendingCounters(m_pHeader);
    }
}

int CCounter::Add(long long amount)
{
    return P_addCounter(Counter(), amount);
}

int CCounter::Read(long long* value)
{
    DrainPending();
    return P_readCounter(Counter(), value);
}

int CCounter::ReadAndReset(long long* value)
{
    // Drained before the reset, or these counts would turn up in the next reading.
    DrainPending();
    return P_readAndResetCounter(Counter(), value);
}
