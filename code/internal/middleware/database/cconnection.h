#pragma once

// The driver module's handle of one connection (0 when unconnected). Copies
// name the same module connection; destruction never closes it.
class CConnection
{
public:
    CConnection() = default;
    CConnection(const CConnection& other) = default;
    CConnection& operator=(const CConnection& other) = default;
    virtual ~CConnection() = default;

    void* GetHandle() const { return m_pHandle; }
    // The handle variable itself, for the entry points that set or clear it.
    void** GetHandleAddress() { return &m_pHandle; }

private:
    void* m_pHandle = nullptr;
};
