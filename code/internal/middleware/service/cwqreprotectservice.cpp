#include "cwqreprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

CServiceHandler* CWQReProtectService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQReProtectService(manager);
}

int CWQReProtectService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    return wqservice::Execute<CWQReencryptReq, CWQReencryptRsp>(
        *this, request, response, "Processing re-encryption",
        [&](CWQReencryptReq& in, CWQReencryptRsp& out, CError& error) { return ReencryptData(in, out, error, client); });
}

int CWQReProtectService::ReencryptData(CWQReencryptReq& request, CWQReencryptRsp& response, CError& error,
                                       const PString& clientAddress)
{
    wqservice::stValueInput in;
    in.From(request);
    wqservice::stBytes oldIv;
    wqservice::stBytes oldTweak;
    request.GetOldExternalIV(oldIv.m_clBuffer);
    request.GetOldExternalTweak(oldTweak.m_clBuffer);
    const unsigned int offered = 2 * in.m_data.Length() + 1024;
    // Reprotect knows only "first call or not".
    const unsigned int firstCall = request.GetFirstCall() != 0 ? 1 : 0;
    return wqservice::RunOperation(
        *this, offered + 2, offered, offered + 2, response, error, "Re-encrypt operation failed: ",
        [&](CZavOperations& ops, unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
            stZAV_ACTION_RESULT* action)
        {
            return ops.ReProtect(
                firstCall, static_cast<unsigned int>(request.GetFunctionType()),
                static_cast<unsigned int>(request.GetDataType()), request.GetUserNameText(),
                static_cast<unsigned int>(request.GetSecurityCordinateID()),
                static_cast<unsigned int>(request.GetVendor()), request.GetDataElementNameText(),
                request.GetOldDataElementNameText(), in.m_iv.Data(), in.m_iv.Length(), oldIv.Data(),
                oldIv.Length(), in.m_tweak.Data(), in.m_tweak.Length(), oldTweak.Data(), oldTweak.Length(),
                in.m_encoding.Get(), in.m_data.Pointer(), in.m_data.Length(),
                static_cast<unsigned int>(request.GetNullIndicator()), output, outputLength, outputNull,
                action, clientAddress.c_str(), clientAddress.length());
        });
}
