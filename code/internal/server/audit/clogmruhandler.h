#pragma once

#include "cloghandler.h"
#include "p_tdmru.h"

// The duplicate filter: a log handler without a thread over a p_tdmru list.
class CLogMruHandler : public CLogHandler
{
public:
    explicit CLogMruHandler(CLogManager* owner);
    ~CLogMruHandler() override;

    int Initialize(unsigned int timeToLive, unsigned int maxNodes, unsigned char overrideMode,
                   eTdMruTypeTag type);
    int AddElement(stP_TDMRU_Entry* entry, unsigned char* isNew);
    // Drops expired requests and the parents they leave empty.
    int Cleanup();
    static bool NeedDuplicateFiltering(unsigned int returnCode, unsigned int vendor);

    int Terminate() override { return 1; }
    int Run() override { return 1; }
    int AddLog(const CLogEvent*, unsigned int) override { return 1; }
    int OnLogState(unsigned int, unsigned int) override { return 1; }
    stP_TDMRU_List* GetList() const { return m_pList; }

private:
    stP_TDMRU_List* m_pList;
    stP_TDMRU_Config m_stConfig;
};
