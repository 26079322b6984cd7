/*
 * Stands in for the application that the web and metering code calls back into. Calls arriving
 * through the base class interfaces are recorded under one mutex, since they may come from other
 * threads than the test's, and the test reads them back as counts or copies. In the other
 * direction, the test sets a publish result and a metering context that the overrides hand out.
 * One object serves the whole process, so what a test leaves behind is seen by the next.
 */
#pragma once

// The process's application object for the web tests: it records the
// action events the web layer posts and the audit events it records,
// answers a publication with a result the test chooses, and lends the
// metering handler the managers and counter share a test sets.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cactionevent.h"
#include "cbaseapplication.h"
#include "cmeteringcontext.h"
#include "creturncode.h"

class CWebTestApplication : public CBaseApplication, public CMeteringContext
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
        // Every event is recorded, but only a policy publication gets the chosen result; the
        // others succeed.
        return event.GetType() == CActionEvent::ePublishPolicy ? m_i4PublishResult : RC_SUCCESS;
    }
    int AddLog(unsigned int id, const PString& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Id and text are appended under the same lock, so equal indexes in Audits() and
        // AuditTexts() belong to the same record.
        m_audits.push_back(id);
        m_auditTexts.push_back(text.c_str());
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
    // Forgets the recorded events and audits. The node uid, the last audit text and the metering
    // context are kept and have to be set anew by whoever needs other values.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_audits.clear();
        m_auditTexts.clear();
        m_i4PublishResult = RC_SUCCESS;
    }
    void SetNodeUid(const char* uid) { m_sNodeUID = PString(uid); }
    std::vector<unsigned int> Audits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returned by value, so the caller can walk the list after the lock is released.
        return m_audits;
    }
    std::vector<std::string> AuditTexts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_auditTexts;
    }

    // The pointers are borrowed: the caller keeps ownership and must pass nulls here before
    // destroying the objects.
    void SetMeteringContext(CWebManager* web, CCryptographyManager* crypto, stP_COUNTER_HEADER* share)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pWeb = web;
        m_pCrypto = crypto;
        m_pShare = share;
    }
    CWebManager* GetWebManager() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pWeb;
    }
    CCryptographyManager* GetCryptoManager() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pCrypto;
    }
    int GetCounterShare(stP_COUNTER_HEADER** header) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *header = m_pShare;
        // With no share set, the caller gets a null header along with RC_NOT_FOUND.
        return m_pShare != nullptr ? RC_SUCCESS : RC_NOT_FOUND;
    }

    int m_i4PublishResult = RC_SUCCESS;
    std::vector<unsigned int> m_audits;
    PString m_sLastAudit;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CActionEvent::eActionEventType> m_events;
    std::vector<std::string> m_auditTexts;
    CWebManager* m_pWeb = nullptr;
    CCryptographyManager* m_pCrypto = nullptr;
    stP_COUNTER_HEADER* m_pShare = nullptr;
};

inline CWebTestApplication& WebTestApplication()
{
    // Built on first use, and since the function is inline, all source files of the program share
    // this one object.
    static CWebTestApplication application;
    return application;
}
