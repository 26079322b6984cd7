#pragma once

#include "cpt.h"

class CCryptoProvider;

// Owns one session of a crypto provider. A session is used by one thread at
// a time. Results are the library's, passed through unchanged.
class CCryptoSession
{
public:
    CCryptoSession();
    CCryptoSession(const CCryptoSession&) = delete;
    CCryptoSession& operator=(const CCryptoSession&) = delete;
    virtual ~CCryptoSession();

    // -1 for a null provider.
    int Initialize(CCryptoProvider* provider);
    // Closes the session; the handle is forgotten whatever the library says.
    int EndSession();
    int GetHandle(stCptSsnNode*& handle) const;

private:
    stCptSsnNode* m_pHandle;
};
