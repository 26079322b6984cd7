#pragma once

#include <ctime>

// Base of the entries of a CAutoCleanedMap: the time of last use, which the
// map stamps whenever it stores or hands out the entry, and whether the
// map's sweep may expire the entry.
class CAutoCleanedData
{
public:
    CAutoCleanedData();
    CAutoCleanedData(const CAutoCleanedData&) = default;
    CAutoCleanedData& operator=(const CAutoCleanedData&) = default;
    virtual ~CAutoCleanedData();

    // Subject to expiry again (the default). 1.
    int SetDelete();
    // Exempt from expiry: the entry stays however long it is idle. 1.
    int SetNoDelete();

    bool IsSubjectToExpiry() const { return m_i4SubjectToExpiry != 0; }
    // Seconds since the epoch.
    long long GetLastUse() const { return m_tLastUse; }

private:
    friend class CAutoCleanedMap;
    void Stamp();

    long long m_tLastUse;
    int m_i4SubjectToExpiry;
};
