#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zavrecords.h"

class CFpeBlockCipher;

// Cipher contexts of the first-call slots kept for reuse. A cached call
// takes a pair built for its slot's key instead of building one (a key
// schedule and two cipher contexts per call), and gives it back when the
// call ends. An idle pair never serves two calls at once, and never
// outlives the slot's key context: dropping a slot frees its idle pairs and
// makes the pairs still out be freed when they come back.
//
// Idle pairs are kept per serving thread, so that the threads of one slot do
// not meet on one lock: the pairs of loaded calls in entries the thread alone
// uses (no lock), the others in shards picked by thread. The pool's locks
// are taken for a few moves and never around another lock, so it can be used
// with or without the policy mutex. No call may run on a pool being
// destroyed.

struct stZAV_CONTEXT_POOL;

// Made by InitializeZavProvider, destroyed by TerminateZavProvider; 1, -14.
int ZavCreateContextPool(stZAV_CONTEXT_POOL** pool);
void ZavDestroyContextPool(stZAV_CONTEXT_POOL** pool);

// Fills the cipher contexts of temp's key context for action (1 encrypt, 2
// decrypt, else both) from the slot's idle pairs built for this key, or
// builds them. Without a pool it only builds. 1, or CreateCxt's code.
// A temp loaded from the slot (LoadTempCache) carries the slot's generation
// with its key: it takes the pairs of that generation without comparing
// keys, and none once the slot was dropped. The pairs it gives back keep no
// copy of the key and serve loaded temps only. Any other temp has its key
// compared with each idle pair's.
int ZavTakeSlotContexts(stZAV_PROVIDER* provider, unsigned int action, stZAV_TEMP_CACHE* temp);

// The calling thread's own idle cipher context for a loaded temp's slot and
// generation and for action (1 encrypt, 2 decrypt), to be used in place;
// null when it has none. A context given is used until
// ZavEndThreadSlotContext, with no take or give of the thread between.
stP_CRYPTO_CTX* ZavThreadSlotContext(stZAV_PROVIDER* provider, unsigned int action, const stZAV_TEMP_CACHE* temp);
// The same for the thread's own keyed block cipher of the slot.
CFpeBlockCipher* ZavThreadSlotBlockCipher(stZAV_PROVIDER* provider, const stZAV_TEMP_CACHE* temp);
void ZavEndThreadSlotContext();

// Moves an idle block cipher keyed with temp's key into temp's key context
// when it has none (it is made on first use otherwise, ZavBlockCipher). The
// pair goes back with ZavGiveSlotContexts.
void ZavTakeSlotBlockCipher(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp);

// Read-only data of the slot's data element that a transform copied out of
// the policy share under a unit (the FF1 properties and alphabet), kept
// until the slot is dropped. kind tells the users apart; name is the data
// element the data belong to, a field of P_DATAELEMENT_NAME_SIZE bytes
// (Get reads it in words). Get: null when none of that kind and name.
// Set stores only when the slot is still at generation (ZavSlotGeneration
// read before the share was read).
uint32_t ZavSlotGeneration(stZAV_PROVIDER* provider, unsigned int slot);
// generation (optional) gets the slot's generation, read before the data.
std::shared_ptr<const void> ZavGetSlotData(stZAV_PROVIDER* provider, unsigned int slot, unsigned int kind,
                                           const char* name, uint32_t* generation = nullptr);
void ZavSetSlotData(stZAV_PROVIDER* provider, unsigned int slot, uint32_t generation, unsigned int kind,
                    const char* name, std::shared_ptr<const void> data);
// The data Get would give from the calling thread's own reference, borrowed
// without a count of its own (which every cached call would count up and
// down): valid until the thread's next Get. Null when the thread holds none
// current for slot, kind and name; Get then finds it or not.
const void* ZavPeekSlotData(stZAV_PROVIDER* provider, unsigned int slot, unsigned int kind, const char* name);

// Hands temp's cipher contexts back to the slot they came from when the slot
// still holds that key, else frees them; temp's contexts are empty after it.
void ZavGiveSlotContexts(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp);

// The read side of the provider's token link that its tokenizations take:
// a reader counts itself in its thread's counter, each on a cache line of
// its own, instead of writing the link's rwlock that every thread shares. A
// writer (open, reopen, reset) holds the rwlock alone, raises the flag and
// waits until the counters drain; a reader that sees the flag steps back
// and waits on the rwlock (zavtokenprovider.cpp).
// The first kZavLinkOwnReaderShards counters belong to the threads of those
// numbers alone (a number is unique among the living threads), which leave
// with a plain store; the last is shared by all other threads.
constexpr unsigned int kZavLinkOwnReaderShards = 16;
constexpr unsigned int kZavLinkReaderShards = kZavLinkOwnReaderShards + 1;
struct alignas(64) stZAV_LINK_READERS
{
    std::atomic<uint32_t> m_ui4Count{0};
};
struct stZAV_LINK_LOCK
{
    alignas(64) std::atomic<uint32_t> m_ui4Writer{0};
    stZAV_LINK_READERS m_shards[kZavLinkReaderShards];
};
// Null without a pool (readers then take the rwlock).
stZAV_LINK_LOCK* ZavLinkLock(stZAV_PROVIDER* provider);

// Idle pairs of the slot (0 without a pool); exact while no call runs.
unsigned int ZavIdleSlotContexts(stZAV_PROVIDER* provider, unsigned int slot);
// Entries the threads keep of the provider's pool, of any generation: what
// a drop has not freed yet.
unsigned int ZavThreadKeptEntries(stZAV_PROVIDER* provider);

// The slot's key context changed or was cleared (one slot, or all).
void ZavDropSlotContexts(stZAV_PROVIDER* provider, unsigned int slot);
void ZavDropAllSlotContexts(stZAV_PROVIDER* provider);
