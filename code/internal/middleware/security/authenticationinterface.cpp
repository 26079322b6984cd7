/*
 * Loads a plug-in module, keeps its handle and entry points in one heap block of pointer slots,
 * and forwards calls through those slots. authLoad creates the block and has to come first;
 * authOpen then yields the session that the later calls pass back. A session has to be closed
 * before authUnLoad, which takes away both the code and the slots that authClose needs.
 */
#include "authenticationinterface.h"

#include <cstdlib>
#include <cstring>

#include "creturncode.h"
#include "psystem.h"

namespace
{
// The order must follow eAUTH_SLOT, since entry i is stored in slot AUTH_SLOT_GETVERSION + i:
// "authcheck" at index 4 lands in slot 5, AUTH_SLOT_CHECK.
const char* const kEntryPoints[] = {"authgetversion", "authopen",  "authclose",          "authisconnected",
                                    "authcheck",      "authchangepassword", "authgetrolesforuser"};
static_assert(sizeof(kEntryPoints) / sizeof(kEntryPoints[0]) == 7, "seven entry points");
// With 8-byte pointers the eight slots take 8 * 8 = 64 bytes, exactly the block, so a ninth slot
// needs a larger block.
static_assert(8 * sizeof(void*) <= AUTH_MODULE_BLOCK_SIZE, "module block holds eight slots");

void** Slots(void* block)
{
    return static_cast<void**>(block);
}

// The slot holds an untyped address, so nothing checks that T matches the slot; a wrong pair would
// call the plug-in with the wrong signature.
template <typename T>
T Entry(void* block, eAUTH_SLOT slot)
{
    return reinterpret_cast<T>(Slots(block)[slot]);
}

// A null info only loses the text; the code is returned either way.
int Invalid(stP_RETURNINFO* info)
{
    if (info != nullptr)
    {
        P_setInfoMessage("Invalid parameter!", info->m_szMessage);
    }
    return RC_INVALID_PARAMETER;
}
} // namespace

int authLoad(void** block, const char* path, stP_RETURNINFO* info)
{
    // The caller's pointer must start as null: overwriting a loaded block would lose its module
    // handle.
    if (block == nullptr || *block != nullptr)
    {
        return Invalid(info);
    }
    // Zeroed so that a slot not yet filled reads as null, which authUnLoad and the forwarding
    // calls test for.
    void* created = calloc(1, AUTH_MODULE_BLOCK_SIZE);
    if (created == nullptr)
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Out of memory!", info->m_szMessage);
        }
        return RC_OUT_OF_MEMORY;
    }
    *block = created;
    if (info != nullptr)
    {
        memset(info->m_szMessage, 0, sizeof(info->m_szMessage));
    }
    void** slots = Slots(created);
    int rc = P_loadLoadModule(&slots[AUTH_SLOT_MODULE], path, info);
    // Runs only if the module loaded and stops at the first name not resolved, so rc and info
    // describe that failure.
    for (unsigned int i = 0; rc == RC_SUCCESS && i < 7; ++i)
    {
        rc = P_getFuncAddress(&slots[AUTH_SLOT_MODULE], &slots[AUTH_SLOT_GETVERSION + i], kEntryPoints[i], info);
    }
    if (rc != RC_SUCCESS)
    {
        // Also nulls the caller's pointer, so a failed load can be tried again with the same
        // variable.
        authUnLoad(block);
        return rc;
    }
    return RC_SUCCESS;
}

int authUnLoad(void** block)
{
    if (block == nullptr || *block == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    void** slots = Slots(*block);
    // Stays so when the module slot is empty, as after a load that failed; the block is still
    // freed below.
    int rc = RC_FAILED;
    if (slots[AUTH_SLOT_MODULE] != nullptr)
    {
        P_unloadLoadModule(&slots[AUTH_SLOT_MODULE], nullptr);
        rc = RC_SUCCESS;
    }
    free(*block);
    *block = nullptr;
    return rc;
}

int authOpen(void* block, void** session, const char* configurationName, stP_RETURNINFO* info)
{
    if (block == nullptr || session == nullptr || configurationName == nullptr || info == nullptr)
    {
        return Invalid(info);
    }
    fnAuthOpen entry = Entry<fnAuthOpen>(block, AUTH_SLOT_OPEN);
    // The plug-in writes its failure text straight into the caller's info, which is why info may
    // not be null here.
    return entry == nullptr ? RC_FAILED : entry(session, configurationName, info->m_szMessage);
}

int authCheck(void* block, void* session, const char* user, const char* password, int option,
              stP_RETURNINFO* info)
{
    if (block == nullptr || session == nullptr || user == nullptr || password == nullptr || info == nullptr)
    {
        return Invalid(info);
    }
    fnAuthCheck entry = Entry<fnAuthCheck>(block, AUTH_SLOT_CHECK);
    return entry == nullptr ? RC_FAILED : entry(session, user, password, option, info->m_szMessage);
}

int authChangePassword(void* block, void* session, const char* user, const char* first, const char* second,
                       stP_RETURNINFO* info)
{
    if (block == nullptr || session == nullptr || user == nullptr || first == nullptr || second == nullptr ||
        info == nullptr)
    {
        return Invalid(info);
    }
    fnAuthChangePassword entry = Entry<fnAuthChangePassword>(block, AUTH_SLOT_CHANGEPASSWORD);
    return entry == nullptr ? RC_FAILED : entry(session, user, first, second, info->m_szMessage);
}

int authGetRolesForUser(void* block, void* session, const char* user, char* buffer, int size,
                        stP_RETURNINFO* info)
{
    // Buffer and size are passed on as given, so the caller must make them match.
    if (block == nullptr || session == nullptr || user == nullptr || info == nullptr)
    {
        return Invalid(info);
    }
    fnAuthGetRolesForUser entry = Entry<fnAuthGetRolesForUser>(block, AUTH_SLOT_GETROLES);
    return entry == nullptr ? RC_FAILED : entry(session, user, buffer, size, info->m_szMessage);
}

int authClose(void* block, void** session)
{
    // Tests the address of the session pointer, not the session it holds.
    if (block == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnAuthClose entry = Entry<fnAuthClose>(block, AUTH_SLOT_CLOSE);
    return entry == nullptr ? RC_FAILED : entry(session);
}

int authIsConnected(void* block, void* session)
{
    // A null session is passed on, leaving the answer to the plug-in.
    if (block == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnAuthIsConnected entry = Entry<fnAuthIsConnected>(block, AUTH_SLOT_ISCONNECTED);
    return entry == nullptr ? RC_FAILED : entry(session);
}

int authGetVersion(void* block, char* buffer, int size)
{
    if (block == nullptr || buffer == nullptr || size <= 0)
    {
        return RC_INVALID_PARAMETER;
    }
    fnAuthGetVersion entry = Entry<fnAuthGetVersion>(block, AUTH_SLOT_GETVERSION);
    return entry == nullptr ? RC_FAILED : entry(buffer, size);
}
