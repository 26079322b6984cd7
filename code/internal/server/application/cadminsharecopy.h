#pragma once

#include "capplicationipc.h"
#include "cbytebuffer.h"
#include "cserverscript.h"

// Takes a private copy of a share for the administration views: the share's
// first bytes (at most maxBytes, at most the share's size) copied under one
// unit of its semaphore, which is given back before the copy is used.
class CAdminShareCopy
{
public:
    // 1 with the copy in out; -8 when the share does not exist; -14 without
    // memory; the semaphore's failure (no copy then).
    static int Take(CApplicationIpc* ipc, CApplicationIpc::eIpcObjectTag tag, unsigned long long maxBytes,
                    CByteBuffer& out);

    // Take for a view, through the engine's application: true with the copy;
    // otherwise false with the view's answer in outcome: a failure with
    // missing for a share that does not exist, a failure with failed for any
    // other fault, no result where the text is null.
    static bool ForView(CServerScript& engine, CApplicationIpc::eIpcObjectTag tag, unsigned long long maxBytes,
                        const char* missing, const char* failed, CByteBuffer& out, eSCRIPT_OUTCOME& outcome);
};
