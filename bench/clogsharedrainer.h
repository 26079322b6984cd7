#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "../tests/support/zavproviderenv.h"
#include "psemaphore.h"

// Stands in for the daemon's log reader: empties the environment's log share
// every millisecond under its unit, so calls that write audit records (first
// calls) never meet a full share.
class CLogShareDrainer
{
public:
    explicit CLogShareDrainer(CZavProviderEnv& env) : m_env(env), m_objects(env.ShmObjects())
    {
        m_thread = std::thread(
            [this]
            {
                while (!m_bStop.load())
                {
                    if (P_getSemaphore(&m_objects.m_logSemaphore, nullptr) == 1)
                    {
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
    CLogShareDrainer(const CLogShareDrainer&) = delete;
    CLogShareDrainer& operator=(const CLogShareDrainer&) = delete;

private:
    CZavProviderEnv& m_env;
    stZAV_SHM_OBJECTS m_objects;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};
