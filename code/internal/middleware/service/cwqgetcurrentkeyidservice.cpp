#include "cwqgetcurrentkeyidservice.h"

#include <new>

#include "wqservicesteps.h"

CServiceHandler* CWQGetCurrentKeyIdService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQGetCurrentKeyIdService(manager);
}

int CWQGetCurrentKeyIdService::Execute(const CRequest& request, CResponse& response)
{
    return wqservice::Execute<CWQGetCurrentKeyIdReq, CWQGetCurrentKeyIdRsp>(
        *this, request, response, "Processing Get Current Key Id Service",
        [&](CWQGetCurrentKeyIdReq& in, CWQGetCurrentKeyIdRsp& out, CError& error)
        { return GetCurrentKeyId(in, out, error); });
}

int CWQGetCurrentKeyIdService::GetCurrentKeyId(CWQGetCurrentKeyIdReq& request, CWQGetCurrentKeyIdRsp& response,
                                               CError& error)
{
    CZavHandlerLoan loan(*this);
    const int borrowed = loan.Borrow();
    if (borrowed != RC_SUCCESS)
    {
        return wqservice::NoHandler(error, borrowed);
    }
    unsigned int keyId = 0;
    const int result = loan.Operations()->GetCurrentKeyId(request.GetDataElement(), keyId);
    response.SetReturnCode(result);
    if (result != RC_SUCCESS)
    {
        const PString text = PString("Get current key id failed: ") + loan.LastMessage();
        error.SetMessage(CError::eService, text);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, text);
        return RC_FAILED;
    }
    response.SetKeyId(keyId);
    return RC_SUCCESS;
}
