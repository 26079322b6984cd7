/*
 * Builds, imports, exports and describes a revocation list through the kpt library calls. Two
 * handles carry the state: the build context, which lives from Initialize to a successful Finish,
 * and the finished list, which Finish or Import puts in place through Adopt. Update needs the
 * context, GetInfo the finished list. File access and most handle work go through static helpers
 * of CBaseCert.
 */
#include "ccrl.h"

#include "creturncode.h"

CCrl::CCrl() : m_pHandle(nullptr), m_pContext(nullptr) {}

// A build context that was never finished cannot be released: the library
// has no call for it.
CCrl::~CCrl()
{
    Destroy();
}

void CCrl::Adopt(stKptHandle* handle)
{
    // The result is ignored on purpose: it is also a failure code when no list was held.
    Destroy();
    m_pHandle = handle;
}

int CCrl::Initialize(CCaCert* caCert, CCryptoKey* caKey)
{
    if (caCert == nullptr || caKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // One build at a time: a second context would overwrite the only pointer to the first.
    if (m_pContext != nullptr)
    {
        return RC_ALREADY_EXISTS;
    }
    stKptHandle* ca = nullptr;
    stCptKeyNode* key = nullptr;
    if (caCert->GetHandle(ca) != RC_SUCCESS || caKey->GetPrivateKeyHandle(key) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    return kptInitCRL(key, ca, &m_pContext);
}

int CCrl::Update(CClientCert* cert)
{
    if (m_pContext == nullptr || cert == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptHandle* handle = nullptr;
    if (cert->GetHandle(handle) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    return kptUpdateCRL(m_pContext, handle);
}

int CCrl::Finish(unsigned int nextUpdateSeconds)
{
    if (m_pContext == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptHandle* made = nullptr;
    const int rc = kptFinishCRL(m_pContext, nextUpdateSeconds, &made);
    // After a failure the context stays open and the earlier list stays held.
    if (rc == RC_SUCCESS)
    {
        m_pContext = nullptr; // released by the library on success
        Adopt(made);
    }
    return rc;
}

int CCrl::GetHandle(stKptHandle*& handle) const
{
    handle = m_pHandle;
    return RC_SUCCESS;
}

int CCrl::GetContexHandle(stKptCrlContext*& handle) const
{
    handle = m_pContext;
    return RC_SUCCESS;
}

int CCrl::GetInfo(CCrlInfo& info)
{
    if (m_pHandle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptCrlInfo raw = {};
    if (kptGetCRLInfo(m_pHandle, &raw) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    // The library's last update and the class's this update are the same value.
    m_info.Initialize(raw.pszFingerprint, raw.pszNextUpdate, raw.pszLastUpdate, raw.pszIssuer);
    info = m_info;
    // info is already filled here, even when this release fails and its code is returned.
    return kptDestroyCRLInfo(&raw);
}

int CCrl::Import(CCertProvider* provider, CByteBuffer& bytes)
{
    stKptHandle* made = nullptr;
    const int rc = CBaseCert::ImportHandle(provider, bytes, kptImportCRL, made);
    if (rc == RC_SUCCESS)
    {
        Adopt(made);
    }
    return rc;
}

int CCrl::LoadFromFile(const PString& path, CCertProvider* provider)
{
    CByteBuffer bytes;
    const int rc = CBaseCert::ReadProviderFile(path, provider, bytes);
    return rc == RC_SUCCESS ? Import(provider, bytes) : rc;
}

int CCrl::Export(CByteBuffer& out)
{
    return CBaseCert::ExportHandle(m_pHandle, out, kptExportCRL);
}

int CCrl::SaveToFile(const PString& path, CByteBuffer& data)
{
    return CBaseCert::WriteFile(path, data);
}

int CCrl::Destroy()
{
    return CBaseCert::DestroyHandle(m_pHandle, kptDestroyCRL);
}
