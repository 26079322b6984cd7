/*
 * Owns a growable block of C-heap memory and carries out the appending, trimming, comparing and
 * hex or base64 conversion on it. Construction goes through Create(), while Add(), SetCount(),
 * Grow() and the hex decoder enlarge the block through GrowOrDiscard(). The count stays at or
 * below the capacity, and both are zero when there is no block. Decoders write into a temporary
 * first and touch the buffer only after decoding succeeded. Results are plain numbers: 1 for
 * success, 0 or a negative code otherwise. Nothing here locks, so threads sharing an object must
 * synchronise themselves.
 */
#include "cbytebuffer.h"

#include <cstdlib>
#include <cstring>

#include "pconvert.h"
#include "pstring.h"

namespace
{
const unsigned int kBlock = 256;

unsigned char* AllocateZeroed(unsigned int n)
{
    // The C heap is required: blocks from here end up under realloc() and free() in the class,
    // which memory from new[] must not.
    return static_cast<unsigned char*>(calloc(n, 1));
}

// Decoded keys and passwords pass through the temporaries: the allocator
// hands a freed block to the next caller as it is.
void FreeWiped(unsigned char* block, size_t size)
{
    if (block != nullptr)
    {
        // A plain memset just before free() may be dropped by the compiler as a dead store;
        // explicit_bzero is not.
        explicit_bzero(block, size);
        free(block);
    }
}
} // namespace

CByteBuffer::CByteBuffer() : m_ui4Capacity(0), m_ui4Count(0), m_pData(nullptr)
{
    // A constructor cannot return -14, so a failed allocation shows only as GetCapacity() being 0
    // afterwards.
    InitCapacity(m_ui4DefaultCapacity);
}

CByteBuffer::CByteBuffer(unsigned int capacity) : m_ui4Capacity(0), m_ui4Count(0), m_pData(nullptr)
{
    InitCapacity(capacity);
}

CByteBuffer::CByteBuffer(const unsigned char* data, unsigned int count)
    : m_ui4Capacity(0), m_ui4Count(0), m_pData(nullptr)
{
    if (data != nullptr && count != 0)
    {
        Create(data, count);
    }
}

CByteBuffer::CByteBuffer(unsigned char byte) : m_ui4Capacity(0), m_ui4Count(0), m_pData(nullptr)
{
    InitByte(byte);
}

CByteBuffer::CByteBuffer(const CByteBuffer& other) : m_ui4Capacity(0), m_ui4Count(0), m_pData(nullptr)
{
    *this = other;
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_ui4Capacity(other.m_ui4Capacity), m_ui4Count(other.m_ui4Count), m_pData(other.m_pData)
{
    // Without this reset both destructors would free the same block.
    other.m_ui4Capacity = 0;
    other.m_ui4Count = 0;
    other.m_pData = nullptr;
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other)
{
    // Destroy() below would otherwise free the very bytes that are to be copied.
    if (this == &other)
    {
        return *this;
    }
    Destroy();
    if (other.m_pData != nullptr && other.m_ui4Capacity != 0)
    {
        m_pData = static_cast<unsigned char*>(malloc(other.m_ui4Capacity));
        if (m_pData != nullptr)
        {
            // Copies the full capacity and not just the count: malloc leaves its bytes undefined,
            // and a later SetCount() can bring those behind the count into view.
            memcpy(m_pData, other.m_pData, other.m_ui4Capacity);
            m_ui4Capacity = other.m_ui4Capacity;
            m_ui4Count = other.m_ui4Count;
        }
    }
    return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept
{
    if (this != &other)
    {
        free(m_pData);
        m_ui4Capacity = other.m_ui4Capacity;
        m_ui4Count = other.m_ui4Count;
        m_pData = other.m_pData;
        other.m_ui4Capacity = 0;
        other.m_ui4Count = 0;
        other.m_pData = nullptr;
    }
    return *this;
}

CByteBuffer::~CByteBuffer()
{
    free(m_pData);
}

void CByteBuffer::InitCapacity(unsigned int capacity)
{
    if (capacity != 0)
    {
        Create(capacity);
    }
}

void CByteBuffer::InitByte(unsigned char byte)
{
    Create(&byte, 1);
}

int CByteBuffer::Create(unsigned int capacity)
{
    if (capacity == 0)
    {
        return -1;
    }
    if (m_pData != nullptr)
    {
        // Existing storage is kept whatever its size. The 0 also stops the overload with data from
        // copying into a block that may be too small.
        return 0;
    }
    m_pData = AllocateZeroed(capacity);
    if (m_pData == nullptr)
    {
        return -14;
    }
    m_ui4Capacity = capacity;
    return 1;
}

int CByteBuffer::Create(const unsigned char* data, unsigned int count)
{
    if (data == nullptr)
    {
        return -1;
    }
    const int rc = Create(count);
    if (rc == 1)
    {
        memcpy(m_pData, data, count);
        m_ui4Count = count;
    }
    return rc;
}

int CByteBuffer::Destroy()
{
    free(m_pData);
    m_pData = nullptr;
    m_ui4Capacity = 0;
    m_ui4Count = 0;
    return 1;
}

int CByteBuffer::Clear()
{
    if (m_pData != nullptr)
    {
        // Clears up to the capacity, because raising the count later would expose old bytes left
        // behind it.
        memset(m_pData, 0, m_ui4Capacity);
    }
    m_ui4Count = 0;
    return 1;
}

// The new size comes in 64 bits so that an overflowing sum is seen and not wrapped: 0xFFFFFF00 +
// 0x200 arrives as 0x100000100 and is refused. It must not be below the current capacity, as the
// difference is used as a length.
int CByteBuffer::GrowOrDiscard(unsigned long long newCapacity)
{
    if (newCapacity > 0xFFFFFFFFull)
    {
        // Beyond what the 32-bit fields can describe: refused, nothing lost.
        return -14;
    }
    // Also keeps a request for size 0 on an empty buffer away from realloc(), whose answer to it
    // varies.
    if (newCapacity == m_ui4Capacity)
    {
        return 1;
    }
    auto* grown = static_cast<unsigned char*>(realloc(m_pData, static_cast<size_t>(newCapacity)));
    if (grown == nullptr)
    {
        // A failed realloc() leaves the old block allocated, so it has to be released here.
        Destroy();
        return -14;
    }
    // realloc() does not clear what it adds. Growing from 256 to 768 zeroes bytes 256 to 767.
    memset(grown + m_ui4Capacity, 0, static_cast<size_t>(newCapacity - m_ui4Capacity));
    m_pData = grown;
    m_ui4Capacity = static_cast<unsigned int>(newCapacity);
    return 1;
}

int CByteBuffer::Grow(unsigned int bytes)
{
    return GrowOrDiscard(static_cast<unsigned long long>(m_ui4Capacity) + bytes);
}

int CByteBuffer::SetCount(unsigned int count)
{
    if (count > m_ui4Capacity)
    {
        // With capacity 256, SetCount(300) gives capacity 556, so small further raises need no new
        // allocation.
        const int rc = GrowOrDiscard(static_cast<unsigned long long>(count) + kBlock);
        if (rc != 1)
        {
            return rc;
        }
    }
    m_ui4Count = count;
    return 1;
}

int CByteBuffer::Assign(unsigned char* block, unsigned int count)
{
    if (block == nullptr && count != 0)
    {
        return -1;
    }
    // Assigning the block already owned only resets the sizes; freeing it first would leave
    // m_pData dangling.
    if (block != m_pData)
    {
        free(m_pData);
    }
    m_pData = block;
    m_ui4Capacity = block == nullptr ? 0 : count;
    m_ui4Count = m_ui4Capacity;
    return 1;
}

int CByteBuffer::Add(const unsigned char* data, unsigned int count)
{
    if (data == nullptr || count == 0)
    {
        return -1;
    }
    if (m_pData == nullptr)
    {
        const int rc = Create(count);
        if (rc != 1)
        {
            return rc;
        }
    }
    // The bytes may be our own, which a reallocation would move.
    const bool own = data >= m_pData && data < m_pData + m_ui4Capacity;
    const size_t offset = own ? static_cast<size_t>(data - m_pData) : 0;
    if (static_cast<unsigned long long>(m_ui4Count) + count > m_ui4Capacity)
    {
        const int rc = Grow((count / kBlock) * kBlock + kBlock);
        if (rc != 1)
        {
            return rc;
        }
    }
    // The own-bytes test runs up to the capacity, so the source may reach past the count into the
    // target range; memcpy would not allow that overlap.
    memmove(m_pData + m_ui4Count, own ? m_pData + offset : data, count);
    m_ui4Count += count;
    return 1;
}

int CByteBuffer::Add(unsigned char byte)
{
    return Add(&byte, 1);
}

int CByteBuffer::Add(const CByteBuffer& other)
{
    return Add(other.m_pData, other.m_ui4Count);
}

int CByteBuffer::Erase(unsigned int pos)
{
    if (m_pData == nullptr || pos >= m_ui4Count)
    {
        return 0;
    }
    memset(m_pData + pos, 0, m_ui4Count - pos);
    // With count 10, Erase(3) zeroes bytes 3 to 9 and leaves count 4.
    m_ui4Count = pos + 1;
    return 1;
}

int CByteBuffer::Get(unsigned int pos, unsigned char& byte) const
{
    if (m_pData == nullptr || pos >= m_ui4Count)
    {
        return 0;
    }
    byte = m_pData[pos];
    return 1;
}

int CByteBuffer::Set(unsigned int pos, unsigned char byte)
{
    if (m_pData == nullptr || pos >= m_ui4Count)
    {
        return 0;
    }
    m_pData[pos] = byte;
    return 1;
}

int CByteBuffer::TrimRight(unsigned char byte)
{
    // The count is tested first, which keeps the index from wrapping below zero and a null block
    // from being read.
    while (m_ui4Count > 0 && m_pData[m_ui4Count - 1] == byte)
    {
        m_pData[--m_ui4Count] = 0;
    }
    return 1;
}

int CByteBuffer::TrimLeft(unsigned char byte)
{
    unsigned int lead = 0;
    while (lead < m_ui4Count && m_pData[lead] == byte)
    {
        ++lead;
    }
    if (lead == 0)
    {
        return 1;
    }
    memmove(m_pData, m_pData + lead, m_ui4Count - lead);
    // Must run before the count drops: with count 5 and 2 leading matches, 3 bytes move down,
    // bytes 3 and 4 are zeroed, and the count becomes 3.
    memset(m_pData + m_ui4Count - lead, 0, lead);
    m_ui4Count -= lead;
    return 1;
}

int CByteBuffer::ToHex(PString& out) const
{
    if (m_pData == nullptr || m_ui4Count == 0)
    {
        return -1;
    }
    // Two digits per byte plus the terminating zero, rounded to blocks: 127 bytes need 255 and get
    // 256, 128 bytes need 257 and get 512.
    const unsigned long long textCount = 2ull * m_ui4Count + 1;
    const unsigned long long capacity = (textCount / kBlock) * kBlock + kBlock;
    if (capacity > 0xFFFFFFFFull)
    {
        return -14;
    }
    auto* block = AllocateZeroed(static_cast<unsigned int>(capacity));
    if (block == nullptr)
    {
        return -14;
    }
    unsigned int written = static_cast<unsigned int>(capacity);
    const int rc = P_buffer2hex(m_pData, m_ui4Count, reinterpret_cast<char*>(block), &written);
    if (rc != 1)
    {
        free(block);
        return rc;
    }
    out.m_buffer.Assign(block, static_cast<unsigned int>(capacity));
    // Assign() has just set the count to the whole capacity; this lowers it to the text and its
    // terminator.
    out.m_buffer.m_ui4Count = static_cast<unsigned int>(textCount);
    return 1;
}

int CByteBuffer::ToByte(const PString& hex)
{
    const unsigned int length = hex.size();
    if (length == 0)
    {
        Clear();
        return 0;
    }
    const unsigned int blockSize = length / 2 + 1;
    auto* block = static_cast<unsigned char*>(malloc(blockSize));
    if (block == nullptr)
    {
        return -14;
    }
    unsigned int decoded = blockSize;
    const int rc = P_hex2buffer(hex.c_str(), length, block, &decoded);
    if (rc != 1)
    {
        FreeWiped(block, blockSize);
        return rc;
    }
    if (decoded > m_ui4Capacity)
    {
        // Decoding 300 bytes into capacity 256 grows by 45 to 301. Unlike a decoding error,
        // running out of memory here loses the old contents.
        const int grown = Grow(decoded - m_ui4Capacity + 1);
        if (grown != 1)
        {
            FreeWiped(block, blockSize);
            return grown;
        }
    }
    memcpy(m_pData, block, decoded);
    // What was behind (the hex text itself, for ToByte()) goes too.
    memset(m_pData + decoded, 0, m_ui4Capacity - decoded);
    m_ui4Count = decoded;
    FreeWiped(block, blockSize);
    return 1;
}

int CByteBuffer::ToByte()
{
    unsigned int length = 0;
    while (length < m_ui4Count && m_pData[length] != 0)
    {
        ++length;
    }
    // The digits need a copy of their own, because the decoder called below overwrites m_pData.
    PString text;
    text.Append(length, reinterpret_cast<const char*>(m_pData));
    const int rc = ToByte(text);
    if (text.m_buffer.m_pData != nullptr)
    {
        // The copy's buffer frees its storage without wiping it, so the digits are erased here
        // first.
        explicit_bzero(text.m_buffer.m_pData, text.m_buffer.m_ui4Capacity);
    }
    return rc;
}

int CByteBuffer::ToByte(const CByteBuffer& other)
{
    *this = other;
    return ToByte();
}

int CByteBuffer::DecodeBase64(const PString& text)
{
    const unsigned int length = text.size();
    // malloc(0) may return null, which would be mistaken for lack of memory.
    const unsigned int blockSize = length == 0 ? 1 : length;
    auto* block = static_cast<unsigned char*>(malloc(blockSize));
    if (block == nullptr)
    {
        return -14;
    }
    unsigned int decoded = 0;
    int rc = P_decodebase64(block, blockSize, text.c_str(), length, &decoded);
    if (rc == 1)
    {
        rc = Add(block, decoded);
    }
    FreeWiped(block, blockSize);
    return rc;
}

bool CByteBuffer::operator==(const CByteBuffer& other) const
{
    if (this == &other)
    {
        return true;
    }
    // Capacity plays no part. The count check keeps null pointers away from memcmp, which may not
    // receive them even for length 0.
    return m_ui4Count == other.m_ui4Count &&
           (m_ui4Count == 0 || memcmp(m_pData, other.m_pData, m_ui4Count) == 0);
}

bool CByteBuffer::operator<(const CByteBuffer& other) const
{
    const unsigned int common = m_ui4Count < other.m_ui4Count ? m_ui4Count : other.m_ui4Count;
    const int cmp = common == 0 ? 0 : memcmp(m_pData, other.m_pData, common);
    if (cmp != 0)
    {
        return cmp < 0;
    }
    return m_ui4Count < other.m_ui4Count;
}

bool CByteBuffer::operator>(const CByteBuffer& other) const
{
    return !(*this == other) && !(*this < other);
}

CByteBuffer operator+(const CByteBuffer& a, const CByteBuffer& b)
{
    // Reserving the sum up front spares both Add() calls a reallocation; two empty operands give a
    // result without storage.
    CByteBuffer sum(a.GetCount() + b.GetCount());
    if (a.GetCount() != 0)
    {
        sum.Add(a.GetData(), a.GetCount());
    }
    if (b.GetCount() != 0)
    {
        sum.Add(b.GetData(), b.GetCount());
    }
    return sum;
}
