#pragma once

// One open session of a key-management plug-in: the plug-in's opaque
// handle, null while no session is open. Used by one thread at a time.
class CKeySession
{
public:
    CKeySession() = default;
    CKeySession(const CKeySession& other) = default;
    CKeySession& operator=(const CKeySession& other) = default;
    virtual ~CKeySession() = default;

    void* GetHandle() const { return m_pvHandle; }
    // Where the plug-in stores the handle on open and clears it on close.
    void** GetHandleAddress() { return &m_pvHandle; }

private:
    void* m_pvHandle = nullptr;
};
