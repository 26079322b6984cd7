#pragma once

#include "cbytebuffer.h"
#include "scr.h"

// Persistent scrambling of a byte buffer with one of the library's methods
// (200 to 205, 230 to 235; credentials files use 201). Results are the
// library's: -203 an input outside 1 to 10,000 bytes, -1 (scrambling) or
// -202 (unscrambling) an unknown method, -202 an input that is not a
// scrambled record.
class CPersistentScramble
{
public:
    explicit CPersistentScramble(eScrambleMethod method);
    CPersistentScramble(const CPersistentScramble& other) = default;
    CPersistentScramble& operator=(const CPersistentScramble& other) = default;
    virtual ~CPersistentScramble() = default;

    int GetMethod(eScrambleMethod& method) const;
    // out grows to the record's length when it is smaller; on 1 its count is
    // the record's length.
    int Scramble(const CByteBuffer& in, CByteBuffer& out) const;
    // out grows to hold the data part when it is smaller; on 1 its count is
    // the plain length.
    int UnScramble(const CByteBuffer& in, CByteBuffer& out) const;

private:
    eScrambleMethod m_eMethod;
};
