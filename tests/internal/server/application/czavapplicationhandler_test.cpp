/*
 * Checks that the late start-up run by OnSynchronize breaks off between two steps once a stop was
 * requested. The application notes each step and, inside the chosen one, calls RequestStop on the
 * handler that is running it.
 */
#include "czavapplicationhandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cactionevent.h"
#include "creturncode.h"
#include "czavapplication.h"

namespace
{
// Records the late start-up steps; a stop can be asked for inside one.
class CLateStartApplication : public CZavApplication
{
public:
    CLateStartApplication() : CZavApplication("1.0", "Test Server", "zavserver") {}

    int OnActionEvent(const CActionEvent&) override { return RC_SUCCESS; }
    int InitializeAuditManagement() override { return Step("audit"); }
    int InitializePolicyManagement() override { return Step("policy"); }
    int InitializeMeteringManagement() override { return Step("metering"); }
    int ConfigureBatchEvents() override { return Step("jobs"); }

    int Step(const std::string& name)
    {
        m_steps.push_back(name);
        // The step reports success even after asking for the stop, so the request alone must end
        // the sequence.
        if (name == m_stopAt && m_pHandler != nullptr)
            m_pHandler->RequestStop();
        return RC_SUCCESS;
    }

    std::vector<std::string> m_steps;
    std::string m_stopAt;
    CZavApplicationHandler* m_pHandler = nullptr;
};

// A stop that comes during the late start-up lets no later step begin.
TEST(ZavApplicationHandlerTest, NothingStartsOnceAStopBegan)
{
    const struct
    {
        const char* m_szStopAt;
        std::vector<std::string> m_steps;
    } cases[] = {
        {"", {"audit", "policy", "metering", "jobs"}},
        {"audit", {"audit"}},
        {"policy", {"audit", "policy"}},
        {"metering", {"audit", "policy", "metering"}},
    };
    for (const auto& c : cases)
    {
        CLateStartApplication application;
        CZavApplicationHandler handler;
        ASSERT_EQ(RC_SUCCESS, handler.Initialize(&application));
        // Set after Initialize, so until here a step could only be noted and not ask for a stop.
        application.m_pHandler = &handler;
        application.m_stopAt = c.m_szStopAt;
        // A start-up cut short by a stop still counts as success.
        EXPECT_EQ(RC_SUCCESS, handler.OnSynchronize()) << c.m_szStopAt;
        EXPECT_EQ(c.m_steps, application.m_steps) << c.m_szStopAt;
    }
}
} // namespace
