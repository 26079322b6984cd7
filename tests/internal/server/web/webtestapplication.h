#pragma once

// The process's application object for the web tests: it records the
// action events the web layer posts and answers a publication with a result
// the test chooses.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "cactionevent.h"
#include "cbaseapplication.h"
#include "creturncode.h"

class CWebTestApplication : public CBaseApplication
{
public:
    CWebTestApplication() : CBaseApplication(PString("1.2.3.4"), PString("web tests"), PString(""))
    {
        m_sNodeUID = PString("0123456789ABCDEF0123456789ABCDEF");
    }
    int OnInitialization() override { return RC_SUCCESS; }
    int Terminate() override { return RC_SUCCESS; }

    int OnActionEvent(const CActionEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event.GetType());
        m_changed.notify_all();
        return event.GetType() == CActionEvent::ePublishPolicy ? m_i4PublishResult : RC_SUCCESS;
    }
    int AddLog(unsigned int id, const PString& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audits.push_back(id);
        m_sLastAudit = text;
        return RC_SUCCESS;
    }

    int Count(CActionEvent::eActionEventType type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (auto t : m_events)
        {
            n += t == type ? 1 : 0;
        }
        return n;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_audits.clear();
        m_i4PublishResult = RC_SUCCESS;
    }
    void SetNodeUid(const char* uid) { m_sNodeUID = PString(uid); }

    int m_i4PublishResult = RC_SUCCESS;
    std::vector<unsigned int> m_audits;
    PString m_sLastAudit;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CActionEvent::eActionEventType> m_events;
};

inline CWebTestApplication& WebTestApplication()
{
    static CWebTestApplication application;
    return application;
}
