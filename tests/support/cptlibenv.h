#pragma once

// Starts the crypto library once per test binary, with an empty command table
// for the entropy poller so that slow polls do not run system commands.
// Include from exactly one test file of a binary.

#include "cpt.h"
#include "randpoll.h"

#include <gtest/gtest.h>

class CCptLibEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 2000, 500};
        randSetPollConfig(&noCommands);
        ASSERT_EQ(cptAppInitCryptoLibrary(nullptr), 1);
    }
    void TearDown() override { cptAppTerminateCryptoLibrary(nullptr); }
};

inline ::testing::Environment* const g_cptLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new CCptLibEnvironment);
