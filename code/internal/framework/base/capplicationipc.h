#pragma once

#include <map>

class CConfigFile;
class CSemaphore;
class CSharedMem;

// Registry of the process's System V segments and semaphores, created or
// reopened at start-up and fetched by tag afterwards. Owns what it holds;
// closing detaches or forgets, the objects stay in the system.
class CApplicationIpc
{
public:
    enum eIpcObjectTag : int
    {
        ePolicy = 0,
        eLog = 1,
        ePolicyInfo = 2,
        eCodebook = 6,
        eCounter = 10,
    };

    CApplicationIpc();
    CApplicationIpc(const CApplicationIpc&) = delete;
    CApplicationIpc& operator=(const CApplicationIpc&) = delete;
    virtual ~CApplicationIpc();

    // Create, or open when the object exists. An existing object must belong
    // to this process's user; -6 otherwise.
    int AddSharedMem(eIpcObjectTag tag, int key, unsigned int size, long long group, unsigned int permission);
    int AddSemaphore(eIpcObjectTag tag, int key, unsigned int permission, long long group, int count);
    // 1 with the object; -8 and null when the tag holds none.
    int GetSharedMemoryObject(eIpcObjectTag tag, CSharedMem*& object);
    int GetSemaphoreObject(eIpcObjectTag tag, CSemaphore*& object);

    // Access bits of every share: 0660, and 0666 only when "worldreadable"
    // of the section "sharedmemory" is explicitly "yes" (any case), which is
    // logged as a WARNING. Protector accounts reach the shares through the
    // configured group.
    static unsigned int GetSharePermission(const CConfigFile& config);

    int InitializeSharedMem(CSharedMem& object, int key, unsigned int size, long long group,
                            unsigned int permission);
    int InitializeSemaphore(CSemaphore& object, int key, int count, unsigned int permission, long long group);

private:
    std::map<eIpcObjectTag, CSemaphore*> m_semaphores;
    std::map<eIpcObjectTag, CSharedMem*> m_segments;
};
