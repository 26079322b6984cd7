#include "cautocleaneddata.h"

#include "creturncode.h"

CAutoCleanedData::CAutoCleanedData() : m_tLastUse(0), m_i4SubjectToExpiry(1)
{
    Stamp();
}

CAutoCleanedData::~CAutoCleanedData() = default;

int CAutoCleanedData::SetDelete()
{
    m_i4SubjectToExpiry = 1;
    return RC_SUCCESS;
}

int CAutoCleanedData::SetNoDelete()
{
    m_i4SubjectToExpiry = 0;
    return RC_SUCCESS;
}

void CAutoCleanedData::Stamp()
{
    m_tLastUse = static_cast<long long>(time(nullptr));
}
