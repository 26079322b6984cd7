#pragma once

// Deterministic pseudo-random numbers for generated test inputs, so that a
// failing case replays the same way on every machine.
class CZavTestRandom
{
public:
    explicit CZavTestRandom(unsigned int seed) : m_state(seed) {}

    // 15 bits of the next state of a linear congruential generator.
    unsigned int Next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return (m_state >> 16) & 0x7FFF;
    }

private:
    unsigned int m_state;
};
