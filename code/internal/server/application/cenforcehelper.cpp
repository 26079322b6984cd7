/*
 * Obtains a session id by exchanging one list request with a remote listener, and reads that
 * listener's settings from the application's configuration. The request path turns the textual
 * port into a number, opens a connection, sends, copies the session id out and releases the
 * connection on each path. The two methods share no state.
 */
#include "cenforcehelper.h"

#include "cbaseapplication.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "cgetlistreq.h"
#include "cgetlistrsp.h"
#include "creturncode.h"

namespace
{
const char* const kAuthenticationTag = "authentication";
constexpr unsigned int kAuthenticationRequestId = 1004;

// Port of a decimal text; 0 for anything that is not one of 1..65535.
unsigned int PortOf(const PString& text)
{
    // Five digits at most keep the sum below far from overflow: "99999" gives 99999 and is turned
    // into 0 by the range check at the end.
    if (text.size() == 0 || text.size() > 5)
    {
        return 0;
    }
    unsigned int port = 0;
    for (unsigned int i = 0; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return 0;
        }
        port = port * 10 + static_cast<unsigned int>(text[i] - '0');
    }
    return port <= 65535 ? port : 0;
}
} // namespace

int CEnforceHelper::SendAuthenticationRequest(const PString& host, const PString& port, const PString& dataStoreName,
                                              const PString& oid, CByteBuffer& sessionId, CError& error)
{
    CGetListReq request(kAuthenticationTag);
    // Values stay bound parameters; they never become part of the condition.
    request.SetWhereCondition("SD_DATASTORENAME=? AND SD_OID=?");
    // The values are added in the order of the question marks: data store name first, then OID.
    request.AddWhereValue(dataStoreName);
    request.AddWhereValue(oid);
    // The header is changed in a local copy, so it has to be set back for the message id to reach
    // the request.
    CHeader header = request.GetHeader();
    header.SetMessageId(kAuthenticationRequestId);
    request.SetHeader(header);
    CGetListRsp answer(kAuthenticationTag);

    CCommunicationHandler* connection = nullptr;
    int rc = CCommunicationHelper::CreateConnection(host, PortOf(port), 1, &connection, error);
    if (rc != RC_SUCCESS)
    {
        // The pointer starts as null, so this delete is harmless when no connection object was
        // made.
        delete connection;
        return rc;
    }
    rc = CCommunicationHelper::SendMessage(connection, request, answer, error);
    if (rc == RC_SUCCESS)
    {
        // Copied only after a successful exchange; on failure the caller's sessionId keeps its old
        // content.
        sessionId = answer.GetHeader().GetSessionId();
    }
    connection->Terminate();
    delete connection;
    return rc;
}

int CEnforceHelper::GePolicyManagmentConfig(PString& url, PString& listener, CError& error)
{
    CBaseApplication* application = nullptr;
    int rc = CBaseApplication::GetApplicationObject(&application);
    if (rc == RC_SUCCESS && application != nullptr)
    {
        rc = application->GetConfigFile()->GetValue("policymanagement", "url", url);
        if (rc == RC_SUCCESS)
        {
            // The result is dropped on purpose of the contract: url alone decides success,
            // listener is optional.
            application->GetConfigFile()->GetValue("policymanagement", "listener", listener);
            return RC_SUCCESS;
        }
    }
    else if (rc == RC_SUCCESS)
    {
        // A successful lookup that yields no object must not be returned as success, because url
        // was never read.
        rc = RC_FAILED;
    }
    error.SetMessage(CError::eService, "Error reading policymanagement configuration");
    error.SetReturnCode(rc);
    return rc;
}
