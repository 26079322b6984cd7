/*
 * Finds the key id belonging to a protected value by asking a lent provider handler. Execute
 * passes the typed request to GetKeyIdFromData, whose result decides between a filled response and
 * an error.
 */
#include "cwqgetkeyidservice.h"

#include <cstring>
#include <new>

#include "wqservicesteps.h"

CServiceHandler* CWQGetKeyIdService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQGetKeyIdService(manager);
}

int CWQGetKeyIdService::Execute(const CRequest& request, CResponse& response)
{
    return wqservice::Execute<CWQGetKeyIdReq, CWQGetKeyIdRsp>(
        *this, request, response, "Processing Get Key Id Service",
        [&](CWQGetKeyIdReq& in, CWQGetKeyIdRsp& out, CError& error) { return GetKeyIdFromData(in, out, error); });
}

int CWQGetKeyIdService::GetKeyIdFromData(CWQGetKeyIdReq& request, CWQGetKeyIdRsp& response, CError& error)
{
    return wqservice::WithOperations(
        *this, error,
        [&](CZavOperations& ops, const CZavHandlerLoan& loan) -> int
        {
            unsigned int keyId = 0;
            stP_RETURNINFO info;
            // Zeroed so that ExtractKeyId does not receive indeterminate fields.
            std::memset(&info, 0, sizeof(info));
            const int result = ops.ExtractKeyId(request.GetDataElement(), request.GetData(), keyId, &info);
            // Set before the check, so the response object holds the provider's code on failure
            // too; the key id is set on success only.
            response.SetReturnCode(result);
            if (result != RC_SUCCESS)
            {
                return wqservice::OperationFailed(loan, error, "Get key id from data failed: ");
            }
            response.SetKeyId(keyId);
            return RC_SUCCESS;
        });
}
