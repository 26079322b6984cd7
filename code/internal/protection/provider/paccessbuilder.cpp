/*
 * Keeps a growing list of access entries behind an opaque handle that wraps one P_ array. Entries
 * are added one by one and later appended, in the same order, to an array the caller supplies. The
 * builder keeps its own entries until it is destroyed. Results of the array functions pass through
 * to the caller when adding and reading out.
 */
#include "paccessbuilder.h"

#include <new>

#include "parray.h"
#include "preturninfo.h"

struct stP_ACCESSBUILDER
{
    stP_ARRAY* m_pEntries;
};

namespace
{
int NullInput(char* msg)
{
    if (msg != nullptr)
    {
        P_setInfoMessage("Null input", msg);
    }
    return -1;
}
} // namespace

int P_createAccessBuilder(stP_ACCESSBUILDER** builder, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    auto* handle = new (std::nothrow) stP_ACCESSBUILDER{nullptr};
    // The short-circuit keeps P_createArray away from a null handle. Deleting null does nothing,
    // so both failures share this exit, and *builder stays untouched.
    if (handle == nullptr || P_createArray(&handle->m_pEntries, msg) != 1)
    {
        delete handle;
        if (msg != nullptr)
        {
            P_setInfoMessage("Out of memory!", msg);
        }
        return -14;
    }
    *builder = handle;
    return 1;
}

int P_addDataElementAccess(stP_ACCESSBUILDER** builder, const stP_DATAELEMENT_ACCESS* entry, unsigned int size,
                           char* msg)
{
    if (builder == nullptr || *builder == nullptr || entry == nullptr)
    {
        return NullInput(msg);
    }
    // P_getAccessBuilderArray reads entries back into a fixed-size struct, so a record of another
    // size must not get in.
    if (size != sizeof(stP_DATAELEMENT_ACCESS))
    {
        if (msg != nullptr)
        {
            P_setInfoMessage("Invalid record size", msg);
        }
        return -1;
    }
    return P_addObjectToArray((*builder)->m_pEntries, entry, size, msg);
}

int P_getAccessBuilderArray(stP_ACCESSBUILDER** builder, stP_ARRAY* array, char* msg)
{
    if (builder == nullptr || *builder == nullptr || array == nullptr)
    {
        return NullInput(msg);
    }
    unsigned int count = 0;
    int rc = P_getArrayObjectCount((*builder)->m_pEntries, &count, msg);
    // rc doubles as the loop guard: the first failure ends the copy and is returned, while entries
    // already appended stay in array.
    for (unsigned int i = 0; rc == 1 && i < count; ++i)
    {
        stP_DATAELEMENT_ACCESS entry;
        unsigned int size = sizeof(entry);
        rc = P_getObjectAtArrayIndex((*builder)->m_pEntries, i, &entry, &size, msg);
        if (rc == 1)
        {
            rc = P_addObjectToArray(array, &entry, sizeof(entry), msg);
        }
    }
    return rc;
}

int P_destroyAccessBuilder(stP_ACCESSBUILDER** builder, char* /*msg*/)
{
    if (builder == nullptr)
    {
        return 1;
    }
    if (*builder != nullptr)
    {
        P_destroyArray(&(*builder)->m_pEntries, nullptr);
        delete *builder;
        *builder = nullptr;
    }
    return 1;
}
