/*
 * Holds a connection together with the system time at which it was handed in, from which the pool
 * works out how long it has been idle.
 */
#include "cdbpooldata.h"

#include "creturncode.h"

CDBPoolData::~CDBPoolData()
{
    m_clConnection = CConnection();
}

int CDBPoolData::SetPoolData(const CConnection& connection)
{
    m_clConnection = connection;
    m_clAccessTime.SetSystemTime();
    return RC_SUCCESS;
}

int CDBPoolData::GetPoolData(CConnection& connection) const
{
    connection = m_clConnection;
    return RC_SUCCESS;
}

int CDBPoolData::GetAccessTime(CTime& time) const
{
    time = m_clAccessTime;
    return RC_SUCCESS;
}
