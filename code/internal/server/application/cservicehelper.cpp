/*
 * Gives daemon code access to the application's settings, version, audit log and services without
 * handing it an application pointer. Methods that need the application look it up anew on each
 * call through one local function, and the audit calls go on from there to the log handler.
 * Nothing is kept between calls, so a call made before the application exists simply fails or
 * falls back to a default. Running a service is a separate path: the request is packed, served in
 * the calling thread and the answer unpacked into the caller's response.
 */
#include "cservicehelper.h"

#include "cactionevent.h"
#include "capplicationipc.h"
#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "cbasemessage.h"
#include "cconfigfile.h"
#include "cindatavalidation.h"
#include "clogapphandler.h"
#include "creturncode.h"
#include "cservicemanager.h"
#include "psystem.h"

namespace
{

// Folds a failed lookup and a null object into RC_FAILED, so a caller that sees RC_SUCCESS may
// dereference the pointer without a test of its own.
int application(CBaseApplication** out)
{
    const int rc = CBaseApplication::GetApplicationObject(out);
    return rc == RC_SUCCESS && *out != nullptr ? RC_SUCCESS : RC_FAILED;
}

// The application log handler (handler 4), or the lookup's failure.
int logAppHandler(CLogAppHandler*& handler)
{
    handler = nullptr;
    CBaseApplication* app = nullptr;
    int rc = application(&app);
    if (rc != RC_SUCCESS)
        return rc;
    CBaseHandler* found = nullptr;
    rc = app->GetHandler(4, &found);
    if (rc != RC_SUCCESS)
        return rc;
    // The cast turns both a null handler and one of another type into RC_FAILED, so callers never
    // get a pointer of the wrong class.
    handler = dynamic_cast<CLogAppHandler*>(found);
    return handler != nullptr ? RC_SUCCESS : RC_FAILED;
}

// Hands rc back unchanged, so it can wrap a return expression; only a failure writes the warning.
int logged(int rc, const char* text)
{
    if (rc != RC_SUCCESS)
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString(text));
    return rc;
}

// Linux is platform 1 of the semaphore table.
const int kThisPlatform = 1;

} // namespace

// Answers 0 for every unusable entry, which is also a valid id, so the caller cannot tell the two
// apart. "12" gives 12, "-1" stops at the digit check and "256" at the range check.
int CServiceHelper::GetCommunicationId(const CConfigFile& config)
{
    PString text;
    if (config.GetValue(PString("application"), PString("communicationid"), text) != RC_SUCCESS)
    {
        return 0;
    }
    // Ten characters are enough for the largest 32-bit number, 4294967295; longer text is turned
    // away before it is converted.
    if (text.size() == 0 || text.size() > 10)
    {
        return 0;
    }
    // Signs, blanks and letters are refused here, so the conversion below only sees plain digits.
    for (unsigned int i = 0; i < text.size(); ++i)
    {
        if (text.c_str()[i] < '0' || text.c_str()[i] > '9')
        {
            return 0;
        }
    }
    unsigned int value = 0;
    if (text.ToInt(value) != RC_SUCCESS || value > 255)
    {
        return 0;
    }
    // The shared validation has the last word, even on a number already inside 0 to 255.
    const CInDataValidation validation;
    return validation.ValidateCommunicationID(static_cast<int>(value)) == 1 ? static_cast<int>(value) : 0;
}

int CServiceHelper::GetCommunicationId() const
{
    CBaseApplication* app = nullptr;
    if (application(&app) != RC_SUCCESS)
    {
        return 0;
    }
    return GetCommunicationId(*app->GetConfigFile());
}

// The key is the base plus the id: id 5 gives 781728 + 5 = 781733. If the id cannot be read it
// counts as 0, so the caller gets the bare base key and still RC_SUCCESS.
int CServiceHelper::GetZavCommunicationId(int& key) const
{
    key = GetCommunicationId() + kPolicyKeyBase;
    return RC_SUCCESS;
}

int CServiceHelper::GetZavLogCommunicationId(int& key) const
{
    key = GetCommunicationId() + kLogKeyBase;
    return RC_SUCCESS;
}

// With ids up to 255 these keys end at 703396 + 255 = 703651, below the counter keys that start at
// 703696. A base moved closer than 256 to another would let two nodes' keys collide.
int CServiceHelper::GetZavPolicyInfoCommunicationId(int& key) const
{
    key = GetCommunicationId() + kPolicyInfoKeyBase;
    return RC_SUCCESS;
}

int CServiceHelper::GetZavCounterCommunicationId(int& key) const
{
    key = GetCommunicationId() + kCounterKeyBase;
    return RC_SUCCESS;
}

// The unit count limits how many readers can hold the share together, as each takes one unit. An
// unlisted platform gets 1, which lets in a single holder at a time.
int CServiceHelper::GetSemaphoreResources(int platform, int& units)
{
    units = platform == 1 ? 4000 : platform == 2 ? 100 : 1;
    return RC_SUCCESS;
}

int CServiceHelper::GetSemaphoreResources(int& units) const
{
    return GetSemaphoreResources(kThisPlatform, units);
}

// Without an application the answer is 0660, read and write for owner and group only.
unsigned short CServiceHelper::GetShmAccessPermissions() const
{
    CBaseApplication* app = nullptr;
    if (application(&app) != RC_SUCCESS)
    {
        return 0660;
    }
    return static_cast<unsigned short>(CApplicationIpc::GetSharePermission(*app->GetConfigFile()));
}

// The result -1 stands for a missing application, a missing or empty name and a group the system
// does not know.
long long CServiceHelper::GetShmGIDFromGroupName() const
{
    PString name;
    if (GetValue(PString("sharedmemory"), PString("groupname"), name) != RC_SUCCESS || name.size() == 0)
    {
        return -1;
    }
    CBaseLogger::GetInstance()->Log(eLogLevelTag::CONFIG, PString("Shared memory GroupName: ") + name);
    long long gid = -1;
    stP_RETURNINFO info = {};
    if (P_getGroupIdFromName(name.c_str(), &gid, &info) != RC_SUCCESS)
    {
        return -1;
    }
    return gid;
}

int CServiceHelper::GetValue(const PString& section, const PString& key, PString& value) const
{
    CBaseApplication* app = nullptr;
    const int rc = application(&app);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return app->GetConfigFile()->GetValue(section, key, value);
}

// Asks the application object by name, whereas the overload with a section reads the configuration
// file.
int CServiceHelper::GetValue(const PString& key, PString& value)
{
    CBaseApplication* app = nullptr;
    const int rc = application(&app);
    return rc == RC_SUCCESS ? app->GetValue(key, value) : rc;
}

int CServiceHelper::SetValue(const PString& key, const PString& value)
{
    CBaseApplication* app = nullptr;
    const int rc = application(&app);
    return rc == RC_SUCCESS ? app->SetValue(key, value) : rc;
}

int CServiceHelper::VersionFromText(const PString& versionNumber, int& version)
{
    PString digits;
    for (unsigned int i = 0; i < versionNumber.size() && digits.size() < 3; ++i)
    {
        const char c = versionNumber.c_str()[i];
        if (c != '.')
        {
            digits = digits + PString(c);
        }
    }
    int value = 0;
    if (digits.ToInt(value) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    version = value;
    return RC_SUCCESS;
}

// The error is filled only when the application lookup fails; a version text that does not convert
// gives RC_FAILED with the error untouched.
int CServiceHelper::GetServerVersion(int& version, CError& error)
{
    CBaseApplication* app = nullptr;
    const int rc = application(&app);
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eService, PString("Get application failed!"));
        return rc;
    }
    return VersionFromText(app->GetVersionNumber(), version);
}

int CServiceHelper::SavePolicyLog(unsigned int code, const PString& policy, const PString& user,
                                  const PString& description, const PString& userIp)
{
    CLogAppHandler* handler = nullptr;
    const int rc = logAppHandler(handler);
    if (rc != RC_SUCCESS)
        return logged(rc, "Failed to get application log handler!\n");
    return logged(handler->SavePolicyLog(code, policy, user, description, userIp), "Failed to save log!\n");
}

int CServiceHelper::SaveLog(unsigned int operation, unsigned int code, const PString& dataElement,
                            const PString& user, const PString& description, const PString& productId)
{
    CLogAppHandler* handler = nullptr;
    const int rc = logAppHandler(handler);
    if (rc != RC_SUCCESS)
        return logged(rc, "Failed to get application log handler!\n");
    return logged(handler->SaveLog(operation, code, dataElement, user, description, productId),
                  "Failed to save log!\n");
}

// Unlike the two save methods, this logs no warning on failure; the code is the only sign.
int CServiceHelper::AddEvents(const std::deque<CLogEvent>& events)
{
    CLogAppHandler* handler = nullptr;
    const int rc = logAppHandler(handler);
    if (rc != RC_SUCCESS)
        return rc;
    return handler->AddEvents(events);
}

int CServiceHelper::AddDeployLog(eLogLevelTag level, const PString& text)
{
    CBaseApplication* app = nullptr;
    const int rc = application(&app);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The event call reports nothing back, so RC_SUCCESS means the entry was posted, not that it
    // was stored.
    app->OnActionEvent(CActionEvent(CActionEvent::eDeploymentLog, text, static_cast<int>(level)));
    return RC_SUCCESS;
}

int CServiceHelper::ExcuteService(CServiceManager* manager, CBaseMessage& request, CBaseMessage& response)
{
    if (manager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CBaseLogger* logger = CBaseLogger::GetInstance();
    // No handler source: the service manager sees an in-process request.
    CRequest packed;
    packed.SetHeader(request.GetHeader());
    int rc = request.Pack(packed);
    if (rc != RC_SUCCESS)
    {
        logger->Log(eLogLevelTag::WARNING, PString("Failed to pack request"), rc);
        return rc;
    }
    // Set again after packing, so the request carries the message's own header whatever Pack left
    // there.
    packed.SetHeader(request.GetHeader());
    logger->Log(eLogLevelTag::ALL, PString("Request packed"));
    CResponse answer;
    CHeader header = request.GetHeader();
    // The answer carries the request's header with the next message id: a request 4306 is answered
    // as 4307.
    header.SetMessageId(header.GetMessageId() + 1);
    answer.SetHeader(header);
    rc = manager->OnServiceRequest(packed, answer);
    if (rc != RC_SUCCESS)
    {
        logger->Log(eLogLevelTag::WARNING, PString("Failed to execute request"), rc);
        return rc;
    }
    CError error;
    rc = response.Unpack(answer, error);
    if (rc != RC_SUCCESS)
    {
        logger->Log(eLogLevelTag::WARNING, PString("Failed to unpack response"), rc);
        return rc;
    }
    // A service that failed still counts as a completed call: its error goes into the response and
    // the method returns RC_SUCCESS.
    if (response.GetStatus() != eMessageStatusSuccess)
    {
        response.SetError(error);
    }
    logger->Log(eLogLevelTag::ALL, PString("Response unpacked"));
    return RC_SUCCESS;
}
