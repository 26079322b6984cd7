#pragma once

#include "cbaseobject.h"
#include "psemaphore.h"

// One System V semaphore used as a readers-writer lock across processes:
// Get/Release take and give one reader's unit, GetAll/ReleaseAll the
// writer's full count. Closing forgets the set; it stays in the system.
class CSemaphore : public CBaseObject
{
public:
    CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;
    ~CSemaphore() override;

    // -5 when the set exists.
    int Create(unsigned int key, int count, unsigned int* permission, long long* group);
    int Open(unsigned int key, int count);
    // Applies mode and group (-1 keeps it) to the open set; both return what
    // it has afterwards. 1, -6 not allowed, 0.
    int SetAccess(unsigned int* permission, long long* group);
    int Get();
    int Release();
    int GetAll();
    int ReleaseAll();
    int SetVal(int value);
    int GetVal(int* value);
    int Close();
    stP_SEMAPHORE* GetHandle() { return &m_stSemaphore; }

private:
    int Check(int result, const stP_RETURNINFO& info);

    stP_SEMAPHORE m_stSemaphore;
};

// Holds one reader unit (or the writer's full count) for a scope.
class CSemaphoreGuard
{
public:
    enum eMode
    {
        eReader,
        eWriter
    };
    CSemaphoreGuard(CSemaphore& semaphore, eMode mode);
    CSemaphoreGuard(const CSemaphoreGuard&) = delete;
    CSemaphoreGuard& operator=(const CSemaphoreGuard&) = delete;
    ~CSemaphoreGuard();
    // 1 when the units are held.
    int GetResult() const { return m_i4Result; }

private:
    CSemaphore& m_clSemaphore;
    eMode m_eMode;
    int m_i4Result;
};
