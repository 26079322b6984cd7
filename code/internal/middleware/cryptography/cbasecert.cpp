/*
 * Owns one certificate handle of the kpt library and moves certificates between files, buffers and
 * that library. Loading reads a file into a buffer and imports it through the provider's handle;
 * saving exports into a buffer and writes that out. The handle helpers take the library function
 * as a parameter, so the same null checks and clearing can serve handles with other import, export
 * and destroy functions.
 */
#include "cbasecert.h"

#include "cfile.h"
#include "creturncode.h"
#include "csecretfile.h"

CBaseCert::CBaseCert() : m_pHandle(nullptr) {}

CBaseCert::~CBaseCert()
{
    Destroy();
}

int CBaseCert::GetHandle(stKptHandle*& handle) const
{
    handle = m_pHandle;
    return m_pHandle != nullptr ? RC_SUCCESS : RC_INVALID_PARAMETER;
}

int CBaseCert::ProviderHandle(CCertProvider* provider, stKptProvNode*& handle)
{
    if (provider == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return provider->GetHandle(handle) == RC_SUCCESS ? RC_SUCCESS : RC_FAILED;
}

void CBaseCert::Adopt(stKptHandle* handle)
{
    Destroy();
    m_pHandle = handle;
}

int CBaseCert::Import(CCertProvider* provider, CByteBuffer& bytes)
{
    stKptHandle* made = nullptr;
    const int rc = ImportHandle(provider, bytes, kptImportCert, made);
    // The new handle is made before the old one is destroyed, so a failed import leaves the loaded
    // certificate as it was.
    if (rc == RC_SUCCESS)
    {
        Adopt(made);
    }
    return rc;
}

int CBaseCert::ReadFile(const PString& path, unsigned int capacity, CByteBuffer& out)
{
    out = CByteBuffer(capacity);
    if (out.GetCapacity() < capacity)
    {
        return RC_OUT_OF_MEMORY;
    }
    return CSecretFile::Read(path, out);
}

int CBaseCert::WriteFile(const PString& path, const CByteBuffer& data)
{
    CFile file;
    int rc = file.Open(path.c_str(), "wb");
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    unsigned int written = 0;
    rc = file.Write(data.GetData(), data.GetCount(), &written);
    if (rc == RC_SUCCESS && written != data.GetCount())
    {
        rc = RC_FAILED;
    }
    // Close runs even after a failed write, and its result counts because buffered bytes may be
    // written only then. The first error is the one returned.
    const int closed = file.Close();
    return rc == RC_SUCCESS ? closed : rc;
}

int CBaseCert::LoadFromFile(const PString& path, CCertProvider* provider)
{
    CByteBuffer bytes;
    const int rc = ReadFile(path, FILE_CAPACITY, bytes);
    return rc == RC_SUCCESS ? Import(provider, bytes) : rc;
}

int CBaseCert::Export(CByteBuffer& out)
{
    return ExportHandle(m_pHandle, out, kptExportCert);
}

int CBaseCert::SaveToFile(const PString& path)
{
    CByteBuffer bytes(FILE_CAPACITY);
    // Exporting comes first, so a failure there leaves an existing file untouched.
    const int rc = Export(bytes);
    return rc == RC_SUCCESS ? WriteFile(path, bytes) : rc;
}

int CBaseCert::GetInfo(CCertInfo& info)
{
    if (m_pHandle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stKptCertInfo raw = {};
    const int rc = kptGetCertInfo(m_pHandle, &raw);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The strings belong to raw, so they are handed on before raw is destroyed. The result is that
    // of the cleanup, so info can be filled although the call reports an error.
    info.Initialize(raw.pszFingerprint, raw.pszNotAfter, raw.pszNotBefore, raw.pszSubject, raw.pszIssuer);
    return kptDestroyCertInfo(&raw);
}

int CBaseCert::Destroy()
{
    return DestroyHandle(m_pHandle, kptDestroyCert);
}

int CBaseCert::ReadProviderFile(const PString& path, CCertProvider* provider, CByteBuffer& bytes)
{
    if (provider == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return ReadFile(path, FILE_CAPACITY, bytes);
}

int CBaseCert::ImportHandle(CCertProvider* provider, CByteBuffer& bytes,
                            int (*importer)(stKptProvNode*, const stKptData*, stKptHandle**),
                            stKptHandle*& made)
{
    stKptProvNode* node = nullptr;
    const int rc = ProviderHandle(provider, node);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stKptData data = {bytes.GetCount(), bytes.GetData()};
    return importer(node, &data, &made);
}

int CBaseCert::ExportHandle(stKptHandle* handle, CByteBuffer& out, int (*exporter)(stKptHandle*, stKptData*))
{
    if (handle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return ExportInto(out, [handle, exporter](stKptData* data) { return exporter(handle, data); });
}

int CBaseCert::DestroyHandle(stKptHandle*& handle, int (*destroyer)(stKptHandle*))
{
    if (handle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int rc = destroyer(handle);
    // The pointer is cleared through the reference only on success: a second call then returns -1
    // instead of destroying twice, and after a failure the handle remains for another try.
    if (rc == RC_SUCCESS)
    {
        handle = nullptr;
    }
    return rc;
}
