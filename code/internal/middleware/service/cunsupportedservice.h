#pragma once

#include "cservicehandler.h"

// The answer to a request nobody serves: a class-400 "Unsupported request!"
// error under the request id plus one.
class CUnsupportedService : public CServiceHandler
{
public:
    explicit CUnsupportedService(CServiceManager* manager) : CServiceHandler(manager) {}
    ~CUnsupportedService() override = default;

    int Terminate() override { return 1; }
    // 1 whatever the packing gave.
    int Execute(const CRequest& request, CResponse& response) override;
    static CServiceHandler* Create(CServiceManager* manager);
    // Packs a class-400 error answer with this text under the request id
    // plus one: the packing result.
    static int PackError(const CRequest& request, CResponse& response, const PString& text);
};
