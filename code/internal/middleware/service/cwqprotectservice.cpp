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
    return wqservice::RunOperation(
        *this, kOutputBuffer, kOutputOffered, MostProduced(in.m_data.Length()), response, error,
        "Encrypt operation failed: ",
        [&](CZavOperations& ops, unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
            stZAV_ACTION_RESULT* action)
        {
            return ops.Protect(
                static_cast<unsigned int>(request.GetFirstCall()),
                static_cast<unsigned int>(request.GetFunctionType()),
                static_cast<unsigned int>(request.GetDataType()), request.GetUserNameText(),
                static_cast<unsigned int>(request.GetSecurityCordinateID()),
                static_cast<unsigned int>(request.GetVendor()), request.GetDataElementNameText(),
                in.m_iv.Data(), in.m_iv.Length(), in.m_tweak.Data(), in.m_tweak.Length(), in.m_encoding.Get(),
                in.m_data.Pointer(), in.m_data.Length(),
                static_cast<unsigned int>(request.GetNullIndicator()), output, outputLength, outputNull,
                action, clientAddress.c_str(), clientAddress.length());
        });
}
