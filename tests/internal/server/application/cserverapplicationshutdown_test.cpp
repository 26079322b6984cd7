#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "admintestapplication.h"
#include "cadminclient.h"
#include "pthreading.h"

namespace
{
// The application's managers as far as these tests need them: an object
// that script functions use and OnTerminate deletes, as the daemon's do.
struct stManager
{
    std::atomic<int> m_i4Uses{0};
};

class CShutdownTestApplication : public CAdminTestApplication
{
public:
    ~CShutdownTestApplication() override { Terminate(); }

    int GetServerScriptFunctions(std::deque<stScriptCallback>& list) const override
    {
        CAdminTestApplication::GetServerScriptFunctions(list);
        list.push_back({"entered", "Marks that the script runs.", fnEntered, 1});
        list.push_back({"slowjob", "Uses a manager for three seconds.", fnSlowJob, 1});
        return RC_SUCCESS;
    }

    int OnTerminate() override
    {
        // The connection's end logs the officer out; before that its script
        // may still be running.
        for (const Audit& audit : Audits())
            m_bConnectionEndedFirst = m_bConnectionEndedFirst || audit.code == m_ui4AuditLogout;
        delete m_pManager;
        m_pManager = nullptr;
        return RC_SUCCESS;
    }

    stManager* m_pManager = new stManager();
    std::atomic<bool> m_bEntered{false};
    bool m_bConnectionEndedFirst = false;

private:
    static CShutdownTestApplication* App(CServerScript& engine)
    {
        return dynamic_cast<CShutdownTestApplication*>(engine.GetApplication());
    }
    static eSCRIPT_OUTCOME Entered(lua_State*, CServerScript& engine)
    {
        App(engine)->m_bEntered = true;
        return SCRIPT_NO_RESULT;
    }
    // Like a function in a bounded wait of its own (a semaphore, a peer): it
    // does not look at the stop until it is done.
    static eSCRIPT_OUTCOME SlowJob(lua_State*, CServerScript& engine)
    {
        stManager* manager = App(engine)->m_pManager;
        App(engine)->m_bEntered = true;
        for (int i = 0; i < 300; ++i)
        {
            ++manager->m_i4Uses;
            P_sleep(10);
        }
        return engine.Result(PString(manager->m_i4Uses.load()));
    }
    static int fnEntered(lua_State* state) { return CServerScript::Dispatch(state, Entered, true); }
    static int fnSlowJob(lua_State* state) { return CServerScript::Dispatch(state, SlowJob, true); }
};

TEST(AdminServerShutdown, RunningScriptEndsAndTheThreadEndsBeforeTheManagersGo)
{
    const char* const scripts[] = {
        "entered() while true do end",
        "entered() while true do pcall(getcounters) end",
        "slowjob()",
    };
    for (const char* script : scripts)
    {
        SCOPED_TRACE(script);
        CShutdownTestApplication app;
        app.CreateShares();
        ASSERT_EQ(RC_SUCCESS, app.Start());
        CAdminClient client;
        std::string error;
        ASSERT_TRUE(client.Connect(app.m_port, 60000, error)) << error;
        std::string answer;
        int status = -1;
        ASSERT_TRUE(client.Execute("login('admin', 's3cret')", answer, status, error)) << error;
        ASSERT_EQ(1, status) << answer;

        std::thread running([&client, script] {
            std::string text;
            std::string failure;
            int ran = -1;
            client.Execute(script, text, ran, failure);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!app.m_bEntered.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(app.m_bEntered.load());

        // Returns only once the administration thread has ended.
        EXPECT_EQ(RC_SUCCESS, app.Terminate());
        EXPECT_TRUE(app.m_bConnectionEndedFirst);
        running.join();
    }
}
} // namespace
