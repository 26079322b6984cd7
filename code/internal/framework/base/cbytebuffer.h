#pragma once

class PString;

// Growable byte array with value semantics: capacity, count of valid bytes
// and owned storage. Growth is in whole 256-byte blocks plus what an
// operation needs; fresh storage is zero-filled.
class CByteBuffer
{
public:
    static const unsigned int m_ui4DefaultCapacity = 256;

    CByteBuffer();
    explicit CByteBuffer(unsigned int capacity);
    CByteBuffer(const unsigned char* data, unsigned int count);
    explicit CByteBuffer(unsigned char byte);
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer& operator=(const CByteBuffer& other);
    virtual ~CByteBuffer();

    // Storage management; results are codes of CReturnCode.
    int Create(unsigned int capacity);
    int Create(const unsigned char* data, unsigned int count);
    int Destroy();
    int Clear();
    int Grow(unsigned int bytes);
    int SetCount(unsigned int count);
    // Adopts a malloc'ed block as storage with capacity and count n.
    int Assign(unsigned char* block, unsigned int count);

    int Add(const unsigned char* data, unsigned int count);
    int Add(unsigned char byte);
    int Add(const CByteBuffer& other);
    int Erase(unsigned int pos);
    int Get(unsigned int pos, unsigned char& byte) const;
    int Set(unsigned int pos, unsigned char byte);
    unsigned char& operator[](int index) { return m_pData[index]; }
    const unsigned char& operator[](int index) const { return m_pData[index]; }
    int TrimRight(unsigned char byte);
    int TrimLeft(unsigned char byte);

    int ToHex(PString& out) const;
    int ToByte(const PString& hex);
    int ToByte();
    int ToByte(const CByteBuffer& other);
    int DecodeBase64(const PString& text);

    bool operator==(const CByteBuffer& other) const;
    bool operator!=(const CByteBuffer& other) const { return !(*this == other); }
    bool operator<(const CByteBuffer& other) const;
    bool operator>(const CByteBuffer& other) const;

    unsigned int GetCapacity() const { return m_ui4Capacity; }
    unsigned int GetCount() const { return m_ui4Count; }
    unsigned char* GetData() { return m_pData; }
    const unsigned char* GetData() const { return m_pData; }

private:
    unsigned int m_ui4Capacity;
    unsigned int m_ui4Count;
    unsigned char* m_pData;
};

CByteBuffer operator+(const CByteBuffer& a, const CByteBuffer& b);
