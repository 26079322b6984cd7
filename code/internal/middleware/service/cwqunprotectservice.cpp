/*
 * Turns one protected value back into clear data through the provider. Execute supplies the client
 * address, and DecryptData builds the record, sizes the output from the input length and leaves
 * the call and the answer to RunOperation.
 */
#include "cwqunprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

namespace
{
// Twice the input plus room for the provider's header, two bytes spare.
unsigned int OutputOffered(unsigned int inputLength)
{
    // 100 input bytes give 1224, and an empty value still gets 1024.
    return 2 * inputLength + 1024;
}
} // namespace

CServiceHandler* CWQUnProtectService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQUnProtectService(manager);
}

int CWQUnProtectService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    return wqservice::Execute<CWQUnProtectReq, CWQUnProtectRsp>(
        *this, request, response, "Processing unprotection",
        [&](CWQUnProtectReq& in, CWQUnProtectRsp& out, CError& error) { return DecryptData(in, out, error, client); });
}

int CWQUnProtectService::DecryptData(CWQUnProtectReq& request, CWQUnProtectRsp& response, CError& error,
                                   const PString& clientAddress)
{
    // Declared outside the lambda so that the input stays alive for the whole provider call.
    wqservice::stValueInput in;
    in.From(request);
    const CZavOperations::stRequest record = in.Record(request, clientAddress);
    const unsigned int offered = OutputOffered(in.m_data.Length());
    // The two spare bytes are allocated but not offered: 1226 against 1224 for 100 bytes.
    return wqservice::RunOperation(
        *this, offered + 2, offered, offered + 2, response, error, "Decrypt operation failed: ",
        [&](CZavOperations& ops, CZavOperations::stOutput& output, stZAV_ACTION_RESULT& action)
        { return ops.UnProtect(record, output, action); });
}
