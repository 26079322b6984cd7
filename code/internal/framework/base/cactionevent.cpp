/*
 * Holds the constructors of the action event and the mapping from its type to a readable label.
 */
#include "cactionevent.h"

// An event made from its type alone carries empty data and code 0.
CActionEvent::CActionEvent(eActionEventType type) : m_eType(type), m_i4Code(0) {}

CActionEvent::CActionEvent(eActionEventType type, const PString& data, int code)
    : m_eType(type), m_sData(data), m_i4Code(code)
{
}

PString CActionEvent::ToString() const
{
    // Only the type decides the text. Types without a case of their own, such as eReRegisterNode
    // or eWriteCounters, share the default with eUndefined.
    switch (m_eType)
    {
    case eDiskSpace:
        return "Disk space";
    case eDownloadPolicy:
        return "Download policy from Vorn";
    case ePublishPolicy:
        return "Refresh policy and publish in shmem";
    case eDeploymentLog:
        return "Add policy deployment status log";
    case eDeploymentStatus:
        return "Send policy deployment status";
    case eRegisterNode:
        return "Register node";
    case eLatestKey:
        return "Request for an new key";
    case eSynchronize:
        return "Init application";
    case eSendMetering:
        return "Send metering information";
    default:
        return "?UNDEFINED?";
    }
}
