/*
 * Looks up a policy's default data element through a lent provider handler and packs the answer.
 * Execute hands the typed request to ReadPolicyInfo, which maps the provider's result: a found
 * name, a policy without a default and an unknown policy all count as success, while other codes
 * become an error.
 */
#include "cwqgetdefaultdataelementservice.h"

#include <new>

#include "wqservicesteps.h"

CServiceHandler* CWQGetDefaultDataelementService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQGetDefaultDataelementService(manager);
}

int CWQGetDefaultDataelementService::Execute(const CRequest& request, CResponse& response)
{
    return wqservice::Execute<CWQGetDefaultDataelementReq, CWQGetDefaultDataelementRsp>(
        *this, request, response, "Processing Get Default Dataelement Service",
        [&](CWQGetDefaultDataelementReq& in, CWQGetDefaultDataelementRsp& out, CError& error)
        { return ReadPolicyInfo(in, out, error); });
}

int CWQGetDefaultDataelementService::ReadPolicyInfo(CWQGetDefaultDataelementReq& request,
                                                    CWQGetDefaultDataelementRsp& response, CError& error)
{
    return wqservice::WithOperations(
        *this, error,
        [&](CZavOperations& ops, const CZavHandlerLoan& loan) -> int
        {
            PString name;
            const int result = ops.GetDefaultDataElement(request.GetPolicyName(), name);
            response.SetCodeType(0);
            response.SetReturnCode(10);
            switch (result)
            {
            case RC_SUCCESS:
                // Only this case sets data. The length comes from the string itself, so no
                // terminating null is sent.
                response.SetData(CByteBuffer(reinterpret_cast<const unsigned char*>(name.c_str()), name.length()));
                return RC_SUCCESS;
            case RC_NOT_DEFINED:
                return RC_SUCCESS;
            case RC_NOT_FOUND:
                // Code type 1 tells an unknown policy from one without a default, which keeps 0;
                // both go out without data.
                response.SetCodeType(1);
                return RC_SUCCESS;
            default:
                wqservice::OperationFailed(loan, error, "Get default data element failed: ");
                // Set after OperationFailed, so 2 is the code that remains in the error.
                error.SetReturnCode(2);
                return result;
            }
        });
}
