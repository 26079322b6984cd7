#include "zavlogwriter.h"

#include <cstddef>
#include <cstring>

#include "preturninfo.h"
#include "pzavshmreader.h"

namespace
{

static_assert(offsetof(stLogShareHeader, m_ui4Bytes) == offsetof(stLogShareHeader, m_ui4Count) + 4 &&
                  offsetof(stLogShareHeader, m_ui4Count) % 8 == 0,
              "count and bytes form one aligned word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the count is the word's low half");

// Room for one record at the end of the share: the header moves on at once,
// the record is copied after. Nobody reads the share while a writer of this
// process is inside the lease (readers need the whole unit, which the lease
// gives back only when its writers have left), so the copy needs no lock.
// Results as zavAppendLogRecord.
int Reserve(unsigned char* share, uint32_t* at)
{
    auto* word = reinterpret_cast<uint64_t*>(share + offsetof(stLogShareHeader, m_ui4Count));
    uint64_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;)
    {
        const uint32_t count = static_cast<uint32_t>(seen);
        const uint32_t bytes = static_cast<uint32_t>(seen >> 32);
        // Other processes write these fields: never trust them further than
        // the share reaches.
        if (uint64_t(count) * ZAV_LOG_RECORD_SIZE != bytes || bytes > ZAV_LOG_SHM_SIZE)
            return -43;
        if (uint64_t(ZAV_LOG_HEADER_SIZE) + bytes + ZAV_LOG_RECORD_SIZE > ZAV_LOG_SHM_SIZE)
            return -16;
        const uint64_t next = (uint64_t(bytes + ZAV_LOG_RECORD_SIZE) << 32) | (count + 1);
        if (__atomic_compare_exchange_n(word, &seen, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        {
            *at = bytes;
            return 1;
        }
    }
}

} // namespace

int ZavWriteLogRecord(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore)
{
    if (logSemaphore == nullptr || logShare == nullptr)
        return -1;
    char msg[P_RETURNINFO_SIZE] = {};
    int rc = P_getSharedSemaphore(logSemaphore, msg);
    if (rc != 1)
        return rc;
    auto* share = static_cast<unsigned char*>(logShare);
    uint32_t at = 0;
    rc = Reserve(share, &at);
    if (rc == 1)
        std::memcpy(share + ZAV_LOG_HEADER_SIZE + at, &record, sizeof(record));
    P_releaseSharedSemaphore(logSemaphore, nullptr);
    return rc;
}
