/*
 * Looks up the id of the key a data element currently uses. Execute lets the shared steps call
 * GetCurrentKeyId, which asks the operations of a borrowed handler and fills the response or the
 * error.
 */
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
    return wqservice::WithOperations(
        *this, error,
        [&](CZavOperations& ops, const CZavHandlerLoan& loan) -> int
        {
            unsigned int keyId = 0;
            const int result = ops.GetCurrentKeyId(request.GetDataElement(), keyId);
            // Set before the check, so the response holds the provider's code on failure as well.
            response.SetReturnCode(result);
            if (result != RC_SUCCESS)
            {
                return wqservice::OperationFailed(loan, error, "Get current key id failed: ");
            }
            // Reached only on success, so the 0 that keyId starts with is not stored as a key id
            // after a failed lookup.
            response.SetKeyId(keyId);
            return RC_SUCCESS;
        });
}
