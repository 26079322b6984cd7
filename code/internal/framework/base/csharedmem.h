#pragma once

#include "cbaseobject.h"
#include "psharedmem.h"

// One System V shared-memory segment, attached while open. Closing detaches;
// the segment and its data stay in the system.
class CSharedMem : public CBaseObject
{
public:
    CSharedMem();
    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;
    ~CSharedMem() override;

    // -5 when the segment exists. permissionOut receives the real mode.
    int Create(unsigned int key, unsigned int size, void** address, unsigned int permission, long long* group,
               unsigned int* permissionOut);
    // group and permission receive the segment's group and mode.
    int Open(unsigned int key, unsigned int size, void** address, long long* group, unsigned int* permission);
    // Applies mode and group (-1 keeps it) to the open segment; both return
    // what it has afterwards. 1, -6 not allowed, 0.
    int SetAccess(unsigned int* permission, long long* group);
    int Close();
    void* GetMemArea() const { return m_pAddress; }
    unsigned int GetSize() const { return m_ui4Size; }
    stP_SHAREDMEM* GetHandle() { return &m_stSharedMem; }

private:
    int Fail(int result, const stP_RETURNINFO& info);

    stP_SHAREDMEM m_stSharedMem;
    void* m_pAddress;
    unsigned int m_ui4Size;
};
