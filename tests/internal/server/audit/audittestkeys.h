#pragma once

#include "cbytebuffer.h"

// 32 distinct key bytes, a data key for cipher handlers.
inline CByteBuffer AuditKey32(unsigned char first = 1)
{
    CByteBuffer key(32u);
    for (unsigned char i = 0; i < 32; ++i)
    {
        key.Add(static_cast<unsigned char>(first + i));
    }
    return key;
}
