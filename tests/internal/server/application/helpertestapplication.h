#pragma once

#include "admintestapplication.h"
#include "cbasehandler.h"

// The administration test application that also hands out its security
// manager under the value "security" and a repository database (handler 1)
// and cipher handler (handler 2) of the test's choosing.
class CHelperTestApplication : public CAdminTestApplication
{
public:
    using CAdminTestApplication::CAdminTestApplication;
    using CServerApplication::GetValue;

    int GetValue(const PString& key, void** value) override
    {
        if (value != nullptr && m_bExposeSecurity && key == PString("security"))
        {
            *value = &m_security;
            return RC_SUCCESS;
        }
        return CServerApplication::GetValue(key, value);
    }

    int GetHandler(unsigned int id, CBaseHandler** handler) override
    {
        if (handler == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        *handler = id == 1 ? m_pDatabase : id == 2 ? m_pCipher : nullptr;
        return *handler != nullptr ? RC_SUCCESS : RC_FAILED;
    }

    bool m_bExposeSecurity = true;
    CBaseHandler* m_pDatabase = nullptr;
    CBaseHandler* m_pCipher = nullptr;
};
