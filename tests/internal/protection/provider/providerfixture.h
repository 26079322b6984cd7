#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "ppolicybuilder.h"
#include "zavrecords.h"

// A zero-filled provider record (too large for the stack of a test).
inline std::unique_ptr<stZAV_PROVIDER> NewProvider()
{
    auto provider = std::make_unique<stZAV_PROVIDER>();
    std::memset(provider.get(), 0, sizeof(stZAV_PROVIDER));
    return provider;
}

// Serialises the builder into image (private memory, no share) and returns a
// provider that reads it; destroys the builder. Null when it cannot.
inline std::unique_ptr<stZAV_PROVIDER> ImageProvider(stP_POLICYBUILDER* builder,
                                                     std::vector<unsigned char>& image)
{
    unsigned int size = P_getPolicyBuilderSize(builder);
    image.assign(size, 0);
    const int rc = P_serializePolicyBuilder(builder, image.data(), &size, nullptr);
    P_destroyPolicyBuilder(&builder, nullptr);
    if (rc != 1)
        return nullptr;
    auto provider = NewProvider();
    provider->m_pPolicyShare = image.data();
    return provider;
}
