#pragma once

#include "cwqcheckaccessreq.h"
#include "cwqcheckaccessrsp.h"
#include "cservicehandler.h"

// Answers 9016 with 9017: may this user perform this access on this data element.
class CWQCheckAccessService : public CServiceHandler
{
public:
    explicit CWQCheckAccessService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQCheckAccessService() override = default;

    int Terminate() override { return 1; }
    // The packing result.
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled, else a failure code with the error set.
    int CheckAccess(CWQCheckAccessReq& request, CWQCheckAccessRsp& response, CError& error, const PString& clientAddress);
    static CServiceHandler* Create(CServiceManager* manager);
};
