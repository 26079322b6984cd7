/*
 * Holds an operation and its count as plain data; the setters store whatever they are given, so
 * the caller keeps the operation within 0 to 2.
 */
#pragma once

// One metered total: the operation (0 protect, 1 unprotect, 2 reprotect)
// and its running count.
class CMeteringValue
{
public:
    // A default object reads as protect with a count of 0.
    CMeteringValue() = default;
    CMeteringValue(int operation, long long count) : m_i4Operation(operation), m_i8Count(count) {}
    CMeteringValue(const CMeteringValue& other) = default;
    CMeteringValue& operator=(const CMeteringValue& other) = default;
    virtual ~CMeteringValue() = default;

    int GetOperation() const { return m_i4Operation; }
    void SetOperation(const int& operation) { m_i4Operation = operation; }
    long long GetCounterValue() const { return m_i8Count; }
    void SetCounterValue(long long count) { m_i8Count = count; }

private:
    int m_i4Operation = 0;
    long long m_i8Count = 0;
};
