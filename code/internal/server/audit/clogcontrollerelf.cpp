/*
 * Runs the setup steps inherited from CLogController for the files of earlier keys, with a
 * progress file of its own. Files under other keys are what it works on, so it skips the key check
 * and the move that the base class does before StartCaches.
 */
#include "clogcontrollerelf.h"

#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "csendlog.h"

const char* const CLogControllerElf::m_tsInfoFile = "loginfo.elf";

CLogControllerElf::CLogControllerElf(CLogManager* owner) : CLogController(owner)
{
    SetThreadName("zavlogelf");
}

CLogControllerElf::~CLogControllerElf() = default;

int CLogControllerElf::Initialize(const PString& workingDir, const PString& prefix, CSendLog* sender,
                                  CCommunicationHandler* handler, unsigned int pollSeconds,
                                  unsigned int batchSize, unsigned int resendMs,
                                  CCryptographyManager* cryptoManager, CKeyDownloader* webManager,
                                  unsigned int maxFileSize)
{
    int result =
        InitializeCommon(workingDir, prefix, sender, handler, pollSeconds, batchSize, resendMs, maxFileSize);
    if (result != 1)
    {
        return result;
    }
    // Must be set before StartCaches, because CreateLogCache passes it on to both caches.
    m_pclWebManager = webManager;
    result = AttachCipherAndLoadInfo(cryptoManager);
    if (result != 1)
    {
        return result;
    }
    result = StartCaches();
    if (result != 1)
    {
        return result;
    }
    m_pclConnection = nullptr;
    return m_pclSender->Initialize(handler);
}
