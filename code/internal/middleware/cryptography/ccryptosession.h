#pragma once

#include "cbytebuffer.h"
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
    // Fills the buffer's whole capacity with random bytes. The count becomes
    // the capacity even when the draw fails: test the result.
    int GenerateRandomBytes(CByteBuffer& buffer);

private:
    stCptSsnNode* m_pHandle;
};
