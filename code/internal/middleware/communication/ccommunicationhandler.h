#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "cbasehandler.h"
#include "cbasemanager.h"
#include "cbaseprotocol.h"
#include "ccommunicationinterface.h"
#include "cconnectionresource.h"
#include "crequest.h"
#include "cresponse.h"
#include "csession.h"

// One connection: a transport paired with a framing and the session of the
// peer. Served connections (CClientConnectionHandler) and outgoing ones are
// both of this class. Owns transport and protocol. Used by one thread at a
// time; Stop may come from another thread to end the connection.
class CCommunicationHandler : public CBaseHandler
{
public:
    // Takes ownership of transport and protocol (either may be null);
    // nothing is opened. The manager is borrowed and may be null.
    CCommunicationHandler(CBaseManager* manager, CCommunicationInterface* transport, CBaseProtocol* protocol);
    CCommunicationHandler(const CCommunicationHandler&) = delete;
    CCommunicationHandler& operator=(const CCommunicationHandler&) = delete;
    // Deletes the transport, then the protocol.
    ~CCommunicationHandler() override;

    int Terminate() override;
    // The protocol's reader and writer results unchanged (1 a frame, 0 end
    // of connection, -11 peer gone, -17 bad frame, -4 time-out, ...); 0
    // without transport or protocol.
    virtual int ReadMessageData(CRequest& request);
    virtual int ReadMessageData(CResponse& response);
    virtual int SendMessageData(const CRequest& request);
    virtual int SendMessageData(const CResponse& response);
    // The transport's Connect result; the protocol may read again
    // afterwards whatever that result was. 0 without a transport.
    virtual int Connect();
    virtual int Disconnect();
    // Aborts the protocol's reads and closes the transport: the Close
    // result, 1 without a transport.
    virtual int Stop();

    void SetSession(const CSession& session) { m_clSession = session; }
    CSession GetSession() const { return m_clSession; }
    // Without a copy, for the serving path that reads the peer of every
    // request. Valid while the session is not replaced.
    const CSession& Session() const { return m_clSession; }
    // A user is logged in on this connection.
    bool GetIsAuthenticated() const;

    // What a service keeps on this connection under an id, null when none.
    // Only the thread that serves the connection uses these. Keeping one
    // replaces (and destroys) an earlier one of that id; ReleaseResources
    // destroys them all, as the connection's end and the destructor do.
    CConnectionResource* GetResource(unsigned int id) const;
    void KeepResource(unsigned int id, std::unique_ptr<CConnectionResource> resource);
    void ReleaseResources();

    CBaseManager* GetManager() const { return m_pclManager; }
    CCommunicationInterface* GetTransport() const { return m_pclTransport; }
    CBaseProtocol* GetProtocol() const { return m_pclProtocol; }

protected:
    CBaseManager* m_pclManager;
    CCommunicationInterface* m_pclTransport;
    CBaseProtocol* m_pclProtocol;
    CSession m_clSession;

private:
    std::vector<std::pair<unsigned int, std::unique_ptr<CConnectionResource>>> m_resources;
};
