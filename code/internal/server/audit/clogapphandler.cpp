/*
 * Turns events of the server itself into audit records and passes them to a log controller on the
 * caller's thread. An event is built from the host details and the caller's values by
 * CLogEvent::Format and ends in the controller's AddLog. State notices take the same path but skip
 * the check for stopped logging, while imported XML lists go to the controller as text. The
 * controller is a plain pointer that is not deleted here and may be null, so each path tests it
 * before use.
 */
#include "clogapphandler.h"

#include "cbaseapplication.h"
#include "clogcontroller.h"
#include "cxmldocument.h"
#include "cxmlelement.h"

CLogAppHandler::CLogAppHandler(CLogManager* owner, CLogHandler* controller, const PString& version,
                               const PString& applicationName)
    : CLogHandler(owner), m_pclController(controller), m_sVersion(version),
      m_sApplicationName(applicationName)
{
}

CLogAppHandler::~CLogAppHandler() = default;

int CLogAppHandler::GetInfo(PString& dataStore, PString& hostName, PString& ipAddress, unsigned int& port)
{
    return ApplicationInfo(dataStore, hostName, ipAddress, port);
}

CLogAppHandler::stHostInfo CLogAppHandler::HostInfo()
{
    stHostInfo info;
    GetInfo(info.m_sDataStore, info.m_sHost, info.m_sIp, info.m_ui4Port);
    return info;
}

int CLogAppHandler::SavePolicyLog(unsigned int returnCode, const PString& policyName, const PString& user,
                                  const PString& description, const PString& userIp)
{
    // While logging is stopped the event is dropped and the answer is still 1, so a caller cannot
    // tell a dropped record from an accepted one.
    if ((GetLogState() & m_ui4StateStopped) != 0)
    {
        return 1;
    }
    const stHostInfo info = HostInfo();
    CLogEvent event;
    const int result = event.Format(returnCode, 0, info.m_ui4Port, user, description, policyName, info.m_sHost,
                                    m_sVersion, m_sApplicationName, userIp, info.m_sIp, 0);
    if (m_pclController == nullptr)
    {
        return result;
    }
    return m_pclController->AddLog(&event, 1);
}

int CLogAppHandler::SaveLog(unsigned int operation, unsigned int returnCode, const PString& dataElement,
                            const PString& user, const PString& description, const PString& productId)
{
    if ((GetLogState() & m_ui4StateStopped) != 0)
    {
        return 1;
    }
    const stHostInfo info = HostInfo();
    CLogEvent event;
    const int result = event.Format(operation, returnCode, 0, info.m_ui4Port, dataElement, user, description,
                                    info.m_sDataStore, info.m_sHost, m_sVersion, productId, info.m_sIp, info.m_sIp);
    // An event that fails to format is not handed on and its code goes back to the caller; without
    // a controller, a well-formed one just yields 1.
    if (result != 1 || m_pclController == nullptr)
    {
        return result;
    }
    return m_pclController->AddLog(&event, 1);
}

int CLogAppHandler::AddEvents(std::deque<CLogEvent> events)
{
    if (m_pclController == nullptr)
    {
        return 0;
    }
    // Stays 0 for an empty list. Otherwise it is the result of the last AddLog tried: if the
    // second of three events fails, the first stays logged, the third is not tried and the
    // second's code is returned.
    int result = 0;
    for (const CLogEvent& event : events)
    {
        result = m_pclController->AddLog(&event, 1);
        if (result != 1)
        {
            break;
        }
    }
    return result;
}

// Does not ask GetLogState, because the notice that logging has stopped must go out in that very
// state. The host name is appended to the description, so the text passed in has to end where the
// name fits.
void CLogAppHandler::SendStateEvent(unsigned int code, const PString& description)
{
    const stHostInfo info = HostInfo();
    CLogEvent event;
    event.Format(code, 0, info.m_ui4Port, "", description + info.m_sHost, "All", info.m_sHost, m_sVersion,
                 m_sApplicationName, info.m_sIp, info.m_sIp, 0);
    if (m_pclController != nullptr)
    {
        m_pclController->AddLog(&event, 1);
    }
}

int CLogAppHandler::OnLogState(unsigned int newState, unsigned int oldState)
{
    // Testing both bits keeps a move between low disk and stopped from looking like a new warning
    // or a recovery. From 0 to low disk sends the warning, from low disk to stopped sends 140
    // alone, and from low disk to 0 sends the restore notice.
    const unsigned int both = m_ui4StateLowDisk | m_ui4StateStopped;
    if ((newState & m_ui4StateLowDisk) != 0 && (oldState & both) == 0)
    {
        SendStateEvent(141, "Low disk space warning on host: ");
    }
    else if ((oldState & m_ui4StateLowDisk) != 0 && (newState & both) == 0)
    {
        SendStateEvent(141, "Disk space restored on host: ");
    }
    if ((newState & m_ui4StateStopped) != 0)
    {
        SendStateEvent(140, "Logging stopped, low disk space in log directory on host: ");
    }
    return 1;
}

int CLogAppHandler::AddLogsFromFile(const PString& fileName)
{
    CXmlDocument document;
    const int loaded = document.Load(fileName.c_str());
    if (loaded == -8)
    {
        SetErrorInfo(PString("Log file not found "));
        return -8;
    }
    if (loaded != 1)
    {
        unsigned int row = 0;
        PString text;
        document.GetError(row, text);
        PString message = "Error in log file. " + text;
        if (row != 0)
        {
            message += " Line: " + PString(row);
        }
        SetErrorInfo(message);
        return loaded;
    }
    CXmlElement* root = document.GetRootElement();
    // The cast gives null for no controller and for a handler of another class; with a loglist
    // present that ends in -9. Without a loglist the lookup's own code is returned, and a missing
    // root counts as -8.
    CLogController* controller = dynamic_cast<CLogController*>(m_pclController);
    CXmlElement list;
    const int found = root != nullptr ? root->GetFirstChild("loglist", list) : -8;
    if (found != 1 || controller == nullptr)
    {
        SetErrorInfo(PString("Invalid log file"));
        return controller == nullptr && found == 1 ? -9 : (found == 1 ? 0 : found);
    }
    PString xml;
    if (list.ToString(xml) != 1)
    {
        SetErrorInfo(PString("Failed to extract loglist node."));
        return 0;
    }
    return controller->AddXmlLog(xml);
}
