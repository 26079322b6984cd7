/*
 * Creates or reopens System V shared memory and semaphores and files them in two maps by tag. An
 * Add call goes through Register, which hands a fresh object to the matching Initialize method and
 * stores it only on result 1. Initialize tries Create, falls back to Open on -5, and then checks
 * the owner before it sets mode and group again. The Get calls merely lend out what an Add call
 * stored. The maps carry no lock of their own, so adding and fetching from several threads needs
 * ordering by the caller.
 */
#include "capplicationipc.h"

#include <cstdio>
#include <new>
#include <strings.h>

#include "cbaselogger.h"
#include "cconfigfile.h"
#include "csemaphore.h"
#include "csharedmem.h"

namespace
{
// Mode as octal text for the log: 432 gives "0660". Sixteen bytes hold the longest 32-bit value,
// eleven octal digits plus the leading zero and the terminator.
PString Octal(unsigned int mode)
{
    char text[16];
    snprintf(text, sizeof(text), "0%o", mode);
    return PString(text);
}

void Log(eLogLevelTag level, const PString& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// An existing object under our key that another user made could be read and
// rewritten by that user: refuse it.
int RefuseForeign(CBaseObject& object, int owner, const char* what, int key)
{
    if (owner == 1)
    {
        return 1;
    }
    // The error text is the one the caller stored in the object from the owner check, so
    // SetErrorInfo has to come before this call.
    Log(eLogLevelTag::SEVERE,
        PString("Refusing existing ") + PString(what) + PString(" id: ") + PString(key) + PString(": ") +
            object.GetErrorText(),
        owner);
    // A check result of 0 is passed on as 0, while other values become -6; the log line above
    // still carries the raw result as its code.
    return owner == 0 ? 0 : -6;
}
// Makes the object, creates or opens it, and only then registers it under
// the tag, replacing (and deleting) what the tag held.
template <typename T, typename Init>
int Register(std::map<CApplicationIpc::eIpcObjectTag, T*>& objects, CApplicationIpc::eIpcObjectTag tag,
             Init initialize)
{
    // The nothrow form turns a failed allocation into the result -14 instead of an exception.
    auto* object = new (std::nothrow) T();
    if (object == nullptr)
    {
        return -14;
    }
    // Runs before the map is touched, so a failure leaves an object registered earlier under this
    // tag in place.
    const int result = initialize(*object);
    if (result != 1)
    {
        delete object;
        return result;
    }
    // A new tag gets a null slot here and deleting null does nothing, so first registration and
    // replacement share one path. Pointers lent out earlier for this tag are invalid after the
    // delete.
    T*& slot = objects[tag];
    delete slot;
    slot = object;
    return 1;
}

// The object of the tag; null, a WARNING and -8 when the tag holds none.
template <typename T>
int Find(const std::map<CApplicationIpc::eIpcObjectTag, T*>& objects, CApplicationIpc::eIpcObjectTag tag,
         const char* kind, T*& object)
{
    object = nullptr;
    const auto it = objects.find(tag);
    if (it == objects.end())
    {
        // The tag is logged as its number: a missing eCounter semaphore reads "Semaphore of type
        // 10 not found".
        Log(eLogLevelTag::WARNING, PString(kind) + PString(static_cast<int>(tag)) + PString(" not found"),
            -8);
        return -8;
    }
    // The map keeps ownership; the pointer is good until the tag is registered again or the
    // registry is destroyed.
    object = it->second;
    return 1;
}

// In tag order; the objects stay in the system.
template <typename T> void CloseAll(std::map<CApplicationIpc::eIpcObjectTag, T*>& objects)
{
    // Needs no null check, because Register stores only finished objects and Find never inserts.
    for (auto& entry : objects)
    {
        entry.second->Close();
        delete entry.second;
    }
    objects.clear();
}
} // namespace

CApplicationIpc::CApplicationIpc() = default;

unsigned int CApplicationIpc::GetSharePermission(const CConfigFile& config)
{
    PString value;
    if (config.GetValue(PString("sharedmemory"), PString("worldreadable"), value) == 1 &&
        strcasecmp(value.c_str(), "yes") == 0)
    {
        Log(eLogLevelTag::WARNING, PString("Shared memory is readable and writable by every local user"));
        return 0666;
    }
    return 0660;
}

CApplicationIpc::~CApplicationIpc()
{
    CloseAll(m_semaphores);
    CloseAll(m_segments);
}

int CApplicationIpc::AddSharedMem(eIpcObjectTag tag, int key, unsigned int size, long long group,
                                  unsigned int permission)
{
    // The lambda captures by reference, which is sound because Register calls it before returning.
    return Register(m_segments, tag,
                    [&](CSharedMem& object)
                    { return InitializeSharedMem(object, key, size, group, permission); });
}

// The parameter order differs from InitializeSemaphore, which takes count before permission. These
// are all integer types that convert silently, so a swapped pair would still compile.
int CApplicationIpc::AddSemaphore(eIpcObjectTag tag, int key, unsigned int permission, long long group,
                                  int count)
{
    return Register(m_semaphores, tag,
                    [&](CSemaphore& object)
                    { return InitializeSemaphore(object, key, count, permission, group); });
}

int CApplicationIpc::GetSharedMemoryObject(eIpcObjectTag tag, CSharedMem*& object)
{
    return Find(m_segments, tag, "Shared memory of type ", object);
}

int CApplicationIpc::GetSemaphoreObject(eIpcObjectTag tag, CSemaphore*& object)
{
    return Find(m_semaphores, tag, "Semaphore of type ", object);
}

int CApplicationIpc::InitializeSharedMem(CSharedMem& object, int key, unsigned int size, long long group,
                                         unsigned int permission)
{
    Log(eLogLevelTag::CONFIG,
        PString("Creating shared memory, id: ") + PString(key) + PString(", size(bytes): ") + PString(size));
    void* address = nullptr;
    long long gid = group;
    unsigned int mode = 0;
    const unsigned int ukey = static_cast<unsigned int>(key);
    int result = object.Create(ukey, size, &address, permission, &gid, &mode);
    // Only -5 leads to opening the existing segment; other failures go straight to the SEVERE line
    // at the end.
    if (result == -5)
    {
        result = object.Open(ukey, size, &address, &gid, &mode);
        if (result == 1)
        {
            stP_RETURNINFO info{};
            // The owner is checked before SetAccess and before Register can store the object, so a
            // refused segment is never changed or handed out.
            const int owner = P_checkSharedMemOwner(object.GetHandle(), info.m_szMessage);
            if (owner != 1)
            {
                object.SetErrorInfo(info);
                object.Close();
                // Returns at once because RefuseForeign has logged already; falling through would
                // log a second failure.
                return RefuseForeign(object, owner, "shared memory", key);
            }
            // The segment keeps the mode it was made with (perhaps 0666 from
            // an earlier configuration) unless it is set again.
            mode = permission;
            gid = group;
            result = object.SetAccess(&mode, &gid);
            if (result != 1)
            {
                // The result stays other than 1, so the failure is logged below and Register
                // deletes the object.
                object.Close();
            }
        }
    }
    if (result == 1)
    {
        Log(eLogLevelTag::INFO, PString("Shared mem id: ") + PString(key) +
                                    PString(" created/opened with GID ") + PString(gid) +
                                    PString(" and Permission ") + Octal(mode));
    }
    else
    {
        Log(eLogLevelTag::SEVERE,
            PString("Failed to create shared memory of size ") + PString(size) + PString(" bytes: ") +
                object.GetErrorText(),
            result);
    }
    return result;
}

int CApplicationIpc::InitializeSemaphore(CSemaphore& object, int key, int count, unsigned int permission,
                                         long long group)
{
    Log(eLogLevelTag::CONFIG, PString("Creating semaphore, id: ") + PString(key) +
                                  PString(" with initial count: ") + PString(count));
    unsigned int mode = permission;
    long long gid = group;
    const unsigned int ukey = static_cast<unsigned int>(key);
    int result = object.Create(ukey, count, &mode, &gid);
    if (result == 1)
    {
        Log(eLogLevelTag::INFO, PString("Semaphore id : ") + PString(key) + PString(" created with gid ") +
                                    PString(gid) + PString(" and Permission ") + Octal(mode));
        return 1;
    }
    if (result == -5)
    {
        // Same course as for shared memory: open the existing object, check its owner, then apply
        // mode and group.
        result = object.Open(ukey, 1);
        if (result == 1)
        {
            stP_RETURNINFO info{};
            const int owner = P_checkSemaphoreOwner(object.GetHandle(), info.m_szMessage);
            if (owner != 1)
            {
                object.SetErrorInfo(info);
                object.Close();
                return RefuseForeign(object, owner, "semaphore", key);
            }
            mode = permission;
            gid = group;
            result = object.SetAccess(&mode, &gid);
            if (result == 1)
            {
                // Create did not apply count on this path, so it is set here: with count 1 and a
                // value left at 0, the next taker would otherwise block.
                object.SetVal(count); // a crashed run may have left units taken
                return 1;
            }
            object.Close();
        }
    }
    Log(eLogLevelTag::SEVERE, PString("Failed to create semaphore:") + object.GetErrorText(), result);
    return result;
}
