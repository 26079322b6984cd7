/*
 * Starts and stops the crypto library, routes its memory through replaceable hooks and manages
 * providers and sessions. A provider node carries a function table chosen by its type, and later
 * calls dispatch through that table without knowing which provider is behind it. The usual order
 * is start, provider, session, keys, and the reverse to shut down: sessions keep a bare pointer to
 * their provider node, so it must outlive them.
 */
#include "cpt.h"
#include "creturncode.h"
#include "pip.h"
#include "preturninfo.h"
#include "scr.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

// All three null means that no hooks are installed yet; cptInitLibrary sets them together and
// once.
stCptMemFuncs g_sysCalls = {nullptr, nullptr, nullptr};
// Counts successful starts that have not been matched by a stop. After two starts it is 2; the
// first stop makes it 1, and the second makes it 0 and terminates the built-in provider.
uint32_t g_ui4Init_state = 0;

// Static nodes for keys set without a real session. They do not come from the hooks, so
// cptRemoveProvider refuses this provider node, and cptOpenSession opens no further sessions on
// it.
stCptProvNode pip4CptNode = {CPT_PIP, {0, nullptr}, &pip4CptFuncs};
stCptSsnNode pipSsnNode = {&pip4CptNode, {0}, {0, nullptr}, {}};

void* cptiDefMalloc(size_t size, void*, void*)
{
    return malloc(size);
}

void* cptiDefRealloc(void* ptr, size_t size, void*, void*)
{
    return realloc(ptr, size);
}

void cptiDefFree(void* ptr, void*, void*)
{
    free(ptr);
}

namespace
{

// OpenSSL's file and line arguments are dropped.
void* cptiMapMalloc(size_t size, const char*, int)
{
    // OpenSSL has no memory parameters to offer, so custom hooks must cope with null for both.
    return g_sysCalls.pfMalloc(size, nullptr, nullptr);
}

void* cptiMapRealloc(void* ptr, size_t size, const char*, int)
{
    return g_sysCalls.pfRealloc(ptr, size, nullptr, nullptr);
}

void cptiMapFree(void* ptr, const char*, int)
{
    g_sysCalls.pfFree(ptr, nullptr, nullptr);
}

const stCptMemFuncs kDefaultHooks = {cptiDefMalloc, cptiDefRealloc, cptiDefFree};

} // namespace

int cptInitLibrary(const stCptMemFuncs* hooks)
{
    if (hooks == nullptr || hooks->pfMalloc == nullptr || hooks->pfRealloc == nullptr ||
        hooks->pfFree == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The first set of hooks wins. A later call reports success but changes nothing, because
    // blocks already handed out must go back to the functions that made them.
    if (g_sysCalls.pfMalloc != nullptr)
    {
        return RC_SUCCESS;
    }
    // Must be set before OpenSSL is told about the mapping functions, which call through
    // g_sysCalls without a null check.
    g_sysCalls = *hooks;
    // Takes effect only before OpenSSL's first allocation; otherwise OpenSSL
    // keeps the C library's functions, which the default hooks are anyway.
    (void)CRYPTO_set_mem_functions(cptiMapMalloc, cptiMapRealloc, cptiMapFree);
    return RC_SUCCESS;
}

void* cptiMalloc(size_t size, void* param1, void* param2)
{
    // An allocation before any start installs the default hooks for good, so an application with
    // its own hooks must call cptInitLibrary before anything that allocates here.
    if (g_sysCalls.pfMalloc == nullptr && cptInitLibrary(&kDefaultHooks) != RC_SUCCESS)
    {
        return nullptr;
    }
    return g_sysCalls.pfMalloc(size, param1, param2);
}

void* cptiRealloc(void* ptr, size_t size, void* param1, void* param2)
{
    // Unlike cptiMalloc, this does not install the defaults and fails when there are no hooks.
    if (g_sysCalls.pfRealloc == nullptr)
    {
        return nullptr;
    }
    return g_sysCalls.pfRealloc(ptr, size, param1, param2);
}

void cptiFree(void* ptr, void* param1, void* param2)
{
    if (ptr != nullptr && g_sysCalls.pfFree != nullptr)
    {
        g_sysCalls.pfFree(ptr, param1, param2);
    }
}

int cptAppInitCryptoLibrary(char* message)
{
    // Repeated starts only raise the count; the provider and the scrambling library are
    // initialized on the first one.
    if (g_ui4Init_state > 0)
    {
        ++g_ui4Init_state;
        return RC_SUCCESS;
    }
    // Keeps hooks that the application installed earlier, since cptInitLibrary then returns
    // success without replacing them.
    int rc = cptInitLibrary(&kDefaultHooks);
    if (rc != RC_SUCCESS)
    {
        P_setInfoMessage("Failed to set memory functions in crypto library", message);
        return rc;
    }
    // g_seedLock is a process-lifetime mutex: creating it cannot fail, and the
    // seed pool stays usable by the poller and the scrambling library even
    // outside a start/stop pair.
    rc = pipAppInitCryptoProvider();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = scrInitLibrary();
    if (rc != RC_SUCCESS)
    {
        P_setInfoMessage("Failed to initialize scrambling", message);
        return rc;
    }
    g_ui4Init_state = 1;
    return RC_SUCCESS;
}

int cptAppTerminateCryptoLibrary(void*)
{
    // A stop without a start is harmless and keeps the unsigned count from wrapping.
    if (g_ui4Init_state == 0)
    {
        return RC_SUCCESS;
    }
    if (--g_ui4Init_state == 0)
    {
        pipAppTerminateCryptoProvider();
    }
    return RC_SUCCESS;
}

int cptInitProvider(uint32_t provType, const void* provParams, stCptProvNode** node)
{
    if (node == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stCptFuncs* funcs = nullptr;
    if (provType == CPT_PIP)
    {
        funcs = &pip4CptFuncs;
    }
    else if (provType == CPT_PKCS11)
    {
        funcs = &pkcsCptFuncs;
    }
    else
    {
        return RC_INVALID_PARAMETER;
    }
    auto* created = static_cast<stCptProvNode*>(cptiMalloc(sizeof(stCptProvNode), nullptr, nullptr));
    if (created == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    memset(created, 0, sizeof(*created));
    created->ui4ProvType = provType;
    created->pFuncs = funcs;
    // The node is handed out only when the provider accepts its parameters; otherwise it is freed
    // and *node stays as it was.
    int rc = funcs->InitProvider(provParams, &created->provCtx);
    if (rc != RC_SUCCESS)
    {
        cptiFree(created, nullptr, nullptr);
        return rc;
    }
    *node = created;
    return RC_SUCCESS;
}

int cptRemoveProvider(stCptProvNode* node)
{
    if (node == nullptr || node == &pip4CptNode)
    {
        return RC_INVALID_PARAMETER;
    }
    // If the provider refuses to close, the node stays allocated and the caller can go on using it
    // or try again.
    int rc = node->pFuncs->CloseProvider(&node->provCtx);
    if (rc == RC_SUCCESS)
    {
        cptiFree(node, nullptr, nullptr);
    }
    return rc;
}

int cptSupportAlgorithm(stCptProvNode* node, uint32_t algId, uint32_t* flag)
{
    if (node == nullptr || flag == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return node->pFuncs->SupportedAlgorithm(&node->provCtx, algId, flag);
}

int cptGetAlgorithmInfo(uint32_t algId, stCptAlgInfo* info)
{
    const stCptAlgRow* row = cptiFindAlg(algId);
    if (info == nullptr || row == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The zeroed structure and the size - 1 limits keep both strings terminated, even when a table
    // text has to be cut.
    memset(info, 0, sizeof(*info));
    info->ui4AlgId = row->ui4AlgId;
    strncpy(info->szName, row->pszName, sizeof(info->szName) - 1);
    strncpy(info->szOid, row->pszOid, sizeof(info->szOid) - 1);
    info->ui4BlockLen = row->ui4BlockLen;
    info->ui4IvLen = row->ui4IvLen;
    return RC_SUCCESS;
}

// With null infos, counts the supported algorithms; otherwise *count is the array's capacity on
// entry and the number filled on success. With room for 2 and 3 supported, two entries are filled,
// the third gives RC_BUFFER_TOO_SMALL and *count stays 2. A first call with null infos gives the
// size to allocate.
int cptGetProviderAlgorithms(stCptProvNode* node, stCptAlgInfo* infos, uint32_t* count)
{
    if (node == nullptr || count == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    uint32_t found = 0;
    for (const stCptAlgRow& row : algTable)
    {
        uint32_t supported = 0;
        int rc = node->pFuncs->SupportedAlgorithm(&node->provCtx, row.ui4AlgId, &supported);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (supported == 0)
        {
            continue;
        }
        if (infos != nullptr)
        {
            if (*count < found + 1)
            {
                return RC_BUFFER_TOO_SMALL;
            }
            cptGetAlgorithmInfo(row.ui4AlgId, &infos[found]);
        }
        ++found;
    }
    *count = found;
    return RC_SUCCESS;
}

int cptOpenSession(stCptProvNode* node, stCptSsnNode** session)
{
    if (node == nullptr || node == &pip4CptNode || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* created = static_cast<stCptSsnNode*>(cptiMalloc(sizeof(stCptSsnNode), nullptr, nullptr));
    if (created == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // A zeroed node has no active stream key, which the in-use test in cptDestroyKey depends on.
    memset(created, 0, sizeof(*created));
    created->pProvNode = node;
    const stCptFuncs* funcs = node->pFuncs;
    int rc = funcs->OpenSession(&node->provCtx, &created->ssnCtx);
    if (rc != RC_SUCCESS)
    {
        cptiFree(created, nullptr, nullptr);
        return rc;
    }
    // The provider is seeded before the session value is drawn, so the value comes from a seeded
    // generator.
    rc = cptiSeedRandom(&created->ssnCtx, 1, funcs->SeedRandom);
    if (rc == RC_SUCCESS)
    {
        rc = funcs->GenRandomBytes(&created->ssnCtx, created->aSessionValue, CPT_SESSION_VALUE_SIZE);
    }
    if (rc != RC_SUCCESS)
    {
        // The provider session is open by now and must be closed before the node is wiped and
        // freed; the earlier failure had nothing to close.
        funcs->CloseSession(&created->ssnCtx);
        OPENSSL_cleanse(created, sizeof(*created));
        cptiFree(created, nullptr, nullptr);
        return rc;
    }
    *session = created;
    return RC_SUCCESS;
}

int cptCloseSession(stCptSsnNode* session)
{
    if (session == nullptr || cptiIsPseudoSession(session))
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    // The node is wiped, because it holds the session value, and freed only if the provider closes
    // its side. Otherwise the session stays with the caller.
    int rc = session->pProvNode->pFuncs->CloseSession(&session->ssnCtx);
    if (rc == RC_SUCCESS)
    {
        OPENSSL_cleanse(session, sizeof(*session));
        cptiFree(session, nullptr, nullptr);
    }
    return rc;
}
