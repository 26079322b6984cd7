/*
 * Gives a test an environment with a borrowed handler, and undoes both in reverse order. A derived
 * fixture chooses the first key, which must not overlap that of another live environment.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "czavhandler.h"
#include "czavmanager.h"
#include "zavproviderenv.h"

// A provider over fresh shares and one handler borrowed from its manager,
// given back before the shares go.
class CZavHandlerFixture : public ::testing::Test
{
protected:
    explicit CZavHandlerFixture(unsigned int firstKey) : m_ui4FirstKey(firstKey) {}

    void SetUp() override
    {
        env = std::make_unique<CZavProviderEnv>(m_ui4FirstKey);
        ASSERT_TRUE(env->Ok());
        ASSERT_NE(nullptr, env->Manager());
        CBaseHandler* base = nullptr;
        ASSERT_EQ(1, env->Manager()->GetHandler(&base));
        handler = dynamic_cast<CZavHandler*>(base);
        ASSERT_NE(nullptr, handler);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed assertion in SetUp, so the handler may
        // still be null here.
        if (handler != nullptr)
            env->Manager()->GiveBackHandlerToOwner(handler);
        handler = nullptr;
        // Destroys the manager as well, so the handler must be back by now.
        env.reset();
    }

    std::unique_ptr<CZavProviderEnv> env;
    CZavHandler* handler = nullptr;

private:
    unsigned int m_ui4FirstKey;
};
