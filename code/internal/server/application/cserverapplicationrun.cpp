// The administration listener loop, its connection threads and their stop.

#include "cserverapplication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

#include "cadminconnection.h"
#include "cadminconnectionthread.h"
#include "cauthenticationhandler.h"
#include "cbaselogger.h"
#include "cbatchmanager.h"
#include "ccommunicationhandler.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "cservicemanager.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "ctlvprotocol.h"
#include "pthreading.h"

namespace
{

constexpr unsigned int kAcceptBackoffMs = 100;

void Log(eLogLevelTag level, const PString& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

} // namespace

int CServerApplication::Run()
{
    // However the body ends, the one waiting in StopThread hears of it: it
    // waits without a time limit.
    struct stEndSignal
    {
        CServerApplication& m_application;
        ~stEndSignal()
        {
            m_application.m_bThreadEnded = true;
            m_application.m_clEndEvent.Set();
        }
    } endSignal{*this};
    ReportRunning();
    while (m_ui1Stop.load() == 0)
    {
        CCommunicationInterface* client = nullptr;
        const int rc = m_pListener != nullptr ? m_pListener->Accept(&client) : RC_NOT_INITIALIZED;
        if (rc != RC_SUCCESS || client == nullptr)
        {
            if (rc != RC_TIMEOUT && m_ui1Stop.load() == 0)
            {
                // A closed or failing listener must not spin.
                P_sleep(static_cast<int>(kAcceptBackoffMs));
            }
            continue;
        }
        if (m_ui1Stop.load() != 0)
        {
            client->Close();
            delete client;
            break;
        }
        ReapConnections(false);
        size_t served = 0;
        {
            CMutexGuard guard(m_clClientMutex);
            served = m_connectionThreads.size();
        }
        if (served >= m_stSettings.m_ui4MaxConnections)
        {
            RefuseClient(client);
            continue;
        }
        CBaseProtocol* protocol = m_pProtocol->NewInstance();
        CAdminConnectionThread* thread =
            protocol != nullptr ? new (std::nothrow) CAdminConnectionThread(*this, client, protocol) : nullptr;
        if (thread == nullptr)
        {
            delete protocol;
            client->Close();
            delete client;
            continue;
        }
        {
            CMutexGuard guard(m_clClientMutex);
            m_connectionThreads.push_back(thread);
        }
        stP_RETURNINFO info{};
        if (thread->Create(&info) != RC_SUCCESS)
        {
            Log(eLogLevelTag::WARNING, PString("Administration: cannot serve a client: ") + info.m_szMessage);
        }
    }
    return RC_SUCCESS;
}

void CServerApplication::RefuseClient(CCommunicationInterface* client)
{
    Log(eLogLevelTag::WARNING, PString("Administration: connection from ") + client->GetIpAddress() +
                                   PString(" refused, ") + PString(m_stSettings.m_ui4MaxConnections) +
                                   PString(" are served already"));
    CBaseProtocol* protocol = m_pProtocol->NewInstance();
    CByteBuffer buffer;
    const PString text = PString("Too many administration connections: at most ") +
                         PString(m_stSettings.m_ui4MaxConnections) + PString(" at a time");
    if (protocol != nullptr && EncodeResponse(text, 0, buffer) == RC_SUCCESS)
    {
        CResponse response;
        response.GetContent() = buffer;
        // A fresh socket's buffer takes the short answer without waiting.
        protocol->SendData(client, response);
    }
    delete protocol;
    client->Close();
    delete client;
}

void CServerApplication::ReapConnections(bool wait)
{
    std::list<CAdminConnectionThread*> ended;
    {
        CMutexGuard guard(m_clClientMutex);
        for (auto it = m_connectionThreads.begin(); it != m_connectionThreads.end();)
        {
            if (wait || (*it)->HasEnded())
            {
                ended.push_back(*it);
                it = m_connectionThreads.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (CAdminConnectionThread* thread : ended)
    {
        thread->WaitEnded();
        delete thread;
    }
}

void CServerApplication::CloseConnections()
{
    CMutexGuard guard(m_clClientMutex);
    for (stConnectionSession* session : m_openSessions)
    {
        if (session->m_pConnection != nullptr && session->m_bReading)
        {
            session->m_pConnection->Close();
        }
    }
}

void CServerApplication::StopThread()
{
    // The flag makes a running script fail at its next instruction check or
    // script-function call; closing the sockets ends a pending accept or read.
    m_ui1Stop = 1;
    if (m_pListener != nullptr)
    {
        m_pListener->Close();
    }
    CloseConnections();
    if (IsCreated() && !m_bEndSeen)
    {
        // No time limit: the threads may be inside script functions that use
        // the managers, and those are deleted once this returns. Scripts
        // stop at their next check once the flag is set.
        while (m_clEndEvent.Wait(P_INFINITE) != RC_SUCCESS && !m_bThreadEnded.load())
        {
        }
        m_bEndSeen = true;
    }
    // No new connection thread starts now; one started just before closes
    // its client itself when it sees the flag.
    CloseConnections();
    ReapConnections(true);
}

int CServerApplication::Terminate()
{
    // The administration thread ends before the managers it uses go.
    StopThread();
    return OnTerminate();
}

int CServerApplication::Stop()
{
    StopThread();
    return RC_SUCCESS;
}
