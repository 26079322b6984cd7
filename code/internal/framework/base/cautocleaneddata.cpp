/*
 * Holds the last-use stamp and expiry flag by which an auto-cleaned map's sweep decides whether an
 * idle entry goes.
 */
#include "cautocleaneddata.h"

#include "creturncode.h"

CAutoCleanedData::CAutoCleanedData() : m_i4SubjectToExpiry(1) {}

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
    m_clLastUse.SetSystemTime();
}
