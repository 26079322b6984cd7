/*
 * Wraps one library trust store and runs additions and verifications against it. The four public
 * calls share OnObject, which rejects a null object, fetches the object's handle and calls the
 * given library function with store and object. Initialize fills m_pHandle and so comes first;
 * Destroy empties it again.
 */
#include "ctrustedcontainer.h"

#include "ccrl.h"
#include "creturncode.h"

CTrustedContainer::CTrustedContainer() : m_pHandle(nullptr) {}

CTrustedContainer::~CTrustedContainer()
{
    if (m_pHandle != nullptr)
    {
        Destroy();
    }
}

int CTrustedContainer::Initialize(CCertProvider* provider)
{
    stKptProvNode* node = nullptr;
    int rc = CBaseCert::ProviderHandle(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stKptHandle* made = nullptr;
    rc = kptInitTrust(node, &made);
    // The old store is released only once its replacement exists, so a failed call leaves it in
    // place.
    if (rc == RC_SUCCESS)
    {
        if (m_pHandle != nullptr)
        {
            Destroy();
        }
        m_pHandle = made;
    }
    return rc;
}

template <typename T, typename F> int CTrustedContainer::OnObject(T* object, F&& call)
{
    if (object == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptHandle* handle = nullptr;
    if (object->GetHandle(handle) != RC_SUCCESS || handle == nullptr)
    {
        return RC_FAILED;
    }
    return call(m_pHandle, handle);
}

int CTrustedContainer::AddCert(CBaseCert* cert)
{
    return OnObject(cert, kptAddCert);
}

int CTrustedContainer::AddCrl(CCrl* crl)
{
    return OnObject(crl, kptAddCRL);
}

int CTrustedContainer::VerifyCert(CBaseCert* cert)
{
    return OnObject(cert, kptVerifyCert);
}

int CTrustedContainer::VerifyCrl(CCrl* crl)
{
    return OnObject(crl, kptVerifyCRL);
}

int CTrustedContainer::GetHandle(stKptHandle*& handle) const
{
    handle = m_pHandle;
    return RC_SUCCESS;
}

int CTrustedContainer::Destroy()
{
    const int rc = kptDestroyTrust(m_pHandle);
    // Cleared even when the release reports an error, so the destructor does not release it again.
    m_pHandle = nullptr;
    return rc;
}
