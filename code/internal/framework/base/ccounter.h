#pragma once

#include "pcounter.h"

// View of one 64-bit operation counter in the counter share. Owns nothing.
// While the share's header is not yet written the view stays unbound and
// binds itself on first use once the header is there, so an early add never
// lands on the header words.
class CCounter
{
public:
    CCounter(stP_COUNTER_HEADER* header, eP_COUNTER_TYPE type);
    virtual ~CCounter() = default;

    // -9 for a type above 2; -46 while the header is not written (the view
    // then binds on first use); 1 when bound.
    int Initialize(stP_COUNTER_HEADER* header, eP_COUNTER_TYPE type);
    // -1 while unbound.
    int Add(long long amount);
    // Both move the process's pending counts for the share into it first.
    int Read(long long* value);
    int ReadAndReset(long long* value);

private:
    long long* Counter();
    void DrainPending();

    long long* m_pCounter;
    stP_COUNTER_HEADER* m_pHeader;
    eP_COUNTER_TYPE m_eType;
};
