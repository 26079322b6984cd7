#pragma once

#include "cservicehandler.h"

// Answers 3524 with 3525: the server's version, its platform and the sizes
// of the policy share and the codebook share.
class CGetServerInfoService : public CServiceHandler
{
public:
    static constexpr int m_i4PolicyShmSize = 20000000;
    static constexpr int m_i4TokenShmSize = 402653184;

    explicit CGetServerInfoService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CGetServerInfoService() override = default;

    int Terminate() override { return 1; }
    // The packing result.
    int Execute(const CRequest& request, CResponse& response) override;
    static CServiceHandler* Create(CServiceManager* manager);
    // Set once at start-up, before any request.
    static void SetVersionNumber(const PString& version) { m_tsVersion = version; }
    static PString GetVersionNumber() { return m_tsVersion; }

private:
    static PString m_tsVersion;
};
