#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "zavproviderenv.h"
#include "psemaphore.h"

// Stands in for the daemon's log reader (benches and tests): empties the environment's log share
// every millisecond under its unit, so calls that write audit records (first
// calls) never meet a full share. It keeps how long it waited for the unit
// (the provider's writers hand it over), as a reader in another process would.
class CLogShareDrainer
{
public:
    struct stWaits
    {
        long long m_count;
        double m_meanUs;
        double m_maxUs;
    };

    explicit CLogShareDrainer(CZavProviderEnv& env) : m_env(env), m_objects(env.ShmObjects())
    {
        m_thread = std::thread(
            [this]
            {
                while (!m_bStop.load())
                {
                    const auto begin = std::chrono::steady_clock::now();
                    if (P_getSemaphore(&m_objects.m_logSemaphore, nullptr) == 1)
                    {
                        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - begin)
                                                 .count();
                        m_waits.fetch_add(1);
                        m_waitNs.fetch_add(ns);
                        long long max = m_maxWaitNs.load();
                        while (ns > max && !m_maxWaitNs.compare_exchange_weak(max, ns))
                        {
                        }
                        m_env.EmptyLog();
                        P_releaseSemaphore(&m_objects.m_logSemaphore, nullptr);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    ~CLogShareDrainer()
    {
        m_bStop = true;
        m_thread.join();
    }
    void ResetWaits()
    {
        m_waits = 0;
        m_waitNs = 0;
        m_maxWaitNs = 0;
    }
    stWaits Waits() const
    {
        const long long count = m_waits.load();
        return {count, count > 0 ? m_waitNs.load() / 1000.0 / count : 0.0, m_maxWaitNs.load() / 1000.0};
    }
    CLogShareDrainer(const CLogShareDrainer&) = delete;
    CLogShareDrainer& operator=(const CLogShareDrainer&) = delete;

private:
    CZavProviderEnv& m_env;
    stZAV_SHM_OBJECTS m_objects;
    std::atomic<bool> m_bStop{false};
    std::atomic<long long> m_waits{0};
    std::atomic<long long> m_waitNs{0};
    std::atomic<long long> m_maxWaitNs{0};
    std::thread m_thread;
};
