/*
 * Loads PKCS#11 modules and shares each one between several users of the process. pkcsiOpenModule
 * loads the library, fetches its function list and looks that pointer up in a registry guarded by
 * one mutex; the first user initialises the module, later ones only raise a count.
 * pkcsiCloseModule lowers the count, finalises on the last close if the initialisation was done
 * here, and then unloads. Each successful open needs one close with the same reference. PKCS#11
 * results become RC codes through pkcsiMapRv.
 */
#include "creturncode.h"
#include "pkcs.h"
#include "psystem.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace
{

// Both ends are inclusive; a row for a single code has ulFrom equal to ulTo.
struct stRvRange
{
    CK_RV ulFrom;
    CK_RV ulTo;
    int i4Code;
};

// Searched from the top, and codes in no row become RC_FAILED. The PIN row runs from
// CKR_PIN_INCORRECT (0xA0) to CKR_PIN_LOCKED (0xA4), so an expired PIN (0xA3) also gives
// RC_CRYPTO_LOGIN_FAILED.
const stRvRange kRvMap[] = {
    {CKR_OK, CKR_OK, RC_SUCCESS},
    {CKR_HOST_MEMORY, CKR_HOST_MEMORY, RC_OUT_OF_MEMORY},
    {CKR_ATTRIBUTE_TYPE_INVALID, CKR_ATTRIBUTE_TYPE_INVALID, RC_NO_VALID_PROTOCOLS},
    {CKR_DATA_INVALID, CKR_DATA_INVALID, RC_INVALID_PARAMETER},
    {CKR_ENCRYPTED_DATA_INVALID, CKR_ENCRYPTED_DATA_INVALID, RC_INVALID_PARAMETER},
    {CKR_DATA_LEN_RANGE, CKR_DATA_LEN_RANGE, RC_DATA_LENGTH_INVALID},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, CKR_ENCRYPTED_DATA_LEN_RANGE, RC_DATA_LENGTH_INVALID},
    {CKR_PIN_INCORRECT, CKR_PIN_LOCKED, RC_CRYPTO_LOGIN_FAILED},
    {CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_WRITE_PROTECTED, RC_NO_HARDWARE_TOKEN},
    {CKR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL, RC_BUFFER_TOO_SMALL},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_CRYPTOKI_ALREADY_INITIALIZED, RC_ALREADY_EXISTS},
};

// One initialised module of the process.
struct stModuleEntry
{
    // Key of the registry: two opens count as users of one module when they get the same pointer.
    CK_FUNCTION_LIST* pFuncs;
    uint32_t ui4Users;
    // True only when C_Initialize returned CKR_OK here; otherwise the last close leaves C_Finalize
    // alone.
    bool bInitialisedHere;
};

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<stModuleEntry>& registry()
{
    static std::vector<stModuleEntry> entries;
    return entries;
}

// The result points into the vector, so it holds only until the next push_back or erase. Keep the
// registry lock from the lookup to the last use.
stModuleEntry* findEntry(CK_FUNCTION_LIST* funcs)
{
    for (stModuleEntry& entry : registry())
    {
        if (entry.pFuncs == funcs)
        {
            return &entry;
        }
    }
    return nullptr;
}

// Common exit of a failed open: unloads the library, reports the step if asked to, and passes the
// code through so that the caller can return it directly.
int failOpen(void** module, ePkcsOpenStep step, ePkcsOpenStep* failedStep, int code)
{
    P_unloadLoadModule(module, nullptr);
    if (failedStep != nullptr)
    {
        *failedStep = step;
    }
    return code;
}

// First user: initialise and check the version. Called with the lock held.
int initialiseModule(CK_FUNCTION_LIST* funcs, bool* initialisedHere, ePkcsOpenStep* step)
{
    CK_C_INITIALIZE_ARGS args;
    memset(&args, 0, sizeof(args));
    // Lets the module use the operating system's locks, which it needs when several threads call
    // it; the callback pointers stay null.
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = funcs->C_Initialize(&args);
    // Another part of the process may have initialised it without us; then
    // it is theirs to finalise.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
    {
        *step = PKCS_STEP_INITIALIZE;
        return pkcsiMapRv(rv);
    }
    *initialisedHere = (rv == CKR_OK);
    CK_INFO info;
    memset(&info, 0, sizeof(info));
    rv = funcs->C_GetInfo(&info);
    int code = RC_SUCCESS;
    if (rv != CKR_OK)
    {
        *step = PKCS_STEP_GET_INFO;
        code = pkcsiMapRv(rv);
    }
    else if (info.cryptokiVersion.major != 2)
    {
        *step = PKCS_STEP_VERSION;
        code = RC_FAILED;
    }
    // A failed open makes no registry entry, so no later close would undo our own initialisation.
    if (code != RC_SUCCESS && *initialisedHere)
    {
        funcs->C_Finalize(nullptr);
    }
    return code;
}

} // namespace

int pkcsiMapRv(CK_RV rv)
{
    for (const stRvRange& range : kRvMap)
    {
        if (rv >= range.ulFrom && rv <= range.ulTo)
        {
            return range.i4Code;
        }
    }
    return RC_FAILED;
}

int pkcsiOpenModule(const char* path, stPkcsModuleRef* ref, ePkcsOpenStep* failedStep, stP_RETURNINFO* info)
{
    if (failedStep != nullptr)
    {
        *failedStep = PKCS_STEP_NONE;
    }
    if (path == nullptr || ref == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    void* module = nullptr;
    int rc = P_loadLoadModule(&module, path, info);
    if (rc != RC_SUCCESS)
    {
        return failOpen(&module, PKCS_STEP_LOAD, failedStep, rc);
    }
    void* entry = nullptr;
    rc = P_getFuncAddress(&module, &entry, "C_GetFunctionList", info);
    if (rc != RC_SUCCESS)
    {
        return failOpen(&module, PKCS_STEP_LOAD, failedStep, rc);
    }
    CK_FUNCTION_LIST* funcs = nullptr;
    CK_RV rv = reinterpret_cast<CK_C_GetFunctionList>(entry)(&funcs);
    if (rv != CKR_OK || funcs == nullptr)
    {
        return failOpen(&module, PKCS_STEP_FUNCTION_LIST, failedStep,
                        rv != CKR_OK ? pkcsiMapRv(rv) : RC_FAILED);
    }
    {
        // Held across the initialisation too, so a second thread opening the same module waits and
        // then finds the entry instead of initialising again.
        std::lock_guard<std::mutex> guard(registryLock());
        stModuleEntry* known = findEntry(funcs);
        if (known != nullptr)
        {
            ++known->ui4Users;
        }
        else
        {
            bool initialisedHere = false;
            ePkcsOpenStep step = PKCS_STEP_NONE;
            rc = initialiseModule(funcs, &initialisedHere, &step);
            if (rc != RC_SUCCESS)
            {
                return failOpen(&module, step, failedStep, rc);
            }
            registry().push_back({funcs, 1, initialisedHere});
        }
    }
    ref->pvModule = module;
    ref->pFuncs = funcs;
    return RC_SUCCESS;
}

int pkcsiCloseModule(stPkcsModuleRef* ref)
{
    if (ref == nullptr || ref->pFuncs == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = RC_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(registryLock());
        stModuleEntry* entry = findEntry(ref->pFuncs);
        if (entry != nullptr && --entry->ui4Users == 0)
        {
            // Copied out first, because the erase below leaves the entry pointer invalid.
            const bool finalise = entry->bInitialisedHere;
            CK_FUNCTION_LIST* funcs = entry->pFuncs;
            registry().erase(registry().begin() + (entry - registry().data()));
            if (finalise)
            {
                // Must run before the unload below, while the module's code is still mapped.
                rc = pkcsiMapRv(funcs->C_Finalize(nullptr));
            }
        }
    }
    // Makes a second close return RC_INVALID_PARAMETER instead of lowering the count twice.
    ref->pFuncs = nullptr;
    // An unload failure is reported only when finalising went well, so the first error wins.
    if (P_unloadLoadModule(&ref->pvModule, nullptr) != RC_SUCCESS && rc == RC_SUCCESS)
    {
        rc = RC_FAILED;
    }
    return rc;
}
