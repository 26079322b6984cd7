#include "csetloglistreq.h"

#include "cmessageattributelist.h"
#include "cmessageposition.h"

CSetLogListReq::CSetLogListReq() : CBaseMessage(5500) {}

CSetLogListReq::~CSetLogListReq() = default;

int CSetLogListReq::AddLog(CLogMdc& record)
{
    m_logs.push_back(record);
    return 1;
}

int CSetLogListReq::Reset()
{
    m_logs.clear();
    return 1;
}

int CSetLogListReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return 0;
    }
    CMessagePosition list;
    int result = translator->Encode(CMessageAttributeList(PString("loglist")), list);
    if (result != 1)
    {
        return result;
    }
    for (CLogMdc& record : m_logs)
    {
        result = record.Encode(translator, list);
        if (result != 1)
        {
            return result;
        }
    }
    return 1;
}

int CSetLogListReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return 0;
    }
    std::deque<CMessageAttributeList> lists;
    int result = translator->Decode(lists, PString("loglist"));
    if (result != 1)
    {
        return result;
    }
    for (CMessageAttributeList& list : lists)
    {
        CLogMdc record;
        result = record.Decode(list, error, translator);
        if (result != 1)
        {
            return result;
        }
        m_logs.push_back(record);
    }
    return 1;
}
