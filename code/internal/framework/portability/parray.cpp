/*
 * Keeps an ordered table of slots, where each filled slot owns a heap copy of one caller's block.
 * Bytes enter through P_addObjectToArray, which P_copyArray also uses, and leave as further copies
 * through P_getObjectAtArrayIndex or P_serializeArray, so callers never hold a pointer into the
 * table. The count separates filled slots from spare ones, and the capacity says when the table
 * must grow. P_createArray has to come first, and P_destroyArray releases the blocks, the table
 * and the header.
 */
#include "parray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "creturncode.h"
#include "preturninfo.h"

// One stored block. The slot owns m_pData, and the length is at least 1 because empty blocks are
// refused on entry.
struct stP_ARRAY_SLOT
{
    unsigned int m_ui4Length;
    unsigned char* m_pData;
};

// Slots 0 to m_ui4Count - 1 are filled. Those from there up to m_ui4Capacity may hold
// indeterminate bytes after a growth, so no loop may run to the capacity.
struct stP_ARRAY
{
    unsigned int m_ui4Capacity;
    unsigned int m_ui4Count;
    stP_ARRAY_SLOT* m_pSlots;
};

namespace
{
int fail(int code, const char* text, char* info)
{
    P_setInfoMessage(text, info);
    return code;
}

int nullInput(char* info)
{
    return fail(RC_INVALID_PARAMETER, "Null input", info);
}

int outOfMemory(char* info)
{
    return fail(RC_OUT_OF_MEMORY, "Out of memory!", info);
}

int tooSmall(char* info)
{
    return fail(RC_BUFFER_TOO_SMALL, "Buffer too small!", info);
}

// Copies out one block or answers the size query.
int copyOut(const void* data, uint64_t length, void* output, unsigned int* size, const char* badSize,
            char* info)
{
    if (!output)
    {
        *size = unsigned(length);
        return tooSmall(info);
    }
    // A zero size is told apart from a short one: it gets the caller's badSize text and -1, not
    // -16.
    if (*size == 0)
    {
        return fail(RC_INVALID_PARAMETER, badSize, info);
    }
    if (*size < length)
    {
        return tooSmall(info);
    }
    if (length)
    {
        memcpy(output, data, size_t(length));
    }
    *size = unsigned(length);
    return RC_SUCCESS;
}
} // namespace

int P_createArray(stP_ARRAY** array, char* info)
{
    if (!array)
    {
        return nullInput(info);
    }
    *array = nullptr;
    auto* a = static_cast<stP_ARRAY*>(calloc(1, sizeof(stP_ARRAY)));
    if (!a)
    {
        return outOfMemory(info);
    }
    // calloc has already set the count to 0. The capacity is set only once this table exists, so
    // it never promises slots that are not there.
    a->m_pSlots = static_cast<stP_ARRAY_SLOT*>(calloc(P_ARRAY_GROWTH, sizeof(stP_ARRAY_SLOT)));
    if (!a->m_pSlots)
    {
        free(a);
        return outOfMemory(info);
    }
    a->m_ui4Capacity = P_ARRAY_GROWTH;
    *array = a;
    return RC_SUCCESS;
}

int P_destroyArray(stP_ARRAY** array, char* info)
{
    if (!array)
    {
        return nullInput(info);
    }
    stP_ARRAY* a = *array;
    if (a)
    {
        // The blocks go first, since their only pointers live in the table that is freed next.
        for (unsigned int i = 0; i < a->m_ui4Count; ++i)
        {
            free(a->m_pSlots[i].m_pData);
        }
        free(a->m_pSlots);
        free(a);
        *array = nullptr;
    }
    return RC_SUCCESS;
}

int P_addObjectToArray(stP_ARRAY* array, const void* bytes, unsigned int length, char* info)
{
    if (!array || !bytes)
    {
        return nullInput(info);
    }
    if (length == 0)
    {
        return fail(RC_INVALID_PARAMETER, "Invalid parameter!", info);
    }
    // The copy is made before the table is touched, so a failed allocation leaves the array as it
    // was. It also lets bytes point into a block of this same array, because growing moves the
    // slots and not the blocks.
    unsigned char* copy = static_cast<unsigned char*>(malloc(length));
    if (!copy)
    {
        return outOfMemory(info);
    }
    memcpy(copy, bytes, length);
    if (array->m_ui4Count == array->m_ui4Capacity)
    {
        // Keeps the 32-bit capacity from wrapping to a small number, which would shrink the table
        // below its count.
        if (array->m_ui4Capacity > UINT32_MAX - P_ARRAY_GROWTH)
        {
            // No slot refers to the copy yet, so destroying the array later would not release it.
            free(copy);
            return outOfMemory(info);
        }
        // The 101st object finds count and capacity both at 100 and takes the table to 200 slots.
        const unsigned int capacity = array->m_ui4Capacity + P_ARRAY_GROWTH;
        // realloc keeps the old table when it fails
        void* grown = realloc(array->m_pSlots, size_t(capacity) * sizeof(stP_ARRAY_SLOT));
        if (!grown)
        {
            free(copy);
            return outOfMemory(info);
        }
        array->m_pSlots = static_cast<stP_ARRAY_SLOT*>(grown);
        array->m_ui4Capacity = capacity;
    }
    // The count rises together with the filling of the slot, after every step that can fail.
    array->m_pSlots[array->m_ui4Count++] = {length, copy};
    return RC_SUCCESS;
}

int P_getObjectAtArrayIndex(const stP_ARRAY* array, unsigned int index, void* output, unsigned int* size,
                            char* info)
{
    if (!array)
    {
        return nullInput(info);
    }
    // Compared with the count and not the capacity: with 3 objects in 100 slots, index 3 is
    // already invalid.
    if (index >= array->m_ui4Count)
    {
        return fail(RC_INVALID_PARAMETER, "Invalid array index", info);
    }
    if (!size)
    {
        return fail(RC_INVALID_PARAMETER, "Invalid object size", info);
    }
    const stP_ARRAY_SLOT& slot = array->m_pSlots[index];
    return copyOut(slot.m_pData, slot.m_ui4Length, output, size, "Invalid object size", info);
}

int P_getArrayObjectCount(const stP_ARRAY* array, unsigned int* count, char* info)
{
    if (!array || !count)
    {
        return nullInput(info);
    }
    *count = array->m_ui4Count;
    return RC_SUCCESS;
}

int P_getArrayCapacity(const stP_ARRAY* array, unsigned int* capacity, char* info)
{
    if (!array || !capacity)
    {
        return nullInput(info);
    }
    *capacity = array->m_ui4Capacity;
    return RC_SUCCESS;
}

int P_copyArray(const stP_ARRAY* source, stP_ARRAY* target, char* info)
{
    if (!source || !target)
    {
        return nullInput(info);
    }
    // counted up front: copying an array onto itself must not chase its tail
    const unsigned int count = source->m_ui4Count;
    for (unsigned int i = 0; i < count; ++i)
    {
        // Taken by value because the add below may move the table when source and target are the
        // same array, which would leave a reference dangling.
        const stP_ARRAY_SLOT slot = source->m_pSlots[i];
        const int rc = P_addObjectToArray(target, slot.m_pData, slot.m_ui4Length, info);
        if (rc != RC_SUCCESS)
        {
            // Objects appended before the failure stay in target; there is no rollback.
            return rc;
        }
    }
    return RC_SUCCESS;
}

int P_serializeArray(const stP_ARRAY* array, void* output, unsigned int* size, char* info)
{
    if (!array)
    {
        return nullInput(info);
    }
    // A zero size is accepted only with a null output, where it is purely a result.
    if (!size || (*size == 0 && output))
    {
        return fail(RC_INVALID_PARAMETER, "Invalid data size", info);
    }
    // Summed in 64 bits, since a few large blocks can exceed what the 32-bit size can report; such
    // a total is refused even for a size query.
    uint64_t total = 0;
    for (unsigned int i = 0; i < array->m_ui4Count; ++i)
    {
        total += array->m_pSlots[i].m_ui4Length;
    }
    if (total > UINT32_MAX)
    {
        return fail(RC_INVALID_PARAMETER, "Invalid data size", info);
    }
    if (!output)
    {
        *size = unsigned(total);
        return tooSmall(info);
    }
    if (*size < total)
    {
        return tooSmall(info);
    }
    unsigned char* out = static_cast<unsigned char*>(output);
    // The total was checked against *size, so the blocks need no check of their own. An empty
    // array copies nothing and reports size 0.
    for (unsigned int i = 0; i < array->m_ui4Count; ++i)
    {
        memcpy(out, array->m_pSlots[i].m_pData, array->m_pSlots[i].m_ui4Length);
        out += array->m_pSlots[i].m_ui4Length;
    }
    *size = unsigned(total);
    return RC_SUCCESS;
}
