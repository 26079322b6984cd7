#pragma once

#include "cwqgetcurrentkeyidreq.h"
#include "cwqgetcurrentkeyidrsp.h"
#include "cservicehandler.h"

// Answers 9052 with 9053: the key id that is current for a data element.
class CWQGetCurrentKeyIdService : public CServiceHandler
{
public:
    explicit CWQGetCurrentKeyIdService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQGetCurrentKeyIdService() override = default;

    int Terminate() override { return 1; }
    // The packing result.
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled, else a failure code with the error set.
    int GetCurrentKeyId(CWQGetCurrentKeyIdReq& request, CWQGetCurrentKeyIdRsp& response, CError& error);
    static CServiceHandler* Create(CServiceManager* manager);
};
