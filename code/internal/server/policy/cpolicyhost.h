#pragma once

#include <cstddef>

#include "cbytebuffer.h"
#include "clogrecord.h"
#include "pstring.h"

class CKekHandler;
class CRandomHandler;
class CSemaphore;

// What policy management needs of the application and of the central-server
// client. The application implements it over its own managers (web manager,
// key handler "kek", log handler, IPC object); tests implement it over real
// shares of their own.
class CPolicyHost
{
public:
    enum eShare : int
    {
        ePolicyInfoShare = 0,
        eCodebookShare = 1,
    };

    virtual ~CPolicyHost() = default;

    // Downloaded items. GetPolicy: 1 with the text of "policy.json", else a
    // failure code. GetNewCapabilities: 1 with the downloaded capabilities
    // text, any other result when there is none. GetTokenElement: 1 found,
    // 0 empty item, -8 absent.
    virtual int GetPolicy(PString& text) = 0;
    virtual int GetNewCapabilities(PString& text) = 0;
    virtual int GetTokenElement(const PString& name, CByteBuffer& content) = 0;
    virtual int SetCapabilities(const PString& text) = 0;
    virtual int SetValidatedPolicy(const PString& text) = 0;
    virtual int GetValidatedPolicy(PString& text) = 0;

    // Configuration: 1 with the value, -8 when the key is absent.
    virtual int GetConfigValue(const PString& section, const PString& key, PString& value) = 0;
    // The application state mask (bit 1 low disk, bit 2 disk full).
    virtual unsigned int GetApplicationState() = 0;
    // The key handler "kek", or null.
    virtual CKekHandler* GetKekHandler() = 0;
    // The random pool used to re-shuffle codebooks, or null.
    virtual CRandomHandler* GetRandomHandler() = 0;

    // A deployment log entry for the status report (event 4).
    virtual int AddDeployLog(eLogLevelTag level, const PString& text) = 0;
    // A policy audit record (code 86 unsupported object, 83 token deploy
    // failed) with the text as its third text.
    virtual int SavePolicyLog(int code, const PString& text) = 0;
    // An application audit event (57: access revoked by a mask conflict).
    virtual int AddAuditEvent(int code, const PString& text) = 0;

    // An attached share with its size and semaphore; 1, or -46 when the
    // application has none (token processing off for the codebook share).
    virtual int GetShare(eShare kind, void** memory, size_t* size, CSemaphore** semaphore) = 0;
};
