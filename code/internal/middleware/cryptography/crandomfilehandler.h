#pragma once

#include "cbytebuffer.h"
#include "chsmconfiguration.h"
#include "crandomhandler.h"
#include "pstring.h"

// The random pool for codebook shuffles: a random BLOB file decrypted once
// in the HSM and handed out as a ring of bytes, so that nodes with the same
// file and key shuffle alike. Used by one thread at a time.
class CRandomFileHandler : public CRandomHandler
{
public:
    CRandomFileHandler() = default;
    CRandomFileHandler(const CRandomFileHandler&) = delete;
    CRandomFileHandler& operator=(const CRandomFileHandler&) = delete;
    ~CRandomFileHandler() override;

    // -46 before a successful Initialize; else back to the pool's start and 1.
    int Begin() override;
    // The next count pool bytes, wrapping after the last. 1; -1 for a null
    // buffer or a count of 0; -46 not initialised; -26 more than the pool.
    int NextBytes(unsigned char* buffer, unsigned int count) override;
    // Back to the start; 1.
    int End() override;

    // Loads the BLOB file and decrypts it in the HSM (GetBLOB). 1 or the
    // failing code, which is also logged.
    virtual int Initialize(const CHsmConfiguration& configuration, const PString& path);
    int GetBLOB(const CHsmConfiguration& configuration, const PString& path);

private:
    CByteBuffer m_clPool;
    unsigned char m_ui1Initialised = 0;
    unsigned int m_ui4Position = 0;
};
