/*
 * Owns one certificate request handle, made by Generate or Import and released by Destroy. Both
 * build the new handle first and pass it to Adopt only on success, so a failed call keeps the
 * former request. File, import and export work is left to the static helpers of CBaseCert.
 */
#include "ccertrequest.h"

#include "cbasecert.h"
#include "creturncode.h"

CCertRequest::CCertRequest() : m_pHandle(nullptr) {}

CCertRequest::~CCertRequest()
{
    Destroy();
}

// Destroy's result is ignored, because having no former request is the normal first case.
void CCertRequest::Adopt(stKptHandle* handle)
{
    Destroy();
    m_pHandle = handle;
}

int CCertRequest::Generate(CCryptoKey* key, CCertProvider* provider, const PString& country,
                           const PString& organisation, const PString& unit, const PString& commonName)
{
    if (key == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptProvNode* node = nullptr;
    int rc = CBaseCert::ProviderHandle(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptKeyNode* priv = nullptr;
    stCptKeyNode* pub = nullptr;
    if (key->GetPrivateKeyHandle(priv) != RC_SUCCESS || key->GetPublicKeyHandle(pub) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    stKptHandle* made = nullptr;
    rc = kptGenCertReq(node, priv, pub, country.c_str(), organisation.c_str(), unit.c_str(),
                       commonName.c_str(), &made);
    if (rc == RC_SUCCESS)
    {
        Adopt(made);
    }
    return rc;
}

int CCertRequest::GetHandle(stKptHandle*& handle) const
{
    // Succeeds without a request too, so callers must check the handle for null.
    handle = m_pHandle;
    return RC_SUCCESS;
}

int CCertRequest::GetInfo(CCertRequestInfo& info)
{
    if (m_pHandle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptReqInfo raw = {};
    const int rc = kptGetReqInfo(m_pHandle, &raw);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The texts are taken into m_info before raw is released below. The result returned is that of
    // the release, so info is already filled if only that step fails.
    m_info.Initialize(raw.pszFingerprint, raw.pszSubject);
    info = m_info;
    return kptDestroyReqInfo(&raw);
}

int CCertRequest::Import(CCertProvider* provider, CByteBuffer& bytes)
{
    stKptHandle* made = nullptr;
    const int rc = CBaseCert::ImportHandle(provider, bytes, kptImportReq, made);
    if (rc == RC_SUCCESS)
    {
        Adopt(made);
    }
    return rc;
}

int CCertRequest::LoadFromFile(const PString& path, CCertProvider* provider)
{
    CByteBuffer bytes;
    const int rc = CBaseCert::ReadProviderFile(path, provider, bytes);
    // A failed read returns before Import, leaving the held request untouched.
    return rc == RC_SUCCESS ? Import(provider, bytes) : rc;
}

int CCertRequest::Export(CByteBuffer& out)
{
    return CBaseCert::ExportHandle(m_pHandle, out, kptExportReq);
}

// Writes the bytes it is given and does not look at the held request; a caller saving that one
// runs Export first.
int CCertRequest::SaveToFile(const PString& path, CByteBuffer& data)
{
    return CBaseCert::WriteFile(path, data);
}

int CCertRequest::Destroy()
{
    return CBaseCert::DestroyHandle(m_pHandle, kptDestroyReq);
}
