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
    m_pclCryptoManager = cryptoManager;
    m_pclWebManager = webManager;
    if (cryptoManager != nullptr)
    {
        CBaseHandler* active = nullptr;
        result = cryptoManager->GetActiveCipherHandler(&active);
        if (result != 1)
        {
            AuditLog(eLogLevelTag::SEVERE, "Failed to get the active cipher handler", result);
            return result;
        }
        m_pclCipher = static_cast<CCipherHandler*>(active);
    }
    result = LoadInfo();
    if (result == -8)
    {
        SaveInfo(1, 2, 1, 0, 0);
        result = LoadInfo();
    }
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
