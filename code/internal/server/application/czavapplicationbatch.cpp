// The periodic jobs of the application and the events that run them.

#include "czavapplication.h"

#include "capplicationhelper.h"
#include "cbaselogger.h"
#include "cbatchhandler.h"
#include "cbatchmanager.h"
#include "chttpclient.h"
#include "cpolicymanager.h"
#include "creturncode.h"
#include "czavapplicationevent.h"
#include "czavapplicationhandler.h"

// Sets up the disk check and the metering jobs first, and a failure in either returns before the
// two policy jobs exist. Download and re-registration share one period, the refresh interval times
// 1000, so 60 becomes 60000.
int CZavApplication::ConfigureBatchEvents()
{
    if (m_pBatchManager == nullptr)
        return RC_NOT_INITIALIZED;
    const CApplicationHelper helper;
    int rc = helper.ConfigureDiskCheck(*m_pBatchManager, m_clConfigFile);
    if (rc != RC_SUCCESS)
        return rc;
    rc = helper.ConfigureMetering(*m_pBatchManager, m_clConfigFile);
    if (rc != RC_SUCCESS)
        return rc;
    m_pBatchManager->CreateBatchHandler(CActionEvent(CActionEvent::eDownloadPolicy),
                                        m_ui4PolicyRefreshInterval * 1000u, 0, 1);
    return m_pBatchManager->CreateBatchHandler(CActionEvent(CActionEvent::eReRegisterNode),
                                               m_ui4PolicyRefreshInterval * 1000u, 1, 0);
}

// Finds the job by its event type, so the type passed in must be the one the job was created with.
// The cast is unchecked and relies on the batch manager keeping CBatchHandler objects.
int CZavApplication::BatchJob(CActionEvent::eActionEventType type, bool pause)
{
    if (m_pBatchManager == nullptr)
        return RC_NOT_FOUND;
    CBaseHandler* job = nullptr;
    const int rc = m_pBatchManager->GetBatch(CActionEvent(type), &job);
    if (rc != RC_SUCCESS)
        return rc;
    auto* batch = static_cast<CBatchHandler*>(job);
    return pause ? batch->Pause() : batch->Resume();
}

int CZavApplication::PausePolicyDownloadBatchEvent()
{
    return BatchJob(CActionEvent::eDownloadPolicy, true);
}

int CZavApplication::ResumePolicyDownloadBatchEvent()
{
    return BatchJob(CActionEvent::eDownloadPolicy, false);
}

int CZavApplication::PauseRegistrationBatchEvent()
{
    return BatchJob(CActionEvent::eReRegisterNode, true);
}

int CZavApplication::ResumeRegistrationBatchEvent()
{
    return BatchJob(CActionEvent::eReRegisterNode, false);
}

int CZavApplication::RequestSynchronization()
{
    return m_pApplicationHandler != nullptr ? m_pApplicationHandler->Synchronize() : RC_FAILED;
}

// Until policy management exists this returns RC_NOT_INITIALIZED, which OnRefreshPolicy passes on
// after resuming the download job.
int CZavApplication::PublishPolicy()
{
    return m_pPolicyManager != nullptr ? m_pPolicyManager->Publish() : RC_NOT_INITIALIZED;
}

int CZavApplication::UpdatePolicyLocking()
{
    return m_pPolicyManager != nullptr ? m_pPolicyManager->UpdatePolicyLocking() : RC_NOT_INITIALIZED;
}

// Events go to the dispatcher, whose steps call back into this object: eRegisterNode, for example,
// ends in ActivateCipherHandler here.
int CZavApplication::OnActionEvent(const CActionEvent& event)
{
    return m_pEvent != nullptr ? m_pEvent->OnActionEvent(event) : RC_FAILED;
}
