#pragma once

#include <condition_variable>
#include <mutex>

// Bytes of large frames that the connections of one manager hold at once,
// from the header that announces a frame until its answer has gone out, so
// that a burst of large frames cannot take the process's memory. A frame
// that finds no room waits for it, bounded; one larger than the whole
// budget is refused at once.
class CFrameBudget
{
public:
    static constexpr unsigned long long m_ui8DefaultBytes = 256ull * 1024ull * 1024ull;

    explicit CFrameBudget(unsigned long long bytes = m_ui8DefaultBytes) : m_ui8Limit(bytes) {}
    CFrameBudget(const CFrameBudget&) = delete;
    CFrameBudget& operator=(const CFrameBudget&) = delete;

    void SetLimit(unsigned long long bytes);
    unsigned long long GetLimit();
    // 1 with the bytes taken; -4 when there was no room within waitMs, or
    // never can be.
    int Take(unsigned long long bytes, unsigned int waitMs);
    void Give(unsigned long long bytes);
    unsigned long long InUse();
    // Takers waiting for room now.
    unsigned int Waiting();

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    unsigned long long m_ui8Limit;
    unsigned long long m_ui8Used = 0;
    unsigned int m_ui4Waiting = 0;
};
