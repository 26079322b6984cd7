#pragma once

#include "clogcontroller.h"

class CKeyDownloader;

// Sends the ".elf" files, written under earlier keys, with those keys:
// fetched from the central server by id when they are not loaded. Each file
// is removed once it is sent; XML log files are left to the main controller.
class CLogControllerElf : public CLogController
{
public:
    static const char* const m_tsInfoFile; // "loginfo.elf"

    explicit CLogControllerElf(CLogManager* owner);
    ~CLogControllerElf() override;

    int Initialize(const PString& workingDir, const PString& prefix, CSendLog* sender,
                   CCommunicationHandler* handler, unsigned int pollSeconds, unsigned int batchSize,
                   unsigned int resendMs, CCryptographyManager* cryptoManager, CKeyDownloader* webManager,
                   unsigned int maxFileSize);
    int Update(const CBaseSubject*) override { return 1; }

protected:
    PString Suffix() const override { return ".elf"; }
    PString InfoFileName() const override { return m_tsInfoFile; }
    bool IsElf() const override { return true; }
};
