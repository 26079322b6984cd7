/*
 * Carries the common start-up of the process and the default hooks that a concrete application
 * overrides. Initialize runs its steps in a fixed order and stops at the first one whose result is
 * not RC_SUCCESS. The configuration has to be filled by the time ConfigureLogger reads it, so
 * InitializeApplication and OnPreInitialization are the last chance to do so. One mutex guards the
 * state mask and the identity texts, and observers are notified only after it is released.
 */
#include "cbaseapplication.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cbaselogger.h"
#include "cindatavalidation.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "cstringtokenizer.h"
#include "csysinfo.h"
#include "pfile.h"
#include "psocket.h"
#include "psystem.h"

// Set by the constructor, so the object built last is the one found here; a destructor clears it
// only if it still points to its own object.
CBaseApplication* g_pclBaseApplication = nullptr;

namespace
{

const char* const kNoticeLine = "Data protection node server. All rights reserved.";

int logFront(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    return CBaseLogger::GetInstance()->Log(level, text, code);
}

// The whole text must be a decimal number that fits an int.
bool parseDecimal(const PString& text, int& value)
{
    const char* s = text.c_str();
    if (text.size() == 0)
        return false;
    // strtol reports overflow through errno and never resets it, so an old ERANGE would make a
    // good number look bad.
    errno = 0;
    char* end = nullptr;
    const long v = strtol(s, &end, 10);
    // The end pointer must reach the end of the text, so "20MB" is refused after the 20. The int
    // limits matter where long is wider: 3000000000 fits a 64-bit long but is refused here.
    if (end != s + text.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

CBaseApplication::CBaseApplication(const PString& versionNumber, const PString& applicationName,
                                   const PString& serviceName)
    : m_sVersionNumber(versionNumber), m_sApplicationName(applicationName), m_sServiceName(serviceName),
      m_sNoticeLine(kNoticeLine), m_ui8ProcessId(static_cast<unsigned long long>(P_getpid())),
      m_ui4StateMask(0)
{
    // The mutex is created before the object is published, since whoever finds it through the
    // global pointer may lock it at once.
    m_clMutex.Create();
    g_pclBaseApplication = this;
}

CBaseApplication::~CBaseApplication()
{
    if (g_pclBaseApplication == this)
        g_pclBaseApplication = nullptr;
    m_clMutex.Destroy();
    P_closeSocketEnv();
    if (m_sServiceName.size() > 0 && m_sPidFilePath.size() > 0)
        P_unlink(m_sPidFilePath.c_str());
}

int CBaseApplication::GetApplicationObject(CBaseApplication** application)
{
    if (application == nullptr)
        return RC_INVALID_PARAMETER;
    *application = g_pclBaseApplication;
    return g_pclBaseApplication != nullptr ? RC_SUCCESS : RC_FAILED;
}

int CBaseApplication::Initialize(const PString& workingDirectory)
{
    // Read again because a fork after construction would have changed it; the pid file and the
    // start messages use this value.
    m_ui8ProcessId = static_cast<unsigned long long>(P_getpid());
    int rc = InitializeApplication();
    if (rc != RC_SUCCESS)
        return rc;
    rc = OnPreInitialization(workingDirectory);
    if (rc != RC_SUCCESS)
        return rc;
    rc = ConfigureLogger();
    if (rc != RC_SUCCESS)
        return rc;
    // The result is not tested because a missing pid file does not stop the start-up.
    WritePidFile();
    logFront(eLogLevelTag::INFO, PString("Starting ") + m_sApplicationName);
    logFront(eLogLevelTag::INFO, PString("Version: ") + m_sVersionNumber);

    rc = logHostIdentity();
    if (rc != RC_SUCCESS)
        return rc;

    rc = OnInitialization();
    if (rc == RC_SUCCESS)
        rc = OnPostInitialization();
    return rc;
}

// Settings go to the output logger behind the front, while messages go through the front itself.
// Bad or missing entries cost a warning at most and leave a default or the present setting in
// force.
int CBaseApplication::ConfigureLogger()
{
    CBaseLogger* front = CBaseLogger::GetInstance();
    CBaseLogger* out = front->GetLogger();
    if (out == nullptr)
        return RC_FAILED;

    const PString logging("logging");
    PString value;
    if (m_clConfigFile.GetValue(logging, PString("level"), value) == RC_SUCCESS)
    {
        // Starts from the present level, which stays in force when the text cannot be converted.
        eLogLevelTag level = out->GetLevel();
        if (CBaseLogger::StringToLogLevel(value, level) == RC_SUCCESS)
            out->SetLevel(level);
        else
            logFront(eLogLevelTag::WARNING, PString("Invalid level value: ") + value);
    }
    else
    {
        logFront(eLogLevelTag::WARNING, PString("No level specified in the logging section"));
    }
    // With logging off no file is opened, and the logger is not attached as an observer either.
    if (static_cast<int>(out->GetLevel()) <= static_cast<int>(eLogLevelTag::OFF))
        return RC_SUCCESS;

    unsigned int append = 1;
    if (m_clConfigFile.GetValue(logging, PString("append"), value) == RC_SUCCESS)
    {
        // Only all-upper and all-lower spellings count: "No" draws the warning and leaves append
        // at 1.
        if (value == PString("NO") || value == PString("no"))
            append = 0;
        else if (value != PString("YES") && value != PString("yes"))
            logFront(eLogLevelTag::WARNING, PString("Invalid append value: ") + value);
    }

    if (m_clConfigFile.GetValue(logging, PString("filename"), value) == RC_SUCCESS)
    {
        const int rc = out->SetFileName(value, append);
        if (rc == RC_SUCCESS)
        {
            PString version;
            GetVersionString(version);
            // The header is written only once the file is accepted, so that it goes to the new
            // file.
            out->WriteHeader(version);
        }
        else
        {
            // A log file that cannot be used does not stop the start-up.
            logFront(eLogLevelTag::WARNING, PString("Failed to log to file ") + value, rc);
        }
    }
    else
    {
        logFront(eLogLevelTag::WARNING, PString("No filename specified in the logging section"));
    }

    if (m_clConfigFile.GetValue(PString("diskspace"), PString("maxlogfilesize"), value) == RC_SUCCESS)
    {
        int megabytes = 0;
        const CInDataValidation validation;
        // Text that is no number or that the validation refuses falls back to 20, which gives
        // 20971520 bytes below. A missing entry leaves the logger's own limit alone.
        if (!parseDecimal(value, megabytes) || validation.ValidateMaxLogFileSize(megabytes) != 1)
            megabytes = 20;
        out->SetMaxFileSize(static_cast<unsigned int>(megabytes) * 1048576u);
    }

    // From here on the front logger is told of changes to the state mask.
    Attach(front);
    return RC_SUCCESS;
}

int CBaseApplication::WritePidFile()
{
    const PString pid(static_cast<long long>(m_ui8ProcessId));
    logFront(eLogLevelTag::INFO, PString("Application starting, pid=") + pid);
    // Without a service name no pid file is written, and the destructor has none to remove.
    if (m_sServiceName.size() == 0)
        return RC_SUCCESS;
    const PString name = m_sServiceName + PString(".pid");
    FILE* f = nullptr;
    if (P_openFile(&f, name.c_str(), "w+") != RC_SUCCESS)
    {
        P_closeFile(&f);
        return RC_SUCCESS;
    }
    P_fprintFile(f, "%s\n", pid.c_str());
    P_closeFile(&f);
    // 0644 lets the owner write the file and everyone else read it.
    P_setFileProperties(name.c_str(), 0644);
    // The destructor runs at process exit, when the current directory may differ.
    char cwd[4096];
    if (P_getCurrentDirectory(cwd, sizeof(cwd)) == RC_SUCCESS)
        m_sPidFilePath = PString(cwd) + PString("/") + name;
    else
        m_sPidFilePath = name;
    return RC_SUCCESS;
}

// Common path of setting and clearing. When the lock fails, nothing changes and nobody is
// notified; otherwise observers are notified even if the mask stays the same.
int CBaseApplication::changeStateMask(unsigned int set, unsigned int clear)
{
    int rc = m_clMutex.Lock();
    if (rc != RC_SUCCESS)
        return rc;
    // Clearing is applied after setting, so a bit in both arguments ends up clear. From mask 1,
    // setting 2 gives 3, and clearing 1 then gives 2.
    m_ui4StateMask = (m_ui4StateMask | set) & ~clear;
    rc = m_clMutex.UnLock();
    // Observers run outside the application's mutex, under the subject's.
    Notify();
    return rc;
}

int CBaseApplication::SetApplicationStateMask(unsigned int bits)
{
    return changeStateMask(bits, 0);
}

int CBaseApplication::ClearApplicationStateMask(unsigned int bits)
{
    return changeStateMask(0, bits);
}

int CBaseApplication::GetApplicationState(unsigned int& mask)
{
    const int rc = m_clMutex.Lock();
    if (rc != RC_SUCCESS)
        return rc;
    mask = m_ui4StateMask;
    return m_clMutex.UnLock();
}

int CBaseApplication::GetVersionString(PString& version)
{
    // Reads the members directly, because the getters would lock the same mutex again.
    CMutexGuard lock(m_clMutex);
    version = m_sApplicationName + PString("\nVersion ") + m_sVersionNumber + PString("\n") + m_sNoticeLine;
    return RC_SUCCESS;
}

// The field comes by reference, so it is copied here under the lock; the return value is complete
// before the guard releases it. Passing the text by value would copy it before the lock is taken.
PString CBaseApplication::guarded(const PString& field)
{
    CMutexGuard lock(m_clMutex);
    return field;
}

PString CBaseApplication::GetVersionNumber()
{
    return guarded(m_sVersionNumber);
}

PString CBaseApplication::GetApplicationName()
{
    return guarded(m_sApplicationName);
}

PString CBaseApplication::GetInstanceName()
{
    return guarded(m_sInstanceName);
}

PString CBaseApplication::GetNodeUID()
{
    return guarded(m_sNodeUID);
}

PString CBaseApplication::GetHostName()
{
    return guarded(m_sHostName);
}

PString CBaseApplication::GetOSUser()
{
    return guarded(m_sOSUser);
}

PString CBaseApplication::GetIPAddress()
{
    return guarded(m_sIPAddress);
}

PString CBaseApplication::GetMajorMinorVersion(const PString& version)
{
    const std::deque<PString> pieces = CStringTokenizer::Split(version, '.', 1);
    if (pieces.size() < 2)
        return version;
    return pieces[0] + PString(".") + pieces[1];
}

// Only a socket layer that fails to start ends the start-up; the other lookups merely leave their
// text or log line out.
int CBaseApplication::logHostIdentity()
{
    // Comes before the address lookup further down; the destructor closes the socket layer again.
    const int rc = P_initSocketEnv();
    if (rc != RC_SUCCESS)
    {
        logFront(eLogLevelTag::SEVERE, PString("Failed to start tcp/ip"), rc);
        return rc;
    }

    CError error;
    PString platform;
    if (CSysInfo::GetPlatformName(platform, error) == RC_SUCCESS)
        logFront(eLogLevelTag::INFO, PString("Platform: ") + platform);

    char host[512] = {0};
    if (P_getHostName(host, sizeof(host)) == RC_SUCCESS)
    {
        // The guard ends with this block, before GetHostName locks the same mutex for the log
        // line.
        CMutexGuard lock(m_clMutex);
        m_sHostName = PString(host);
    }
    logFront(eLogLevelTag::INFO, PString("Hostname: ") + GetHostName());

    char user[256] = {0};
    if (P_getUserName(user, sizeof(user)) == RC_SUCCESS)
    {
        CMutexGuard lock(m_clMutex);
        m_sOSUser = PString(user);
    }
    logFront(eLogLevelTag::INFO, PString("OS User: ") + GetOSUser());

    // Without an address the node still runs; the failure is only logged.
    PString address;
    if (CSysInfo::GetHostIPAddress(address, error) == RC_SUCCESS)
    {
        {
            // The inner block releases the mutex before the address is logged.
            CMutexGuard lock(m_clMutex);
            m_sIPAddress = address;
        }
        logFront(eLogLevelTag::INFO, PString("IP Address: ") + address);
    }
    else
    {
        logFront(eLogLevelTag::WARNING, PString("Failed to get IP Address for ") + GetHostName());
    }
    return RC_SUCCESS;
}

// This and the next two hooks succeed by default, so Initialize carries on when the application
// does not override them.
int CBaseApplication::OnPreInitialization(const PString& /*workingDirectory*/)
{
    return RC_SUCCESS;
}

int CBaseApplication::OnPostInitialization()
{
    return RC_SUCCESS;
}

int CBaseApplication::InitializeApplication()
{
    return RC_SUCCESS;
}

int CBaseApplication::OnServiceRequest(const CRequest& request, CResponse& response)
{
    CHeader header = request.GetHeader();
    // Works on a copy of the header, so the request stays as it was: message id 6 is answered with
    // 7.
    header.SetMessageId(header.GetMessageId() + 1);
    response.SetHeader(header);
    response.SetRequestInfo(request.GetRequestInfo());
    return RC_SUCCESS;
}

// Reports failure until an application overrides it, as do the login, logout and handler hooks
// below.
int CBaseApplication::OnActionEvent(const CActionEvent& /*event*/)
{
    return RC_FAILED;
}

// Refuses every login by default and leaves session and error untouched, so the caller must go by
// the result.
int CBaseApplication::OnServiceLogin(const PString& /*user*/, const std::deque<PString>& /*parameters*/,
                                     CByteBuffer& /*session*/, CError& /*error*/)
{
    return RC_FAILED;
}

int CBaseApplication::OnServiceLogout(CByteBuffer& /*session*/)
{
    return RC_FAILED;
}

// The out pointer is not written, so it means nothing after RC_FAILED.
int CBaseApplication::GetHandler(unsigned int /*id*/, CBaseHandler** /*handler*/)
{
    return RC_FAILED;
}

int CBaseApplication::GiveBackHandlerToOwner(unsigned int /*id*/, CBaseHandler* /*handler*/)
{
    return RC_FAILED;
}

// Succeeds without setting the pointer, so a caller should preset it to null and test it as well
// as the result.
int CBaseApplication::CreateMessageTranslator(unsigned int /*contentType*/, CBaseHandler** /*translator*/)
{
    return RC_SUCCESS;
}

// Only logs. Initialize does not call it, so whoever runs the application has to.
int CBaseApplication::Start()
{
    logFront(eLogLevelTag::INFO,
             PString("Application started, pid=") + PString(static_cast<long long>(m_ui8ProcessId)));
    return RC_SUCCESS;
}

int CBaseApplication::Stop()
{
    return RC_SUCCESS;
}

// The value accessors know no keys by default: they return RC_FAILED and leave the out value as it
// was.
int CBaseApplication::GetValue(const PString& /*key*/, PString& /*value*/)
{
    return RC_FAILED;
}

int CBaseApplication::GetValue(const PString& /*key*/, void** /*value*/)
{
    return RC_FAILED;
}

int CBaseApplication::GetValue(const PString& /*key*/, CBaseObject& /*value*/)
{
    return RC_FAILED;
}

int CBaseApplication::SetValue(const PString& /*key*/, const PString& /*value*/)
{
    return RC_FAILED;
}

int CBaseApplication::SetValue(const PString& /*key*/, const void* /*value*/)
{
    return RC_FAILED;
}

int CBaseApplication::AddLog(unsigned int id, const PString& text)
{
    // Goes through the virtual long form with two empty texts, so overriding that one serves both.
    return AddLog(id, text, PString(), PString());
}

int CBaseApplication::AddLog(unsigned int /*id*/, const PString& /*text*/, const PString& /*text2*/,
                             const PString& /*text3*/)
{
    return RC_FAILED;
}
