#include "pcryptoctx.h"

#include <atomic>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include "creturncode.h"
#include "pcryptoutil.h"

namespace
{

// Random IVs come from a per-thread pool: one generator call costs about as
// much as a kilobyte of output, so one call serves 64 IVs. A forked child
// must not hand out its parent's pooled bytes, hence the fork generation.
std::atomic<unsigned long> g_forkGeneration{0};

void onForkChild()
{
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

struct stIvPool
{
    unsigned char m_abBytes[1024];
    unsigned int m_ui4Used = sizeof(m_abBytes);
    unsigned long m_ulGeneration = 0;
    ~stIvPool() { OPENSSL_cleanse(m_abBytes, sizeof(m_abBytes)); }
};

thread_local stIvPool t_ivPool;

bool drawRandomIv(unsigned char* out, unsigned int length)
{
    static const bool s_atforkRegistered = pthread_atfork(nullptr, nullptr, onForkChild) == 0;
    stIvPool& pool = t_ivPool;
    const unsigned long generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (!s_atforkRegistered || pool.m_ulGeneration != generation)
    {
        pool.m_ui4Used = sizeof(pool.m_abBytes);
        pool.m_ulGeneration = generation;
    }
    if (sizeof(pool.m_abBytes) - pool.m_ui4Used < length)
    {
        if (RAND_bytes(pool.m_abBytes, sizeof(pool.m_abBytes)) != 1)
        {
            return false;
        }
        pool.m_ui4Used = 0;
    }
    memcpy(out, pool.m_abBytes + pool.m_ui4Used, length);
    OPENSSL_cleanse(pool.m_abBytes + pool.m_ui4Used, length); // handed out once only
    pool.m_ui4Used += length;
    return true;
}

} // namespace

int P_GetIV(unsigned int length, stP_BLOB* iv, stP_RETURNINFO* msg)
{
    if (iv == nullptr || (length != 16 && length != 8))
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    // A random IV, not a clock-driven chain: an IV that can be predicted lets
    // a caller with protect rights confirm guesses of protected values.
    if (!drawRandomIv(iv->m_abData, length))
    {
        P_cryptoSetMsg(msg, "Failed to get random data from PRNG");
        return RC_FAILED;
    }
    iv->m_ui4Length = length;
    return RC_SUCCESS;
}
