/*
 * Passes bytes through a heap ring that Create allocates, Send fills and Receive drains in whole
 * blocks. The public calls hold m_clMutex for their whole length, while ExistLocked relies on its
 * caller for that. Create has to come before Send and Receive. A null m_pRing marks the absence of
 * a ring, so Close leaves the object ready for another Create.
 */
#include "cglobalmemory.h"

#include <algorithm>
#include <new>

#include "cmutexguard.h"
#include "creturncode.h"

CGlobalMemory::CGlobalMemory() : m_ui4Size(0), m_ui4Id(0), m_ui4Read(0), m_ui4Write(0), m_ui4Used(0)
{
    m_clMutex.Create();
}

CGlobalMemory::~CGlobalMemory()
{
    m_pRing.reset();
    m_clMutex.Destroy();
}

int CGlobalMemory::ExistLocked(unsigned int id) const
{
    return m_pRing && m_ui4Id == id ? RC_SUCCESS : RC_NOT_FOUND;
}

int CGlobalMemory::Exist(unsigned int id, unsigned int /*size*/)
{
    CMutexGuard guard(m_clMutex);
    return ExistLocked(id);
}

int CGlobalMemory::Create(unsigned int id, unsigned int size)
{
    CMutexGuard guard(m_clMutex);
    const int rc = ExistLocked(id);
    if (rc != RC_NOT_FOUND)
    {
        return rc;
    }
    if (size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // Reached with a ring under another id too: that ring is replaced and its unread bytes are
    // dropped.
    m_pRing.reset(new (std::nothrow) unsigned char[size]());
    if (!m_pRing)
    {
        m_ui4Size = 0;
        return RC_OUT_OF_MEMORY;
    }
    m_ui4Size = size;
    m_ui4Id = id;
    m_ui4Read = 0;
    m_ui4Write = 0;
    m_ui4Used = 0;
    return RC_SUCCESS;
}

int CGlobalMemory::Send(const CByteBuffer& data)
{
    CMutexGuard guard(m_clMutex);
    const unsigned int n = data.GetCount();
    if (!m_pRing || n > m_ui4Size - m_ui4Used)
    {
        return RC_FAILED;
    }
    // With size 8, write position 6 and 4 bytes, two go to 6 and 7, two to 0 and 1, and the
    // position becomes 10 % 8 = 2.
    const unsigned int first = std::min(n, m_ui4Size - m_ui4Write);
    std::copy(data.GetData(), data.GetData() + first, m_pRing.get() + m_ui4Write);
    std::copy(data.GetData() + first, data.GetData() + n, m_pRing.get());
    m_ui4Write = (m_ui4Write + n) % m_ui4Size;
    m_ui4Used += n;
    return RC_SUCCESS;
}

int CGlobalMemory::Receive(CByteBuffer& data)
{
    CMutexGuard guard(m_clMutex);
    if (!m_pRing)
    {
        return RC_FAILED;
    }
    if (m_ui4Used == 0)
    {
        return RC_NOT_FOUND;
    }
    const unsigned int n = std::min(m_ui4Size, data.GetCapacity());
    if (n > m_ui4Used)
    {
        return RC_NOT_FOUND;
    }
    const unsigned int first = std::min(n, m_ui4Size - m_ui4Read);
    data.SetCount(0);
    if (data.Add(m_pRing.get() + m_ui4Read, first) != RC_SUCCESS ||
        (n > first && data.Add(m_pRing.get(), n - first) != RC_SUCCESS))
    {
        // The read position and count have not moved yet, so the block stays in the ring.
        return RC_OUT_OF_MEMORY;
    }
    m_ui4Read = (m_ui4Read + n) % m_ui4Size;
    m_ui4Used -= n;
    return RC_SUCCESS;
}

int CGlobalMemory::Close()
{
    CMutexGuard guard(m_clMutex);
    m_pRing.reset();
    m_ui4Size = 0;
    m_ui4Read = 0;
    m_ui4Write = 0;
    m_ui4Used = 0;
    return RC_SUCCESS;
}
