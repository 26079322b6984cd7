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
    Log(eLogLevelTag::SEVERE,
        PString("Refusing existing ") + PString(what) + PString(" id: ") + PString(key) + PString(": ") +
            object.GetErrorText(),
        owner);
    return owner == 0 ? 0 : -6;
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
    for (auto& entry : m_semaphores)
    {
        entry.second->Close();
        delete entry.second;
    }
    m_semaphores.clear();
    for (auto& entry : m_segments)
    {
        entry.second->Close();
        delete entry.second;
    }
    m_segments.clear();
}

int CApplicationIpc::AddSharedMem(eIpcObjectTag tag, int key, unsigned int size, long long group,
                                  unsigned int permission)
{
    auto* object = new (std::nothrow) CSharedMem();
    if (object == nullptr)
    {
        return -14;
    }
    const int result = InitializeSharedMem(*object, key, size, group, permission);
    if (result != 1)
    {
        delete object;
        return result;
    }
    auto it = m_segments.find(tag);
    if (it != m_segments.end())
    {
        delete it->second;
        it->second = object;
    }
    else
    {
        m_segments.emplace(tag, object);
    }
    return 1;
}

int CApplicationIpc::AddSemaphore(eIpcObjectTag tag, int key, unsigned int permission, long long group,
                                  int count)
{
    auto* object = new (std::nothrow) CSemaphore();
    if (object == nullptr)
    {
        return -14;
    }
    const int result = InitializeSemaphore(*object, key, count, permission, group);
    if (result != 1)
    {
        delete object;
        return result;
    }
    auto it = m_semaphores.find(tag);
    if (it != m_semaphores.end())
    {
        delete it->second;
        it->second = object;
    }
    else
    {
        m_semaphores.emplace(tag, object);
    }
    return 1;
}

int CApplicationIpc::GetSharedMemoryObject(eIpcObjectTag tag, CSharedMem*& object)
{
    object = nullptr;
    auto it = m_segments.find(tag);
    if (it == m_segments.end())
    {
        Log(eLogLevelTag::WARNING,
            PString("Shared memory of type ") + PString(static_cast<int>(tag)) + PString(" not found"), -8);
        return -8;
    }
    object = it->second;
    return 1;
}

int CApplicationIpc::GetSemaphoreObject(eIpcObjectTag tag, CSemaphore*& object)
{
    object = nullptr;
    auto it = m_semaphores.find(tag);
    if (it == m_semaphores.end())
    {
        Log(eLogLevelTag::WARNING,
            PString("Semaphore of type ") + PString(static_cast<int>(tag)) + PString(" not found"), -8);
        return -8;
    }
    object = it->second;
    return 1;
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
    if (result == -5)
    {
        result = object.Open(ukey, size, &address, &gid, &mode);
        if (result == 1)
        {
            stP_RETURNINFO info{};
            const int owner = P_checkSharedMemOwner(object.GetHandle(), info.m_szMessage);
            if (owner != 1)
            {
                object.SetErrorInfo(info);
                object.Close();
                return RefuseForeign(object, owner, "shared memory", key);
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
            object.SetVal(count); // a crashed run may have left units taken
            return 1;
        }
    }
    Log(eLogLevelTag::SEVERE, PString("Failed to create semaphore:") + object.GetErrorText(), result);
    return result;
}
