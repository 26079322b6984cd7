#pragma once

#include "cbytebuffer.h"
#include "ccertinfo.h"
#include "ccertprovider.h"
#include "creturncode.h"
#include "pstring.h"

// An X.509 certificate of the certificate library, passed in and out in DER.
class CBaseCert
{
public:
    // Certificate files are read into this many bytes at most.
    static constexpr unsigned int FILE_CAPACITY = 1024;

    CBaseCert();
    // The library handle has one owner: a copy would release it twice.
    CBaseCert(const CBaseCert&) = delete;
    CBaseCert& operator=(const CBaseCert&) = delete;
    virtual ~CBaseCert();

    // -1 without a certificate.
    int GetHandle(stKptHandle*& handle) const;
    int Import(CCertProvider* provider, CByteBuffer& bytes);
    // -8 for a missing file, -16 for one longer than FILE_CAPACITY; the
    // certificate stays as it was on failure.
    int LoadFromFile(const PString& path, CCertProvider* provider);
    // The library writes into the buffer's storage; count = length on 1.
    int Export(CByteBuffer& out);
    int SaveToFile(const PString& path);
    int GetInfo(CCertInfo& info);
    int Destroy();

    // Shared by the request and revocation-list files.
    static int ReadFile(const PString& path, unsigned int capacity, CByteBuffer& out);
    static int WriteFile(const PString& path, const CByteBuffer& data);
    static int ProviderHandle(CCertProvider* provider, stKptProvNode*& handle);
    // -1 without a provider; otherwise as ReadFile with FILE_CAPACITY.
    static int ReadProviderFile(const PString& path, CCertProvider* provider, CByteBuffer& bytes);
    // made is set only on success.
    static int ImportHandle(CCertProvider* provider, CByteBuffer& bytes,
                            int (*importer)(stKptProvNode*, const stKptData*, stKptHandle**),
                            stKptHandle*& made);
    // -1 without a handle.
    static int ExportHandle(stKptHandle* handle, CByteBuffer& out, int (*exporter)(stKptHandle*, stKptData*));
    // -1 without a handle; the handle is cleared once the library released it.
    static int DestroyHandle(stKptHandle*& handle, int (*destroyer)(stKptHandle*));
    // Runs a library export into out's storage and sets its count.
    template <typename F> static int ExportInto(CByteBuffer& out, F&& exporter)
    {
        stKptData data = {out.GetCapacity(), out.GetData()};
        if (data.pData == nullptr)
        {
            return RC_BUFFER_TOO_SMALL;
        }
        const int rc = exporter(&data);
        if (rc == RC_SUCCESS)
        {
            out.SetCount(data.ui4Len);
        }
        return rc;
    }

protected:
    // Replaces the held certificate (the old one is released).
    void Adopt(stKptHandle* handle);

private:
    stKptHandle* m_pHandle;
};
