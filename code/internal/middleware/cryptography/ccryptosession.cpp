/*
 * Opens a session on a provider, closes it again and draws random bytes through it. The provider's
 * handle is only fetched while opening, and no pointer to the provider object is kept.
 */
#include "ccryptosession.h"

#include "ccryptoprovider.h"
#include "cptcrypt.h"
#include "creturncode.h"

CCryptoSession::CCryptoSession() : m_pHandle(nullptr) {}

CCryptoSession::~CCryptoSession()
{
    if (m_pHandle != nullptr)
    {
        EndSession();
    }
}

int CCryptoSession::Initialize(CCryptoProvider* provider)
{
    if (provider == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_pHandle != nullptr)
    {
        // Closed before cptOpenSession overwrites m_pHandle, as the old session could no longer be
        // reached afterwards.
        EndSession();
    }
    stCptProvNode* node = nullptr;
    provider->GetHandle(node);
    return cptOpenSession(node, &m_pHandle);
}

int CCryptoSession::EndSession()
{
    int rc = cptCloseSession(m_pHandle);
    m_pHandle = nullptr;
    return rc;
}

int CCryptoSession::GetHandle(stCptSsnNode*& handle) const
{
    handle = m_pHandle;
    return RC_SUCCESS;
}

int CCryptoSession::GenerateRandomBytes(CByteBuffer& buffer)
{
    int rc = cptGenRandomBytes(m_pHandle, buffer.GetData(), buffer.GetCapacity());
    buffer.SetCount(buffer.GetCapacity());
    return rc;
}
