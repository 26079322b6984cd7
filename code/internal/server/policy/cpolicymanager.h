#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include <json/json.h>

#include "cbasemanager.h"
#include "cmutex.h"
#include "cpolicyidlethread.h"
#include "ppolicyshm.h"
#include "pstring.h"

class CPolicyHandler;
class CPolicyHost;
class CSemaphore;

// Runs a deployment of a downloaded policy: the capability check, the
// policy share, the policy-info share (under the manager mutex), then the
// codebook share and the post-deployment command. Also republishes the
// policy with a new locking mode when the disk state changes.
class CPolicyManager : public CBaseManager, public CPolicyIdleThread
{
public:
    enum ePM_HANDLER : int
    {
        ePolicyJsonPublisher = 0,
        ePolicyInfoPublisher = 1,
    };

    explicit CPolicyManager(CPolicyHost* host);
    ~CPolicyManager() override;
    CPolicyManager(const CPolicyManager&) = delete;
    CPolicyManager& operator=(const CPolicyManager&) = delete;

    // Without a semaphore or a share nothing is published later. 1 or the
    // first failing code.
    int Initialize(CSemaphore* semaphore, void* share, unsigned int communicationId);
    // 1, or the first failing code of the deployment steps; a failed
    // codebook load fails the deployment too.
    int Publish();
    // The checked policy comes back both as text and as the tree that the
    // publishers and the codebook load read, so it is parsed only once.
    int PublishPolicies(long long& lastUpdated, std::deque<stP_DATAELEMENT_KEY>& elements, PString& policy,
                        Json::Value& tree);
    int PublishTokenElements(long long lastUpdated, const std::deque<stP_DATAELEMENT_KEY>& elements,
                             const PString& policy, const Json::Value& tree);
    // Runs the configured command line through the shell, bounded in time
    // (its process group is killed at the limit); refused while
    // "zavserver.cfg" is writable by group or others. Its failure is only
    // logged: 1.
    int PostDeploy();
    int SetPostDeployRunning(unsigned char running);
    int GetPostDeployRunning(unsigned char& running);
    int GetPolicyLocking(uint32_t& mode);
    int UpdatePolicyLocking();
    int GetSemaphoreResources(int& units) const;
    unsigned int GetCommunicationId() const;
    int GetZavPolicyInfoCommunicationId(unsigned int& key) const;
    CPolicyHandler* GetPublisher(ePM_HANDLER kind) const;

    int Terminate() override;

private:
    int TerminateHandlers();
    int RemoveHandlers();

    CPolicyHost* m_pHost;
    std::map<ePM_HANDLER, CPolicyHandler*> m_publishers;
    CMutex m_clMutex;
    unsigned char m_ui1Publishing = 1;
    unsigned char m_ui1PostDeployRunning = 0;
    unsigned int m_ui4CommunicationId = 0;
};
