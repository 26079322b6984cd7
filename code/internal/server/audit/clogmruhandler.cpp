/*
 * Remembers requests in a p_tdmru list so that a repeated one can be recognised. Initialize has to
 * succeed before AddElement or Cleanup is used. NeedDuplicateFiltering needs no list:
 * CLogShmHandler asks it first and looks up only the records it selects.
 */
#include "clogmruhandler.h"

CLogMruHandler::CLogMruHandler(CLogManager* owner) : CLogHandler(owner), m_pList(nullptr), m_stConfig{} {}

CLogMruHandler::~CLogMruHandler()
{
    if (m_pList != nullptr)
    {
        tdmruDestroy(m_pList, nullptr);
    }
}

int CLogMruHandler::Initialize(unsigned int timeToLive, unsigned int maxNodes, unsigned char overrideMode,
                               eTdMruTypeTag type)
{
    if (m_pList != nullptr)
    {
        tdmruDestroy(m_pList, nullptr);
        // Keeps the destructor from destroying the old list again if the creation below fails.
        m_pList = nullptr;
    }
    m_stConfig.m_ui4Type = type;
    m_stConfig.m_ui4MaxNodes = maxNodes;
    m_stConfig.m_ui4TimeToLive = timeToLive;
    m_stConfig.m_ui1Override = overrideMode;
    const int result = tdmruCreate(&m_pList, &m_stConfig, nullptr);
    if (result != 1)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to create Zizorad Log MRU List\n", result);
    }
    return result;
}

int CLogMruHandler::AddElement(stP_TDMRU_Entry* entry, unsigned char* isNew)
{
    // The reader drops a record only on result 1 with isNew 0, so a failed lookup keeps it.
    return tdmruAddElement(m_pList, entry, isNew, nullptr);
}

int CLogMruHandler::Cleanup()
{
    return tdmruCleanup(m_pList);
}

bool CLogMruHandler::NeedDuplicateFiltering(unsigned int returnCode, unsigned int vendor)
{
    static const unsigned int codes[] = {6, 8, 10, 11, 27, 32, 34, 36};
    static const unsigned int vendors[] = {1, 10, 12, 13, 16, 17, 18, 19, 20, 23, 24, 31};
    bool code = false;
    for (unsigned int c : codes)
    {
        code = code || c == returnCode;
    }
    bool maker = false;
    for (unsigned int v : vendors)
    {
        maker = maker || v == vendor;
    }
    // Both must match: code 8 with vendor 12 is filtered, code 8 with vendor 2 is not.
    return code && maker;
}
