#pragma once

#include <cstdint>

// Header of the 256-byte counter share, followed by the 64-bit counter slots.
// Host byte order. Protector processes on the host add to the slots with
// atomic instructions; there is no semaphore.
struct stP_COUNTER_HEADER
{
    uint32_t m_ui4Version;    // 1 once the header is written
    uint32_t m_ui4SlotCount;  // 5
    uint32_t m_ui4SlotOffset; // offset of slot 0 from the start of the share: 16
    uint32_t m_ui4SlotWidth;  // 8
};

enum eP_COUNTER_TYPE : int
{
    P_COUNTER_PROTECT = 0,
    P_COUNTER_UNPROTECT = 1,
    P_COUNTER_REPROTECT = 2,
};

constexpr unsigned int P_COUNTER_SHARE_SIZE = 256;
constexpr uint32_t P_COUNTER_VERSION = 1;
constexpr uint32_t P_COUNTER_SLOTS = 5;
constexpr uint32_t P_COUNTER_OFFSET = 16;
constexpr uint32_t P_COUNTER_WIDTH = 8;

// Atomic operations on one counter slot; -1 for a null pointer.
int P_addCounter(long long* counter, long long amount);
int P_readCounter(long long* counter, long long* value);
// Swaps the counter to 0 and returns what it held; an add racing with the
// reset is either in the value or stays in the counter.
int P_readAndResetCounter(long long* counter, long long* value);

// Zero-fills the share and writes the header with zero counters.
int P_initCounterShare(void* share, unsigned int size);
// The slot of a counter type, or null while the header is not (yet) valid:
// before the header is written its offset word is 0 and a slot located
// through it would overlap the header.
long long* P_locateCounter(stP_COUNTER_HEADER* header, int type);
