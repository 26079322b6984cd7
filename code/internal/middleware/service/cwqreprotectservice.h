#pragma once

#include "cwqreencryptreq.h"
#include "cwqreencryptrsp.h"
#include "cservicehandler.h"

// Answers message 9004 with 9005: reprotects one value through
// a pooled provider handler. A refused or failed operation is answered with
// a class-400 error whose return code is the provider's log return code.
class CWQReProtectService : public CServiceHandler
{
public:
    explicit CWQReProtectService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQReProtectService() override = default;

    int Terminate() override { return 1; }
    // The packing result (1 when an answer, possibly an error, is in it).
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled; 0 with the error set.
    int ReencryptData(CWQReencryptReq& request, CWQReencryptRsp& response, CError& error, const PString& clientAddress);
    static CServiceHandler* Create(CServiceManager* manager);
};
