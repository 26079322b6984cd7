#pragma once

#include "cbasemdc.h"

// The server's version, platform and the sizes of the policy share and the
// codebook (token) share, carried as the element "serverinfo".
class CServerInfoMdc : public CBaseMdc
{
public:
    CServerInfoMdc();
    CServerInfoMdc(const CServerInfoMdc& other) = default;
    CServerInfoMdc& operator=(const CServerInfoMdc& other) = default;
    ~CServerInfoMdc() override = default;

    // Appends "version", "platform", "policyshmsize" and "tokenshmsize",
    // each only when set (texts not empty, sizes above 0). 1.
    int Encode(CMessageAttributeList& list) override;
    // "version" must be 1 to 400 characters: else -18 and error 600
    // "version", nothing else read. Absent sizes read 0, an absent platform
    // empty. 1.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    PString GetServerVersion() const { return m_sServerVersion; }
    int SetServerVersion(const PString& version);
    PString GetPlatform() const { return m_sPlatform; }
    int SetPlatform(const PString& platform);
    int GetPolicyShmSize() const { return m_i4PolicyShmSize; }
    int SetPolicyShmSize(int size);
    int GetTokenShmSize() const { return m_i4TokenShmSize; }
    int SetTokenShmSize(int size);

private:
    PString m_sServerVersion;
    PString m_sPlatform;
    int m_i4PolicyShmSize;
    int m_i4TokenShmSize;
};
