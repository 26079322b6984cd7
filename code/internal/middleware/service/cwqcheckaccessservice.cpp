/*
 * Asks the provider whether a user may access a data element and turns the verdict into an answer.
 * Execute gives the shared request steps a callback that leads to CheckAccess, which runs the
 * check on the operations of a borrowed handler.
 */
#include "cwqcheckaccessservice.h"

#include <new>

#include "wqservicesteps.h"

CServiceHandler* CWQCheckAccessService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQCheckAccessService(manager);
}

int CWQCheckAccessService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    // The callback receives only the typed messages and the error, so the client address is
    // captured from the frame's request.
    return wqservice::Execute<CWQCheckAccessReq, CWQCheckAccessRsp>(
        *this, request, response, "Processing wq check access",
        [&](CWQCheckAccessReq& in, CWQCheckAccessRsp& out, CError& error) { return CheckAccess(in, out, error, client); });
}

int CWQCheckAccessService::CheckAccess(CWQCheckAccessReq& request, CWQCheckAccessRsp& response, CError& error,
                                       const PString& clientAddress)
{
    return wqservice::WithOperations(
        *this, error,
        [&](CZavOperations& ops, const CZavHandlerLoan& loan) -> int
        {
            // Both names are held in locals so that the pointers passed below stay valid during
            // the call.
            const PString dataElement = request.GetDataElementName();
            const PString user = request.GetUserName();
            stZAV_ACTION_RESULT action = {};
            const int result = ops.CheckAccess(request.GetAccessType(), dataElement.c_str(), dataElement.length(),
                                               user.c_str(), user.length(),
                                               static_cast<unsigned int>(request.GetVendor()), action,
                                               clientAddress.c_str(), clientAddress.length());
            // Filled before the outcome is judged, so these fields are set for a refusal too.
            response.SetCodeType(action.m_ui4Severity);
            response.SetReturnCode(action.m_ui4LogReturnCode);
            response.SetAccessType(request.GetAccessType());
            // A call can succeed and still refuse: a successful result with severity 2 ends as
            // RC_FAILED, while one with severity 1 passes.
            if (result != RC_SUCCESS || action.m_ui4Severity == 2)
            {
                wqservice::OperationFailed(loan, error, "Check Access operation failed: ");
                // Unlike the protect family, the severity travels as the return code.
                error.SetReturnCode(static_cast<int>(action.m_ui4Severity));
                return RC_FAILED;
            }
            return RC_SUCCESS;
        });
}
