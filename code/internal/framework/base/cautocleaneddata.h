#pragma once

#include "ctime.h"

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
    const CTime& GetLastUse() const { return m_clLastUse; }

private:
    friend class CAutoCleanedMap;
    void Stamp();

    CTime m_clLastUse;
    int m_i4SubjectToExpiry;
};
