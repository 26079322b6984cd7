/*
 * Serves one client by handing it and its protocol to OnAppConnect, then signals the end in two
 * steps, first the flag and then the event. HasEnded can therefore be true while the event is
 * still to be set, so WaitEnded must return before the object is deleted.
 */
#include "cadminconnectionthread.h"

#include "cbaseprotocol.h"
#include "ccommunicationinterface.h"
#include "creturncode.h"
#include "cserverapplication.h"

CAdminConnectionThread::CAdminConnectionThread(CServerApplication& application, CCommunicationInterface* client,
                                               CBaseProtocol* protocol)
    : m_application(application), m_pClient(client), m_pProtocol(protocol), m_bEnded(false)
{
    m_clEndEvent.Create();
    SetThreadName("zavadminconn");
}

CAdminConnectionThread::~CAdminConnectionThread()
{
    // A client the thread never took.
    if (m_pClient != nullptr)
    {
        m_pClient->Close();
        delete m_pClient;
    }
    delete m_pProtocol;
    m_clEndEvent.Destroy();
}

int CAdminConnectionThread::Run()
{
    ReportRunning();
    CCommunicationInterface* client = m_pClient;
    CBaseProtocol* protocol = m_pProtocol;
    // Cleared before the call, since OnAppConnect takes both objects and the destructor would
    // otherwise delete them again.
    m_pClient = nullptr;
    m_pProtocol = nullptr;
    const int rc = m_application.OnAppConnect(client, protocol);
    m_bEnded = true;
    // The last touch of this object: the waiter may delete it at once.
    m_clEndEvent.Set();
    return rc;
}

void CAdminConnectionThread::WaitEnded()
{
    // A thread that was never created sets no event, and the loop below would not end.
    if (!IsCreated())
    {
        return;
    }
    while (m_clEndEvent.Wait(P_INFINITE) != RC_SUCCESS)
    {
    }
}
