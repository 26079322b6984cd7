// One administration connection: its session, its commands and their frames.

#include "cserverapplication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "cactionevent.h"
#include "cadminconnection.h"
#include "cadminconnectionthread.h"
#include "cbaselogger.h"
#include "ccommunicationhandler.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "ctlvprotocol.h"
#include "pmsgproc.h"
#include "secretwipe.h"

namespace
{

void Log(eLogLevelTag level, const PString& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// The session of the connection the calling thread serves.
thread_local CServerApplication::stConnectionSession* t_pConnectionSession = nullptr;

} // namespace

// Finds the session through the calling thread's t_pConnectionSession, so code deep inside a
// script function needs no session argument. A thread that serves no connection, or serves one of
// another application object, gets the shared m_stSession instead.
CServerApplication::stConnectionSession& CServerApplication::Session()
{
    stConnectionSession* session = t_pConnectionSession;
    return session != nullptr && session->m_pOwner == this ? *session : m_stSession;
}

// Serves one client until a read fails, the stop flag is set or too many logins have failed. It
// deletes the protocol on every path. The result is that of the last read, so a close after login
// failures still returns RC_SUCCESS.
int CServerApplication::OnAppConnect(CCommunicationInterface* client, CBaseProtocol* protocol)
{
    CAdminConnection* connection = new (std::nothrow)
        CAdminConnection(client, m_stSettings.m_ui4IdleTimeoutMs, m_stSettings.m_ui4ReadTimeoutMs);
    if (connection == nullptr)
    {
        client->Close();
        delete client;
        delete protocol;
        return RC_OUT_OF_MEMORY;
    }
    // The session lives in this stack frame, while m_openSessions and the thread's pointer refer
    // to it. Both references must be gone before this method returns.
    stConnectionSession session;
    session.m_pOwner = this;
    session.m_pConnection = connection;
    session.m_sClientAddress = connection->GetIpAddress();
    stConnectionSession* const outer = t_pConnectionSession;
    t_pConnectionSession = &session;
    {
        CMutexGuard guard(m_clClientMutex);
        m_openSessions.push_back(&session);
    }
    int rc = RC_SUCCESS;
    {
        // One engine serves all commands of the connection, so globals set by one script are there
        // for the next. The enclosing block destroys it while the session and the connection still
        // exist.
        CServerScript engine(*this, m_stSettings.m_stScriptLimits);
        for (;;)
        {
            {
                // The stop flag is read under the lock that shutdown takes to
                // close the reading clients: either this read is closed, or it
                // does not begin. A script that runs ends by itself and is
                // answered.
                CMutexGuard guard(m_clClientMutex);
                if (m_ui1Stop.load() != 0)
                {
                    break;
                }
                // CloseConnections closes only sessions marked as reading. With the mark off, a
                // script that is running during a stop keeps its connection for the answer.
                session.m_bReading = true;
            }
            connection->StartIdle();
            CRequest request;
            rc = protocol->ReadData(connection, request);
            {
                CMutexGuard guard(m_clClientMutex);
                session.m_bReading = false;
            }
            if (rc != RC_SUCCESS)
            {
                break;
            }
            PString script;
            PString answer;
            int status = 0;
            if (DecodeRequest(request.GetContent(), script) == RC_SUCCESS)
            {
                status = OnNewCommand(engine, script, answer);
            }
            // A login request holds the password.
            WipeSecret(script);
            WipeSecret(request.GetContent());
            CByteBuffer buffer;
            // What a script printed goes out byte for byte, zero bytes too.
            const std::string& output = engine.GetOutputBytes();
            const int encoded = status == RC_SUCCESS ? EncodeResponse(output.data(), output.size(), status, buffer)
                                                     : EncodeResponse(answer, status, buffer);
            if (encoded == RC_SUCCESS)
            {
                CResponse response;
                response.GetContent() = buffer;
                protocol->SendData(connection, response);
            }
            // Tested after the answer went out: with a limit of 3, the command that brings the
            // count to 3 is still answered before the loop ends.
            if (session.m_ui4LoginFailures >= m_stSettings.m_ui4MaxLoginFailures)
            {
                Log(eLogLevelTag::WARNING, PString("Administration: connection from ") + session.m_sClientAddress +
                                               PString(" closed after repeated login failures"));
                break;
            }
        }
    }
    protocol->Abort();
    delete protocol;
    {
        // CloseConnections walks the list under this same lock, so the session has to leave it
        // before the connection is deleted.
        CMutexGuard guard(m_clClientMutex);
        m_openSessions.remove(&session);
        session.m_pConnection = nullptr;
    }
    connection->Close();
    delete connection;
    // Must come before the thread's pointer is restored: ResetSession works through Session() and
    // would otherwise clear the outer or the shared session.
    OnAppDisconnect();
    t_pConnectionSession = outer;
    return rc;
}

int CServerApplication::OnAppDisconnect()
{
    // Nobody can use the session once its connection is gone; keeping it
    // would hold the officer's place until it expired.
    MaintenanceLogout();
    ResetSession();
    return RC_SUCCESS;
}

// On failure the answer is the engine's message. On success it is the printed text as a PString,
// and the caller sends GetOutputBytes instead to keep zero bytes.
int CServerApplication::OnNewCommand(CServerScript& engine, const PString& script, PString& answer)
{
    const int rc = engine.Run(script);
    if (rc == RC_SUCCESS)
    {
        answer = engine.GetOutput();
    }
    else
    {
        engine.GetMessage(answer);
    }
    return rc;
}

// Looks at the first field only. A message that parses but does not begin with a text field gives
// an empty script and still returns the parser's success.
int CServerApplication::DecodeRequest(const CByteBuffer& content, PString& script)
{
    script = PString();
    stMSGPROC_MSG* msg = nullptr;
    int rc = P_MSGPROCmsgNew(&msg, 0, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = P_MSGPROCBuff2Msg(msg, content.GetCount(), content.GetData(), nullptr);
    if (rc == RC_SUCCESS && msg->m_pFields != nullptr && msg->m_pFields->m_ui1Type == MSGPROC_TEXT &&
        msg->m_pFields->m_pValue != nullptr)
    {
        // Append stops at the first zero byte.
        script.Append(msg->m_pFields->m_ui4Length, reinterpret_cast<const char*>(msg->m_pFields->m_pValue));
        const void* zero = memchr(msg->m_pFields->m_pValue, 0, msg->m_pFields->m_ui4Length);
        if (zero != nullptr)
        {
            script.erase(static_cast<unsigned int>(static_cast<const unsigned char*>(zero) -
                                                   msg->m_pFields->m_pValue));
        }
    }
    P_MSGPROCmsgFree(&msg, nullptr);
    return rc;
}

int CServerApplication::EncodeResponse(const PString& text, int status, CByteBuffer& out)
{
    return EncodeResponse(text.c_str(), text.size(), status, out);
}

// Builds a message of two chained fields, the text and then a four-byte status, and serialises it
// into out.
int CServerApplication::EncodeResponse(const char* text, size_t length, int status, CByteBuffer& out)
{
    // The field length has 32 bits: without this test a length of 4294967296 would be cast to 0.
    if (length > UINT32_MAX)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    stMSGPROC_MSG* msg = nullptr;
    int rc = P_MSGPROCmsgNew(&msg, 0, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stMSGPROC_FIELD* textField = nullptr;
    stMSGPROC_FIELD* statusField = nullptr;
    rc = P_MSGPROCmsgFieldNew(&textField, MSGPROC_TEXT, static_cast<uint32_t>(length), text, nullptr);
    if (rc == RC_SUCCESS)
    {
        const int32_t value = status;
        rc = P_MSGPROCmsgFieldNew(&statusField, MSGPROC_INT, 4, &value, nullptr);
    }
    if (rc == RC_SUCCESS)
    {
        // Each pointer is cleared once its field is handed on, the status to the chain and the
        // chain to the message. The frees at the end therefore meet no field twice.
        textField->m_pNext = statusField;
        statusField = nullptr;
        rc = P_MSGPROCSetMsgField(msg, textField, nullptr);
        textField = nullptr;
    }
    uint32_t size = 0;
    if (rc == RC_SUCCESS)
    {
        // This call passes no buffer and only asks for the size, so RC_BUFFER_TOO_SMALL is the
        // expected answer. Plain success would mean that nothing was written, and is turned into a
        // failure below.
        rc = P_MSGPROCMsg2Buff(msg, &size, nullptr, nullptr);
        if (rc == RC_BUFFER_TOO_SMALL)
        {
            out = CByteBuffer(size);
            rc = P_MSGPROCMsg2Buff(msg, &size, out.GetData(), nullptr);
            if (rc == RC_SUCCESS)
            {
                out.SetCount(size);
            }
        }
        else if (rc == RC_SUCCESS)
        {
            rc = RC_FAILED;
        }
    }
    P_MSGPROCmsgFieldFree(&textField, nullptr);
    P_MSGPROCmsgFieldFree(&statusField, nullptr);
    P_MSGPROCmsgFree(&msg, nullptr);
    return rc;
}

// Forgets who is logged in on the calling thread's session. The client address, the connection and
// the count of failed logins stay, so a reset does not give a client new attempts.
void CServerApplication::ResetSession()
{
    stConnectionSession& session = Session();
    session.m_sUserName = PString();
    session.m_i8LoginTime = 0;
    session.m_clSessionId = CByteBuffer();
    session.m_roles.clear();
}
