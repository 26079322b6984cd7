/*
 * Creates, opens and detaches a segment through the P_ calls, keeping its address and size beside
 * the handle. The two are set together after a result of 1 and cleared together by Fail or Close,
 * so GetMemArea and GetSize agree.
 */
#include "csharedmem.h"

CSharedMem::CSharedMem() : m_stSharedMem{-1, nullptr, 0}, m_pAddress(nullptr), m_ui4Size(0) {}

CSharedMem::~CSharedMem()
{
    Close();
}

// Also drops the address and size of an earlier successful Create or Open on this object.
int CSharedMem::Fail(int result, const stP_RETURNINFO& info)
{
    m_pAddress = nullptr;
    m_ui4Size = 0;
    SetErrorInfo(info);
    return result;
}

int CSharedMem::Create(unsigned int key, unsigned int size, void** address, unsigned int permission,
                       long long* group, unsigned int* permissionOut)
{
    stP_RETURNINFO info{};
    // The local copy carries the mode into and out of the call, so permissionOut may be null and
    // stays unwritten on failure.
    unsigned int mode = permission;
    const int result = P_createSharedMem(&m_stSharedMem, key, size, address, &mode, group, info.m_szMessage);
    if (result != 1)
    {
        return Fail(result, info);
    }
    m_pAddress = *address;
    m_ui4Size = size;
    if (permissionOut != nullptr)
    {
        *permissionOut = mode;
    }
    return 1;
}

int CSharedMem::Open(unsigned int key, unsigned int size, void** address, long long* group,
                     unsigned int* permission)
{
    stP_RETURNINFO info{};
    unsigned int mode = 0;
    long long gid = -1;
    const int result = P_openSharedMem(&m_stSharedMem, key, size, address, &mode, &gid, info.m_szMessage);
    if (result != 1)
    {
        return Fail(result, info);
    }
    m_pAddress = *address;
    m_ui4Size = size;
    if (group != nullptr)
    {
        *group = gid;
    }
    if (permission != nullptr)
    {
        *permission = mode;
    }
    return 1;
}

int CSharedMem::SetAccess(unsigned int* permission, long long* group)
{
    stP_RETURNINFO info{};
    const int result = P_setSharedMemAccess(&m_stSharedMem, permission, group, info.m_szMessage);
    // Fail is not used here: a refused access change must not make the object forget its address
    // and size.
    if (result != 1)
    {
        SetErrorInfo(info);
    }
    return result;
}

int CSharedMem::Close()
{
    // Cleared before the detach, so whatever the call returns, GetMemArea no longer hands out the
    // old address.
    m_pAddress = nullptr;
    m_ui4Size = 0;
    stP_RETURNINFO info{};
    const int result = P_closeSharedMem(&m_stSharedMem, info.m_szMessage);
    if (result != 1)
    {
        SetErrorInfo(info);
    }
    return result;
}
