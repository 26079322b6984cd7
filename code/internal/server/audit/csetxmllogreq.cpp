/*
 * Carries audit lists that already exist as XML text, keeping them in order and handing each to
 * the translator at encoding time.
 */
#include "csetxmllogreq.h"

CSetXmlLogReq::CSetXmlLogReq() : CBaseMessage(5500) {}

CSetXmlLogReq::~CSetXmlLogReq() = default;

int CSetXmlLogReq::AddLog(const PString& xml)
{
    m_lists.push_back(xml);
    return 1;
}

int CSetXmlLogReq::Reset()
{
    m_lists.clear();
    return 1;
}

int CSetXmlLogReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return 0;
    }
    for (const PString& xml : m_lists)
    {
        // The first string not accepted ends the encoding with its result.
        const int result = translator->AddPreEncoded(xml);
        if (result != 1)
        {
            return result;
        }
    }
    return 1;
}
