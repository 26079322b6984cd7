#pragma once

#include <type_traits>

class PString;

// Growable byte array with value semantics: capacity, count of valid bytes
// and owned storage (C heap, so Assign can adopt a malloc'ed block). Growth
// is in whole 256-byte blocks plus what an operation needs, never doubling;
// fresh storage is zero-filled. When memory runs out during growth the
// buffer is left empty without storage and -14 is returned.
class CByteBuffer
{
public:
    static constexpr unsigned int m_ui4DefaultCapacity = 256;

    // Empty, capacity 256.
    CByteBuffer();
    // Empty, capacity n; n = 0 gives a buffer without storage.
    explicit CByteBuffer(unsigned int capacity);
    // A copy of count bytes, capacity count; count = 0 gives no storage.
    CByteBuffer(const unsigned char* data, unsigned int count);
    // The one byte b, capacity 1.
    explicit CByteBuffer(unsigned char byte);
    // Any other integer: one-byte types (char, signed char) are a byte, wider
    // ones a capacity (negative values give none), so CByteBuffer(0) or a
    // size_t is never ambiguous.
    template <typename T,
              typename = std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                          !std::is_same<T, unsigned int>::value &&
                                          !std::is_same<T, unsigned char>::value>>
    explicit CByteBuffer(T value) : m_ui4Capacity(0), m_ui4Count(0), m_pData(nullptr)
    {
        if constexpr (sizeof(T) == 1)
        {
            InitByte(static_cast<unsigned char>(value));
        }
        else if constexpr (std::is_signed<T>::value)
        {
            InitCapacity(value < 0 ? 0u : static_cast<unsigned int>(value));
        }
        else
        {
            InitCapacity(static_cast<unsigned int>(value));
        }
    }
    CByteBuffer(const CByteBuffer& other);
    // The source is left empty without storage.
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;
    virtual ~CByteBuffer();

    // Gives a buffer without storage n zero bytes of storage (count kept).
    // 1; -1 for n = 0; 0 when it already has storage; -14.
    int Create(unsigned int capacity);
    // Create(count), then copies the bytes and sets the count.
    int Create(const unsigned char* data, unsigned int count);
    // Frees the storage; capacity and count 0. 1.
    int Destroy();
    // Count 0, the whole storage zeroed and kept. 1.
    int Clear();
    // Capacity + n, new bytes zero. 1; -14.
    int Grow(unsigned int bytes);
    // Above the capacity, grows by (n - capacity + 256) first. 1; -14.
    int SetCount(unsigned int count);
    // Adopts a malloc'ed block as storage with capacity and count n.
    // 1; -1 for a null block with n != 0.
    int Assign(unsigned char* block, unsigned int count);

    // Appends bytes. 1; -1 for null data or count 0; -14.
    int Add(const unsigned char* data, unsigned int count);
    int Add(unsigned char byte);
    // -1 when other has no valid bytes.
    int Add(const CByteBuffer& other);
    // Zeroes from pos to the end and sets the count to pos + 1 (the byte at
    // pos stays counted, as a terminator). 1; 0 when pos is not below count.
    int Erase(unsigned int pos);
    // 1; 0 when pos is not below the count.
    int Get(unsigned int pos, unsigned char& byte) const;
    int Set(unsigned int pos, unsigned char byte);
    // Unchecked: the caller keeps the index below the count.
    unsigned char& operator[](int index) { return m_pData[index]; }
    const unsigned char& operator[](int index) const { return m_pData[index]; }
    // Remove trailing / leading bytes equal to b; given-up bytes are zeroed. 1.
    int TrimRight(unsigned char byte);
    int TrimLeft(unsigned char byte);

    // Upper-case hex of the valid bytes into out. 1; -1 when there are none
    // (out untouched); -14.
    int ToHex(PString& out) const;
    // Replaces the contents by the bytes the hex text encodes. 1; 0 for an
    // empty text (buffer cleared) or an odd length (buffer unchanged); -14.
    int ToByte(const PString& hex);
    // Reads the own bytes up to the first zero as hex text.
    int ToByte();
    int ToByte(const CByteBuffer& other);
    // Appends the bytes of a base64 text. 1; 0 for bad base64 (buffer
    // unchanged); -1 when the text decodes to no byte.
    int DecodeBase64(const PString& text);

    bool operator==(const CByteBuffer& other) const;
    bool operator!=(const CByteBuffer& other) const { return !(*this == other); }
    // Byte-wise over the valid bytes, unsigned; a proper prefix is less.
    bool operator<(const CByteBuffer& other) const;
    bool operator>(const CByteBuffer& other) const;

    unsigned int GetCapacity() const { return m_ui4Capacity; }
    unsigned int GetCount() const { return m_ui4Count; }
    unsigned char* GetData() { return m_pData; }
    const unsigned char* GetData() const { return m_pData; }

private:
    void InitCapacity(unsigned int capacity);
    void InitByte(unsigned char byte);
    int GrowOrDiscard(unsigned long long newCapacity);

    unsigned int m_ui4Capacity;
    unsigned int m_ui4Count;
    unsigned char* m_pData;
};

// a's valid bytes followed by b's, capacity a.count + b.count.
CByteBuffer operator+(const CByteBuffer& a, const CByteBuffer& b);
