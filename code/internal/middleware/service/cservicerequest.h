#pragma once

#include "crequest.h"

class CServiceHandler;
class CServiceManager;

// One registration: a message id (in the header) and the function that
// makes a new service object for one request of that id.
class CServiceRequest : public CRequest
{
public:
    using CreateFunction = CServiceHandler* (*)(CServiceManager*);

    CServiceRequest();
    CServiceRequest(unsigned int messageId, CreateFunction create);
    CServiceRequest(const CServiceRequest& other) = default;
    CServiceRequest& operator=(const CServiceRequest& other) = default;
    ~CServiceRequest() override = default;

    CreateFunction GetCreateFunction() const { return m_pfnCreate; }
    void SetCreateFunction(CreateFunction create) { m_pfnCreate = create; }

    // Equal message ids.
    bool operator==(const CRequest& other) const;
    bool operator==(const CServiceRequest& other) const;
    bool operator<(const CServiceRequest& other) const;

private:
    CreateFunction m_pfnCreate;
};
