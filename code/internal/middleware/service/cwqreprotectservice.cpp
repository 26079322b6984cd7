/*
 * Moves one value from an old data element, IV and tweak to new ones in a single provider call.
 * Execute adds the client address to the typed request, and ReencryptData builds the record and
 * lets RunOperation make the call and fill the response or the error.
 */
#include "cwqreprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

CServiceHandler* CWQReProtectService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQReProtectService(manager);
}

int CWQReProtectService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    return wqservice::Execute<CWQReencryptReq, CWQReencryptRsp>(
        *this, request, response, "Processing re-encryption",
        [&](CWQReencryptReq& in, CWQReencryptRsp& out, CError& error) { return ReencryptData(in, out, error, client); });
}

int CWQReProtectService::ReencryptData(CWQReencryptReq& request, CWQReencryptRsp& response, CError& error,
                                       const PString& clientAddress)
{
    wqservice::stValueInput in;
    in.From(request);
    // The record takes pointers into these two buffers, so they must stay in scope until
    // RunOperation has returned.
    wqservice::stBytes oldIv;
    wqservice::stBytes oldTweak;
    request.GetOldExternalIV(oldIv.m_clBuffer);
    request.GetOldExternalTweak(oldTweak.m_clBuffer);
    // For 100 input bytes the provider is offered 1224 bytes and the buffer has 1226.
    const unsigned int offered = 2 * in.m_data.Length() + 1024;
    CZavOperations::stRequest record = in.Record(request, clientAddress);
    // Reprotect knows only "first call or not".
    record.m_ui4Flags = request.GetFirstCall() != 0 ? 1 : 0;
    // Protect and unprotect use the record as Record builds it; only reprotect adds the old side.
    record.m_pszOldDataElement = request.GetOldDataElementNameText();
    record.m_oldIv = {oldIv.Data(), oldIv.Length()};
    record.m_oldTweak = {oldTweak.Data(), oldTweak.Length()};
    return wqservice::RunOperation(
        *this, offered + 2, offered, offered + 2, response, error, "Re-encrypt operation failed: ",
        [&](CZavOperations& ops, CZavOperations::stOutput& output, stZAV_ACTION_RESULT& action)
        { return ops.ReProtect(record, output, action); });
}
