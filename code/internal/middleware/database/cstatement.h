#pragma once

// The driver module's handle of one statement (0 when not open); copies and
// destruction behave as for CConnection.
class CStatement
{
public:
    CStatement() = default;
    CStatement(const CStatement& other) = default;
    CStatement& operator=(const CStatement& other) = default;
    virtual ~CStatement() = default;

    // open = 1 when the handle is set, else 0. 1.
    int IsOpen(int& open) const
    {
        open = m_pHandle != nullptr ? 1 : 0;
        return 1;
    }
    void* GetHandle() const { return m_pHandle; }
    void** GetHandleAddress() { return &m_pHandle; }

private:
    void* m_pHandle = nullptr;
};
