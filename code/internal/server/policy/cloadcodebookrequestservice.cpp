/*
 * Bridges the load-codebook message and the service that does the work. Execute unpacks the
 * request, finds the policy host through the application object, runs the load and packs either a
 * success status or the collected error.
 */
#include "cloadcodebookrequestservice.h"

#include <new>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "cerror.h"
#include "cloadcodebookreq.h"
#include "cloadcodebookrsp.h"
#include "cloadcodebookservice.h"
#include "cpolicyhost.h"
#include "creturncode.h"

CServiceHandler* CLoadCodebookRequestService::Create(CServiceManager* manager)
{
    // Yields null when memory runs out instead of throwing.
    return new (std::nothrow) CLoadCodebookRequestService(manager);
}

int CLoadCodebookRequestService::Execute(const CRequest& request, CResponse& response)
{
    CLoadCodebookReq in(4306);
    CLoadCodebookRsp out(4307);
    CError error;
    int rc = in.Unpack(request, error);
    if (rc == RC_SUCCESS)
    {
        CBaseApplication* application = nullptr;
        CBaseApplication::GetApplicationObject(&application);
        // The cast gives null when the application is missing or is not a policy host; the service
        // is then not run and the answer carries RC_NOT_INITIALIZED.
        CPolicyHost* host = dynamic_cast<CPolicyHost*>(application);
        CLoadCodebookService service(host);
        rc = host != nullptr ? service.Execute(in, out) : RC_NOT_INITIALIZED;
        if (rc != RC_SUCCESS)
        {
            const PString text = host != nullptr ? service.GetErrorText() : PString("No policy host");
            error.SetMessage(CError::eService, PString("Failed to load codebooks: ") + text);
            error.SetReturnCode(rc);
        }
    }
    if (rc == RC_SUCCESS)
        out.SetStatus(eMessageStatusSuccess);
    else
        out.SetError(error);
    // The result tells whether an answer was packed, not whether the load worked. A failed load
    // still returns success here, with the failure inside the response.
    const int packed = out.Pack(response);
    if (packed != RC_SUCCESS)
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Pack message failed!"), packed);
    return packed;
}
