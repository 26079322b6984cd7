#pragma once

#include "cwqgetdefaultdataelementreq.h"
#include "cwqgetdefaultdataelementrsp.h"
#include "cservicehandler.h"

// Answers 9014 with 9015: the default data element of a policy (empty when it has none or the policy is unknown).
class CWQGetDefaultDataelementService : public CServiceHandler
{
public:
    explicit CWQGetDefaultDataelementService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQGetDefaultDataelementService() override = default;

    int Terminate() override { return 1; }
    // The packing result.
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled, else a failure code with the error set.
    int ReadPolicyInfo(CWQGetDefaultDataelementReq& request, CWQGetDefaultDataelementRsp& response, CError& error);
    static CServiceHandler* Create(CServiceManager* manager);
};
