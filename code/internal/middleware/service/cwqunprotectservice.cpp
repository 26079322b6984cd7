#include "cwqunprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

namespace
{
// Twice the input plus room for the provider's header, two bytes spare.
unsigned int OutputOffered(unsigned int inputLength)
{
    return 2 * inputLength + 1024;
}
} // namespace

CServiceHandler* CWQUnProtectService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQUnProtectService(manager);
}

int CWQUnProtectService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    return wqservice::Execute<CWQUnProtectReq, CWQUnProtectRsp>(
        *this, request, response, "Processing unprotection",
        [&](CWQUnProtectReq& in, CWQUnProtectRsp& out, CError& error) { return DecryptData(in, out, error, client); });
}

int CWQUnProtectService::DecryptData(CWQUnProtectReq& request, CWQUnProtectRsp& response, CError& error,
                                   const PString& clientAddress)
{
    wqservice::stValueInput in;
    in.From(request);
    const unsigned int offered = OutputOffered(in.m_data.Length());
    return wqservice::RunOperation(
        *this, offered + 2, offered, offered + 2, response, error, "Decrypt operation failed: ",
        [&](CZavOperations& ops, unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
            stZAV_ACTION_RESULT* action)
        {
            return ops.UnProtect(
                static_cast<unsigned int>(request.GetFirstCall()),
                static_cast<unsigned int>(request.GetFunctionType()),
                static_cast<unsigned int>(request.GetDataType()), request.GetUserNameText(),
                static_cast<unsigned int>(request.GetSecurityCordinateID()),
                static_cast<unsigned int>(request.GetVendor()), request.GetDataElementNameText(),
                in.m_iv.Data(), in.m_iv.Length(), in.m_tweak.Data(), in.m_tweak.Length(), in.m_encoding.Get(),
                in.m_data.Pointer(), in.m_data.Length(),
                static_cast<unsigned int>(request.GetNullIndicator()), output, outputLength, outputNull,
                action, clientAddress.c_str(), clientAddress.length());
        });
}
