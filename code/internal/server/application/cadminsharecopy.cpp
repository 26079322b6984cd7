/*
 * Copies the start of a shared memory area into a private buffer and turns a failed copy into an
 * answer for a script view. ForView finds the IPC object through the engine's application and
 * calls Take; CopyPolicy is ForView fixed to the policy share and its size limit. The buffer is
 * handed over after the copy is complete, so a failed Take leaves out empty.
 */
#include "cadminsharecopy.h"

#include <cstring>

#include "adminscriptfunctions.h"
#include "creturncode.h"
#include "csemaphore.h"
#include "csharedmem.h"
#include "czavadminsource.h"

int CAdminShareCopy::Take(CApplicationIpc* ipc, CApplicationIpc::eIpcObjectTag tag, unsigned long long maxBytes,
                          CByteBuffer& out)
{
    out = CByteBuffer();
    CSharedMem* share = nullptr;
    if (ipc == nullptr || ipc->GetSharedMemoryObject(tag, share) != RC_SUCCESS || share == nullptr ||
        share->GetMemArea() == nullptr)
    {
        return RC_NOT_FOUND;
    }
    CSemaphore* semaphore = nullptr;
    ipc->GetSemaphoreObject(tag, semaphore);
    const unsigned long long size = share->GetSize() < maxBytes ? share->GetSize() : maxBytes;
    if (size == 0)
    {
        return RC_SUCCESS;
    }
    CByteBuffer copy(static_cast<unsigned int>(size));
    // A size past 32 bits is cut by the cast above; comparing the capacity with the full size
    // catches that as well as a failed allocation.
    if (copy.GetCapacity() < size || copy.GetData() == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    if (semaphore != nullptr)
    {
        // The guard lives to the end of this block, so readers hold the unit for the memcpy alone.
        CSemaphoreGuard unit(*semaphore, CSemaphoreGuard::eReader);
        if (unit.GetResult() != RC_SUCCESS)
        {
            return unit.GetResult();
        }
        memcpy(copy.GetData(), share->GetMemArea(), static_cast<size_t>(size));
    }
    else
    {
        memcpy(copy.GetData(), share->GetMemArea(), static_cast<size_t>(size));
    }
    copy.SetCount(static_cast<unsigned int>(size));
    out = std::move(copy);
    return RC_SUCCESS;
}

bool CAdminShareCopy::ForView(CServerScript& engine, CApplicationIpc::eIpcObjectTag tag, unsigned long long maxBytes,
                              const char* missing, const char* failed, CByteBuffer& out, eSCRIPT_OUTCOME& outcome)
{
    CZavAdminSource* source = AdminSource(engine);
    // Without an application source the IPC pointer is null, which Take answers with RC_NOT_FOUND,
    // so the view shows the text for a missing share.
    const int rc = Take(source != nullptr ? source->GetAdminIpc() : nullptr, tag, maxBytes, out);
    if (rc == RC_SUCCESS)
    {
        return true;
    }
    const char* text = rc == RC_NOT_FOUND ? missing : failed;
    outcome = text != nullptr ? engine.Fail(text) : SCRIPT_NO_RESULT;
    return false;
}

bool CopyPolicy(CServerScript& engine, const char* missing, const char* failed, CByteBuffer& copy,
                eSCRIPT_OUTCOME& outcome)
{
    return CAdminShareCopy::ForView(engine, CApplicationIpc::ePolicy, ADMIN_POLICY_SHM_SIZE, missing, failed, copy,
                                    outcome);
}
