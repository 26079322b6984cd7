#pragma once

// Starts the crypto library for a test, with an empty command table for the
// entropy poller so that slow polls do not run system commands. The scoped
// start gives its count back at the end of the test.

#include "cpt.h"
#include "randpoll.h"

#include <gtest/gtest.h>

class CCptLibStart
{
public:
    CCptLibStart()
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 2000, 500};
        randSetPollConfig(&noCommands);
        EXPECT_EQ(cptAppInitCryptoLibrary(nullptr), 1);
    }
    ~CCptLibStart() { cptAppTerminateCryptoLibrary(nullptr); }
    CCptLibStart(const CCptLibStart&) = delete;
    CCptLibStart& operator=(const CCptLibStart&) = delete;
};
