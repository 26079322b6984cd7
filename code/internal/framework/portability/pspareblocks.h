#pragma once

#include <new>

// Heap blocks of one class's size freed on a thread, kept for the next new
// of that class there.
template <unsigned int N>
struct stP_SPARE_BLOCKS
{
    void* m_blocks[N] = {};
    unsigned int m_ui4Count = 0;

    stP_SPARE_BLOCKS() = default;
    stP_SPARE_BLOCKS(const stP_SPARE_BLOCKS&) = delete;
    stP_SPARE_BLOCKS& operator=(const stP_SPARE_BLOCKS&) = delete;
    ~stP_SPARE_BLOCKS()
    {
        for (unsigned int i = 0; i < m_ui4Count; ++i)
            ::operator delete(m_blocks[i]);
    }

    // A kept block, or null.
    void* Take() { return m_ui4Count > 0 ? m_blocks[--m_ui4Count] : nullptr; }

    // false when full: the caller frees the block.
    bool Keep(void* block)
    {
        if (m_ui4Count >= N)
            return false;
        m_blocks[m_ui4Count++] = block;
        return true;
    }
};

// The calling thread's T, made on first use. Null when it cannot be made,
// and once the thread's thread-locals are being destroyed: plain
// thread-locals outlive those with destructors, so an object freed then
// finds no pool instead of a dead one.
template <typename T>
T* P_threadSpares()
{
    thread_local T* spares = nullptr;
    thread_local bool gone = false;
    struct stOwner
    {
        ~stOwner()
        {
            delete spares;
            spares = nullptr;
            gone = true;
        }
    };
    if (spares == nullptr && !gone)
    {
        spares = new (std::nothrow) T();
        thread_local stOwner owner;
        (void)owner;
    }
    return spares;
}
