/*
 * Loads a key-management plug-in at run time and forwards calls to it. keyKMILoad resolves five
 * entry points into a heap record, the wrappers call through that record, and keyKMIUnLoad closes
 * the library and frees it. A caller loads first, opens a session, passes its handle to the key
 * calls, closes it and unloads last. The wrappers return the plug-in's own code unchanged, so only
 * a null argument or an empty slot is answered here.
 */
#include "keykmi.h"

#include <cstdlib>
#include <cstring>

#include "creturncode.h"
#include "psystem.h"

namespace
{
// The message is optional: a caller that passes no info still gets the code.
int invalid(stP_RETURNINFO* info)
{
    if (info != nullptr)
    {
        P_setInfoMessage(CReturnCode::Text(RC_INVALID_PARAMETER), info->m_szMessage);
    }
    return RC_INVALID_PARAMETER;
}

// T is deduced from the record's field, so the address takes on that field's function type.
// Nothing compares it with the plug-in's real signature; the two must agree by convention. The
// slot stays null when the name is not found.
template <typename T> int resolve(stKMI_MODULE* record, T& slot, const char* name, stP_RETURNINFO* info)
{
    void* address = nullptr;
    const int rc = P_getFuncAddress(&record->pvModule, &address, name, info);
    if (rc == RC_SUCCESS)
    {
        slot = reinterpret_cast<T>(address);
    }
    return rc;
}
} // namespace

int keyKMILoad(stKMI_MODULE** module, const char* path, stP_RETURNINFO* info)
{
    // The caller's pointer must be null on entry, since overwriting a loaded record would lose
    // both the record and its library.
    if (module == nullptr || *module != nullptr || path == nullptr || path[0] == 0)
    {
        return invalid(info);
    }
    // Zeroed memory matters: the cleanup below tests pvModule for null, and the wrappers test
    // their slots the same way.
    auto* record = static_cast<stKMI_MODULE*>(calloc(1, sizeof(stKMI_MODULE)));
    if (record == nullptr)
    {
        if (info != nullptr)
        {
            P_setInfoMessage(CReturnCode::Text(RC_FAILED), info->m_szMessage);
        }
        return RC_FAILED;
    }
    // From here each step runs only if the one before succeeded, so rc and the text in info belong
    // to the first failure. A plug-in lacking any of the five names is refused as a whole.
    int rc = P_loadLoadModule(&record->pvModule, path, info);
    if (rc == RC_SUCCESS)
    {
        rc = resolve(record, record->pfOpenSession, "kmiOpenSession", info);
    }
    if (rc == RC_SUCCESS)
    {
        rc = resolve(record, record->pfCloseSession, "kmiCloseSession", info);
    }
    if (rc == RC_SUCCESS)
    {
        rc = resolve(record, record->pfCreateKey, "kmiCreateKey", info);
    }
    if (rc == RC_SUCCESS)
    {
        rc = resolve(record, record->pfGetKey, "kmiGetKey", info);
    }
    if (rc == RC_SUCCESS)
    {
        rc = resolve(record, record->pfSetKey, "kmiSetKey", info);
    }
    if (rc != RC_SUCCESS)
    {
        // Null when the library itself could not be loaded; then there is only the record to free.
        if (record->pvModule != nullptr)
        {
            // Keep the failure text of the step that failed.
            P_unloadLoadModule(&record->pvModule, nullptr);
        }
        free(record);
        return rc;
    }
    *module = record;
    return RC_SUCCESS;
}

int keyKMIUnLoad(stKMI_MODULE** module, stP_RETURNINFO* info)
{
    if (module == nullptr || *module == nullptr)
    {
        return invalid(info);
    }
    int rc = RC_SUCCESS;
    if ((*module)->pvModule != nullptr)
    {
        rc = P_unloadLoadModule(&(*module)->pvModule, info);
    }
    // Freed even when unloading reported a failure, so the caller gets the code but has no record
    // left to try again with. Sessions must be closed before this point, as the entry points go
    // with the record.
    free(*module);
    *module = nullptr;
    return rc;
}

// Only the pointers this wrapper depends on are checked; name and nameLength reach the plug-in as
// they are.
int keyKMIOpenSession(const stKMI_MODULE* module, const char* name, uint32_t nameLength, void** session)
{
    if (module == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (module->pfOpenSession == nullptr)
    {
        return RC_FAILED;
    }
    return module->pfOpenSession(name, nameLength, session);
}

// Takes the address of the handle, unlike the key calls, so that the plug-in can change the
// caller's handle. A null handle behind that address is not caught here.
int keyKMICloseSession(const stKMI_MODULE* module, void** session)
{
    if (module == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (module->pfCloseSession == nullptr)
    {
        return RC_FAILED;
    }
    return module->pfCloseSession(session);
}

// The session is the handle itself, so a session that was never opened is refused before the
// plug-in is called. The buffers, their sizes and the three texts are passed on unchecked.
int keyKMICreateKey(const stKMI_MODULE* module, void* session, uint32_t algorithm, uint32_t iv,
                    uint32_t checksum, uint32_t padding, char* keyId, uint32_t keyIdSize, const char* text1,
                    uint32_t length1, const char* text2, uint32_t length2, const char* text3,
                    uint32_t length3, unsigned char* key, uint32_t keySize, uint32_t* keyLength)
{
    if (module == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (module->pfCreateKey == nullptr)
    {
        return RC_FAILED;
    }
    return module->pfCreateKey(session, algorithm, iv, checksum, padding, keyId, keyIdSize, text1, length1,
                               text2, length2, text3, length3, key, keySize, keyLength);
}

int keyKMIGetKey(const stKMI_MODULE* module, void* session, const char* keyId, uint32_t keyIdLength,
                 const char* text1, uint32_t length1, const char* text2, uint32_t length2, const char* text3,
                 uint32_t length3, unsigned char* key, uint32_t keySize, uint32_t* keyLength)
{
    if (module == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // A null slot gives RC_FAILED and a null argument RC_INVALID_PARAMETER, so a caller can tell
    // an unusable record from a bad call.
    if (module->pfGetKey == nullptr)
    {
        return RC_FAILED;
    }
    return module->pfGetKey(session, keyId, keyIdLength, text1, length1, text2, length2, text3, length3, key,
                            keySize, keyLength);
}

// Here the key is input: the pointer is const and keyLength is a plain number, where the create
// and get calls take a buffer size and an address for the length.
int keyKMISetKey(const stKMI_MODULE* module, void* session, const char* keyId, uint32_t keyIdLength,
                 const unsigned char* key, uint32_t keyLength)
{
    if (module == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (module->pfSetKey == nullptr)
    {
        return RC_FAILED;
    }
    return module->pfSetKey(session, keyId, keyIdLength, key, keyLength);
}
