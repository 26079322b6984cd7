#pragma once

#include "cbasemessage.h"
#include "cserverinfomdc.h"

// The server's information (3525) as one element "serverinfo". Only the
// text/xml body has a layout for it.
class CGetServerInfoRsp : public CBaseMessage
{
public:
    CGetServerInfoRsp();
    ~CGetServerInfoRsp() override = default;

    // 1 or the translator's failure.
    int Encode() override;
    // Without "serverinfo": the translator's code and error 600
    // "serverinfo". A container that does not decode (-18, error 600
    // "version") leaves the one held.
    int Decode(CError& error) override;

    void SetServerInfo(const CServerInfoMdc& info) { m_clServerInfo = info; }
    CServerInfoMdc GetServerInfo() const { return m_clServerInfo; }

private:
    CServerInfoMdc m_clServerInfo;
};
