#pragma once

#include "cbasehandler.h"

// Source of random pool bytes for codebook creation. Begin starts a pass,
// each NextBytes fills the buffer with the next length pool bytes (1 on
// success), End finishes; a negative result is a failure code.
class CRandomHandler : public CBaseHandler
{
public:
    CRandomHandler() = default;
    ~CRandomHandler() override;

    // Nothing to release here.
    int Terminate() override { return 1; }

    virtual int Begin() = 0;
    virtual int NextBytes(unsigned char* buffer, unsigned int length) = 0;
    virtual int End() = 0;
};
