/*
 * Keeps 64-bit counters in a shared block that processes change with atomic instructions and no
 * lock. P_initCounterShare writes the header, P_locateCounter then turns a counter type into a
 * slot address, and the add, read and reset calls work on that address. The version word is the
 * gate between the two: stored last with release order, loaded first with acquire order.
 */
#include "pcounter.h"

#include <cstring>

int P_addCounter(long long* counter, long long amount)
{
    if (counter == nullptr)
    {
        return -1;
    }
    __atomic_fetch_add(counter, amount, __ATOMIC_SEQ_CST);
    return 1;
}

// Reads by adding 0, which is a read-modify-write, so the counter must lie in writable memory even
// for a mere reader.
int P_readCounter(long long* counter, long long* value)
{
    if (counter == nullptr || value == nullptr)
    {
        return -1;
    }
    *value = __atomic_fetch_add(counter, 0, __ATOMIC_SEQ_CST);
    return 1;
}

int P_readAndResetCounter(long long* counter, long long* value)
{
    if (counter == nullptr || value == nullptr)
    {
        return -1;
    }
    // A relaxed first guess is enough because the exchange checks it. If the guess is 7 and
    // another process adds 1, the exchange fails, sets expected to 8, and the next round takes 8.
    long long expected = __atomic_load_n(counter, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(counter, &expected, 0LL, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
    {
        // expected now holds the current value; try again with it
    }
    *value = expected;
    return 1;
}

int P_initCounterShare(void* share, unsigned int size)
{
    if (share == nullptr || size < P_COUNTER_SHARE_SIZE)
    {
        return -1;
    }
    auto* header = static_cast<stP_COUNTER_HEADER*>(share);
    // Counters first, version last: a reader that sees version 1 sees a
    // complete header.
    memset(static_cast<unsigned char*>(share) + sizeof(stP_COUNTER_HEADER), 0,
           P_COUNTER_SHARE_SIZE - sizeof(stP_COUNTER_HEADER));
    __atomic_store_n(&header->m_ui4SlotCount, P_COUNTER_SLOTS, __ATOMIC_RELAXED);
    __atomic_store_n(&header->m_ui4SlotOffset, P_COUNTER_OFFSET, __ATOMIC_RELAXED);
    __atomic_store_n(&header->m_ui4SlotWidth, P_COUNTER_WIDTH, __ATOMIC_RELAXED);
    __atomic_store_n(&header->m_ui4Version, P_COUNTER_VERSION, __ATOMIC_RELEASE);
    return 1;
}

long long* P_locateCounter(stP_COUNTER_HEADER* header, int type)
{
    // The cast turns a negative type into a large value, so one comparison rejects both ends.
    if (header == nullptr || static_cast<unsigned int>(type) > P_COUNTER_REPROTECT)
    {
        return nullptr;
    }
    if (__atomic_load_n(&header->m_ui4Version, __ATOMIC_ACQUIRE) != P_COUNTER_VERSION)
    {
        return nullptr;
    }
    const uint32_t offset = __atomic_load_n(&header->m_ui4SlotOffset, __ATOMIC_RELAXED);
    // End of the wanted slot: type 2 at offset 16 gives 16 + 24 = 40, for a slot starting at byte
    // 32.
    const unsigned long end =
        static_cast<unsigned long>(offset) + 8UL * (static_cast<unsigned int>(type) + 1);
    if (offset < sizeof(stP_COUNTER_HEADER) || offset % 8 != 0 || end > P_COUNTER_SHARE_SIZE)
    {
        return nullptr;
    }
    return reinterpret_cast<long long*>(reinterpret_cast<unsigned char*>(header) + offset + 8UL * type);
}
