/*
 * Owns one provider handle of the certificate library, from Initialize until Remove or
 * destruction. Other classes borrow the handle through GetHandle and must not use it after either
 * of these.
 */
#include "ccertprovider.h"

#include "creturncode.h"

CCertProvider::CCertProvider() : CCertProvider(KPT_PROVIDER_X509) {}

CCertProvider::CCertProvider(unsigned int id) : m_ui4Id(id), m_pHandle(nullptr) {}

CCertProvider::~CCertProvider()
{
    if (m_pHandle != nullptr)
    {
        Remove();
    }
}

int CCertProvider::Initialize()
{
    if (m_pHandle != nullptr)
    {
        Remove();
    }
    // The member is null here, since Remove clears it even when the library reports an error.
    return kptInitProvider(m_ui4Id, nullptr, &m_pHandle);
}

int CCertProvider::GetHandle(stKptProvNode*& handle) const
{
    handle = m_pHandle;
    return m_pHandle != nullptr ? RC_SUCCESS : RC_INVALID_PARAMETER;
}

int CCertProvider::GetId(unsigned int& id) const
{
    id = m_ui4Id;
    return RC_SUCCESS;
}

int CCertProvider::Remove()
{
    if (m_pHandle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int rc = kptRemoveProvider(m_pHandle);
    m_pHandle = nullptr;
    return rc;
}
