#pragma once

#include "cwqgetkeyidreq.h"
#include "cwqgetkeyidrsp.h"
#include "cservicehandler.h"

// Answers 9054 with 9055: the key id that protected a given value.
class CWQGetKeyIdService : public CServiceHandler
{
public:
    explicit CWQGetKeyIdService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQGetKeyIdService() override = default;

    int Terminate() override { return 1; }
    // The packing result.
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled, else a failure code with the error set.
    int GetKeyIdFromData(CWQGetKeyIdReq& request, CWQGetKeyIdRsp& response, CError& error);
    static CServiceHandler* Create(CServiceManager* manager);
};
