#pragma once

#include "pstring.h"

// Settings that open the HSM holding the random pool's key: the PKCS#11
// module path (at most 256 characters), the user PIN (at most 255) and the
// slot. The application fills it from its configuration; the PIN comes from
// a credentials file and is wiped when the record goes.
class CHsmConfiguration
{
public:
    CHsmConfiguration() = default;
    CHsmConfiguration(const CHsmConfiguration& other) = default;
    CHsmConfiguration& operator=(const CHsmConfiguration& other) = default;
    ~CHsmConfiguration();

    PString m_sLibrary;
    PString m_sUserPin;
    unsigned int m_ui4Slot = 0;
};
