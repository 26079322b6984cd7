#pragma once

#include <cstddef>
#include <new>
#include <vector>

// Blocks of one size for the element allocations of a container that is
// changed only under its owner's lock: a block given back is kept for the
// next allocation (up to keep of them), so a queue that fills and drains
// again and again does not go to the heap for every element.
class CBlockPool
{
public:
    CBlockPool(std::size_t size, std::size_t keep) : m_ui8Size(size), m_ui8Keep(keep) { m_free.reserve(keep); }
    ~CBlockPool()
    {
        for (void* block : m_free)
        {
            ::operator delete(block);
        }
    }
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    std::size_t BlockSize() const { return m_ui8Size; }
    void* Take()
    {
        if (m_free.empty())
        {
            return ::operator new(m_ui8Size);
        }
        void* block = m_free.back();
        m_free.pop_back();
        return block;
    }
    void Give(void* block)
    {
        if (m_free.size() < m_ui8Keep)
        {
            m_free.push_back(block);
            return;
        }
        ::operator delete(block);
    }

    // An allocator over the pool: single allocations that fit a block come
    // from it, the rest from the heap.
    template <class T> class Allocator
    {
    public:
        using value_type = T;
        explicit Allocator(CBlockPool* pool) : m_pclPool(pool) {}
        template <class U> Allocator(const Allocator<U>& other) : m_pclPool(other.Pool()) {}

        T* allocate(std::size_t n)
        {
            return Pooled(n) ? static_cast<T*>(m_pclPool->Take()) : static_cast<T*>(::operator new(n * sizeof(T)));
        }
        void deallocate(T* p, std::size_t n)
        {
            if (Pooled(n))
            {
                m_pclPool->Give(p);
                return;
            }
            ::operator delete(p);
        }
        CBlockPool* Pool() const { return m_pclPool; }
        template <class U> bool operator==(const Allocator<U>& other) const { return m_pclPool == other.Pool(); }
        template <class U> bool operator!=(const Allocator<U>& other) const { return m_pclPool != other.Pool(); }

    private:
        bool Pooled(std::size_t n) const
        {
            return n == 1 && sizeof(T) <= m_pclPool->BlockSize() && alignof(T) <= alignof(std::max_align_t);
        }

        CBlockPool* m_pclPool;
    };

private:
    std::size_t m_ui8Size;
    std::size_t m_ui8Keep;
    std::vector<void*> m_free;
};
