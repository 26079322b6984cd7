/*
 * Moves the server information between its container and the message translator by way of one
 * attribute list named "serverinfo". Both directions need a translator set beforehand and give
 * RC_FAILED without one.
 */
#include "cgetserverinforsp.h"

#include "creturncode.h"

namespace
{
const char* const kServerInfo = "serverinfo";
} // namespace

CGetServerInfoRsp::CGetServerInfoRsp() : CBaseMessage(3525) {}

int CGetServerInfoRsp::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // The container fills the list first; if that fails, the translator is never called and its
    // body gains nothing.
    CMessageAttributeList list{PString(kServerInfo)};
    const int result = m_clServerInfo.Encode(list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    return translator->Encode(list);
}

int CGetServerInfoRsp::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CMessageAttributeList list{PString(kServerInfo)};
    int result = translator->Decode(list);
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eAttribute);
        error.AddParameter(PString(kServerInfo));
        return result;
    }
    // Decoded into a local and copied only on success, so a half-read container never replaces the
    // held one.
    CServerInfoMdc decoded;
    result = decoded.Decode(list, error);
    if (result == RC_SUCCESS)
    {
        m_clServerInfo = decoded;
    }
    return result;
}
