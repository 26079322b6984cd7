#pragma once

#include "cwqprotectreq.h"
#include "cwqprotectrsp.h"
#include "cservicehandler.h"

// Answers message 9027 with 9028: protects one value through
// a pooled provider handler. A refused or failed operation is answered with
// a class-400 error whose return code is the provider's log return code.
class CWQProtectService : public CServiceHandler
{
public:
    explicit CWQProtectService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CWQProtectService() override = default;

    int Terminate() override { return 1; }
    // The packing result (1 when an answer, possibly an error, is in it).
    int Execute(const CRequest& request, CResponse& response) override;
    // 1 with the response filled; 0 with the error set.
    int EncryptData(CWQProtectReq& request, CWQProtectRsp& response, CError& error, const PString& clientAddress);
    static CServiceHandler* Create(CServiceManager* manager);
};
