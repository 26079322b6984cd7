#pragma once

// Something a service keeps for the whole life of one served connection
// instead of taking it anew for every request, such as a pooled handler.
// The connection destroys it when it ends; the destructor gives it back.
class CConnectionResource
{
public:
    CConnectionResource() = default;
    CConnectionResource(const CConnectionResource&) = delete;
    CConnectionResource& operator=(const CConnectionResource&) = delete;
    virtual ~CConnectionResource() = default;
};
