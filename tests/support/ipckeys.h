#pragma once

#include <unistd.h>

// System V keys private to one test process, so parallel test runs never
// meet each other's objects.
inline unsigned int TestIpcKey(unsigned int n)
{
    return 0x5A000000u | ((static_cast<unsigned int>(getpid()) & 0xFFFFu) << 8) | (n & 0xFFu);
}
