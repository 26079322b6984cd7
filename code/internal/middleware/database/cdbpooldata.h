#pragma once

#include "cconnection.h"
#include "ctime.h"

// One idle connection of a pool and the time it was given back. Neither
// copying nor destruction touches the module connection.
class CDBPoolData
{
public:
    CDBPoolData() = default;
    CDBPoolData(const CDBPoolData& other) = default;
    CDBPoolData& operator=(const CDBPoolData& other) = default;
    virtual ~CDBPoolData();

    // Copies the connection and stamps the current time. 1.
    int SetPoolData(const CConnection& connection);
    int GetPoolData(CConnection& connection) const;
    int GetAccessTime(CTime& time) const;

private:
    CConnection m_clConnection;
    CTime m_clAccessTime;
};
