#pragma once

// One bound result column: the caller's buffer (not owned), its size in
// bytes and the value type (1 text, 2 signed 32-bit integer).
class CSqlData
{
public:
    CSqlData(void* data, unsigned int size, unsigned int type, unsigned int reserved)
        : m_pData(data), m_ui4Reserved(reserved), m_ui4Type(type), m_ui4Size(size)
    {
    }
    virtual ~CSqlData() = default;

    void* GetData() const { return m_pData; }
    unsigned int GetType() const { return m_ui4Type; }
    unsigned int GetSize() const { return m_ui4Size; }

private:
    void* m_pData;
    // Always 0; kept for the layout of the column description.
    unsigned int m_ui4Reserved;
    unsigned int m_ui4Type;
    unsigned int m_ui4Size;
};
