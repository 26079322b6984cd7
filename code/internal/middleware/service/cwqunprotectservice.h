#pragma once

#include "cwqunprotectreq.h"
#include "cwqunprotectrsp.h"
#include "cservicehandler.h"

// Answers message 9029 with 9030: unprotects one value through
// a pooled provider handler. A refused or failed operation is answered with
// a class-400 error whose return code is the provider's log return code.
class CWQUnProtectService : public CServiceHandler
{
public:
    explicit CWQUnProtectService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQUnProtectService() override = default;

    int Terminate() override { return 1; }
    // The packing result (1 when an answer, possibly an error, is in it).
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled; 0 with the error set.
    int DecryptData(CWQUnProtectReq& request, CWQUnProtectRsp& response, CError& error, const PString& clientAddress);
    static CServiceHandler* Create(CServiceManager* manager);
};
