#pragma once

// Internal to the provider libraries: zeroed allocation through the library's
// memory hooks and the provider-node life cycle the certificate and network
// libraries share.

#include <cstdint>
#include <cstring>

#include "cpt.h"
#include "creturncode.h"

template <typename T> T* cptiAllocZeroed()
{
    T* made = static_cast<T*>(cptiMalloc(sizeof(T), nullptr, nullptr));
    if (made != nullptr)
    {
        memset(made, 0, sizeof(T));
    }
    return made;
}

inline void cptiRelease(void* p)
{
    cptiFree(p, nullptr, nullptr);
}

// Makes a node of the one provider type the library serves and lets the
// provider initialise it; the node is released again when that fails.
template <typename Node, typename Funcs>
int cptiInitProviderNode(uint32_t provType, uint32_t served, Funcs* funcs, const void* config, Node** node)
{
    if (provType != served || node == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    Node* made = cptiAllocZeroed<Node>();
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    made->ui4ProvType = served;
    made->pFuncs = funcs;
    const int rc = made->pFuncs->InitProvider(config, made->pvProvData);
    if (rc != RC_SUCCESS)
    {
        cptiRelease(made);
        return rc;
    }
    *node = made;
    return RC_SUCCESS;
}

// Closes the provider and releases the node; a node whose provider refuses to
// close is kept.
template <typename Node> int cptiRemoveProviderNode(Node* node)
{
    if (node == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int rc = node->pFuncs->CloseProvider(node->pvProvData);
    if (rc == RC_SUCCESS)
    {
        cptiRelease(node);
    }
    return rc;
}
