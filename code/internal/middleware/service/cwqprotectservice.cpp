#include "cwqprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

namespace
{
// Protect offers one byte less than it allocates.
constexpr unsigned int kOutputBuffer = 16907;
constexpr unsigned int kOutputOffered = 16906;

// The most a protected value can take: four bytes a character when its
// encoding changes, and room for the data element's header, IV, checksum
// and padding.
unsigned int MostProduced(unsigned int inputLength)
{
    const unsigned long long most = 4ull * inputLength + 1024u;
    return most < kOutputBuffer ? static_cast<unsigned int>(most) : kOutputBuffer;
}
} // namespace

CServiceHandler* CWQProtectService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CWQProtectService(manager);
}

int CWQProtectService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    return wqservice::Execute<CWQProtectReq, CWQProtectRsp>(
        *this, request, response, "Processing encryption",
        [&](CWQProtectReq& in, CWQProtectRsp& out, CError& error) { return EncryptData(in, out, error, client); });
}

int CWQProtectService::EncryptData(CWQProtectReq& request, CWQProtectRsp& response, CError& error,
                                   const PString& clientAddress)
{
    wqservice::stValueInput in;
    in.From(request);
    const CZavOperations::stRequest record = in.Record(request, clientAddress);
    return wqservice::RunOperation(
        *this, kOutputBuffer, kOutputOffered, MostProduced(in.m_data.Length()), response, error,
        "Encrypt operation failed: ",
        [&](CZavOperations& ops, CZavOperations::stOutput& output, stZAV_ACTION_RESULT& action)
        { return ops.Protect(record, output, action); });
}
