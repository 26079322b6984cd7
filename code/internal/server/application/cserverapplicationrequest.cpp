// Service requests: the open, internal and session checks before a service runs.

#include "cserverapplication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "cbasemessage.h"
#include "ccommunicationhandler.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "cservicemanager.h"
#include "cunsupportedmsg.h"

namespace
{

// Ids any client may send without a session.
bool IsOpenRequest(unsigned int id)
{
    // 6012 is also in the internal list; being here, it needs no session on other listeners
    // either.
    return id == 1000 || id == 1004 || id == 3308 || id == 6012;
}

// Ids that local programs send on a loopback listener.
bool IsInternalId(unsigned int id)
{
    // The id alone grants nothing: IsInternalRequest also checks which listener the request came
    // in on.
    switch (id)
    {
    case 2302:
    case 2304:
    case 2306:
    case 3302:
    case 3548:
    case 6008:
    case 6012:
    case 6014:
        return true;
    default:
        return false;
    }
}

} // namespace

int CServerApplication::HandleRequest(const CRequest& request, CResponse& response, CServiceManager* serviceManager,
                                      CSecurityManager* securityManager)
{
    const int rc = CBaseApplication::OnServiceRequest(request, response);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (securityManager != nullptr)
    {
        return AuthorizeAndExecuteRequest(request, response, serviceManager, securityManager);
    }
    return serviceManager != nullptr ? serviceManager->OnServiceRequest(request, response) : RC_INVALID_PARAMETER;
}

bool CServerApplication::IsInternalRequest(const CRequest& request)
{
    if (!IsInternalId(request.GetHeader().GetMessageId()))
    {
        return false;
    }
    // The cast gives null for a missing source or another kind of handler, and such a request is
    // not internal.
    const CCommunicationHandler* connection = dynamic_cast<const CCommunicationHandler*>(request.GetHandlerSource());
    return connection != nullptr && connection->GetSession().GetBindHost() == PString("127.0.0.1");
}

int CServerApplication::AuthorizeAndExecuteRequest(const CRequest& request, CResponse& response,
                                                   CServiceManager* serviceManager, CSecurityManager* securityManager)
{
    if (serviceManager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (securityManager == nullptr)
    {
        return RC_SUCCESS;
    }
    const unsigned int id = request.GetHeader().GetMessageId();
    // These requests skip both AuthorizeRequest and FinishedRequest, so they leave the session's
    // in-use mark alone.
    if (IsInternalRequest(request) || IsOpenRequest(id))
    {
        return serviceManager->OnServiceRequest(request, response);
    }
    const CByteBuffer sessionId = request.GetHeader().GetSessionId();
    const int authorized = securityManager->AuthorizeRequest(sessionId, request);
    if (authorized == RC_SUCCESS)
    {
        // The result is held back so that the session is released whether the service succeeded or
        // failed.
        const int rc = serviceManager->OnServiceRequest(request, response);
        // Only an authorised request marked the session as in use; releasing
        // after a refusal would unmark another request of the same session.
        securityManager->FinishedRequest(sessionId);
        return rc;
    }
    // The refusal reuses the request's header with the answer id, so a refused 3000 is answered as
    // 3001, while the message itself is built with the requested id.
    CHeader header = request.GetHeader();
    header.SetMessageId(id + 1);
    response.SetHeader(header);
    response.SetContent(CByteBuffer());
    CUnsupportedMsg answer(id);
    CError error;
    if (authorized == RC_ACCESS_DENIED)
    {
        error.SetMessage(CError::ePermissionDenied, "Permission denied!");
    }
    else
    {
        error.SetMessage(CError::eNotAuthorized, "Not authorized!");
    }
    answer.SetError(error);
    // A refusal that packs well returns success: the caller finds it in the answer's error, not in
    // the return code.
    return answer.Pack(response);
}

int CServerApplication::CallService(CBaseMessage& request, CBaseMessage& response, CError& error)
{
    CRequest frame;
    int rc = request.Pack(frame);
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eMessageEncode, "Failed to pack message");
        error.SetReturnCode(rc);
        return rc;
    }
    // Done after Pack, which fills the frame. The id comes from the connection the calling thread
    // serves, so the call runs with that login's roles and not with rights of its own.
    CHeader header = frame.GetHeader();
    header.SetSessionId(Session().m_clSessionId);
    frame.SetHeader(header);
    CResponse answer;
    rc = OnServiceRequest(frame, answer);
    // Catches only calls that could not be served. A refusal packed by AuthorizeAndExecuteRequest
    // counts as served and goes on to Unpack with the error object.
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eService, "Service Call Failed");
        error.SetReturnCode(rc);
        return rc;
    }
    return response.Unpack(answer, error);
}
