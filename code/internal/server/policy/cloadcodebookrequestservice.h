#pragma once

#include "cservicehandler.h"

class CServiceManager;

// Message 4306 as a registered service: unpacks the load-codebook request,
// runs the load-codebook service over the application's policy host and
// answers with its outcome. The service manager serves this id only to
// requests handed over inside the process.
class CLoadCodebookRequestService : public CServiceHandler
{
public:
    explicit CLoadCodebookRequestService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CLoadCodebookRequestService() override = default;

    static CServiceHandler* Create(CServiceManager* manager);
    int Terminate() override { return 1; }
    // 1 with the answer (status 1, or the error of a failed load) in the
    // response; else the packing code.
    int Execute(const CRequest& request, CResponse& response) override;
};
