/*
 * Answers a server information request: it unpacks the request, asks the system for the platform
 * name, fills in version and share sizes, and packs the answer. Both failures on the way become
 * error answers and still go through the one packing step at the end. The version is static,
 * shared by all instances, because a new service object is made for each request.
 */
#include "cgetserverinfoservice.h"

#include <new>

#include "cbaselogger.h"
#include "cgetserverinforeq.h"
#include "cgetserverinforsp.h"
#include "creturncode.h"
#include "cserverinfomdc.h"
#include "psystem.h"

PString CGetServerInfoService::m_tsVersion;

CServiceHandler* CGetServerInfoService::Create(CServiceManager* manager)
{
    // Gives null when memory runs out; CServiceManager::GetHandler then answers with its
    // unsupported service.
    return new (std::nothrow) CGetServerInfoService(manager);
}

int CGetServerInfoService::Execute(const CRequest& request, CResponse& response)
{
    CGetServerInfoReq in;
    CGetServerInfoRsp out;
    CError error;
    const int unpacked = in.Unpack(request, error);
    if (unpacked != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Unpack message failed!"), unpacked);
        out.SetError(error);
    }
    else
    {
        char platform[64] = {};
        // Tells the call how large the buffer is, 64 bytes.
        unsigned int size = sizeof(platform);
        stP_RETURNINFO info = {};
        if (P_getPlatformName(platform, &size, &info) == RC_SUCCESS)
        {
            CServerInfoMdc server;
            server.SetServerVersion(m_tsVersion);
            server.SetPlatform(PString(platform));
            server.SetTokenShmSize(m_i4TokenShmSize);
            server.SetPolicyShmSize(m_i4PolicyShmSize);
            out.SetServerInfo(server);
            out.SetStatus(eMessageStatusSuccess);
        }
        else
        {
            CError failed;
            failed.SetMessage(CError::eService, PString("Service execute failed!"));
            out.SetError(failed);
        }
    }
    // A success here can still carry an error answer, so the result says only whether there is
    // something to send.
    const int packed = out.Pack(response);
    if (packed != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Pack message failed!"), packed);
    }
    return packed;
}
