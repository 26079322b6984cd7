/*
 * Serves protect requests. Execute passes the request to wqservice::Execute with a callback to
 * EncryptData, which reads the fields into local buffers, borrows a handler, calls Protect and
 * gives the outcome to wqservice::Finish. The loan lives until EncryptData returns, so the handler
 * is still held while Finish runs.
 */
#include "cwqprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

namespace
{
// Protect offers one byte less than it allocates.
constexpr unsigned int kOutputBuffer = 16907;
constexpr unsigned int kOutputOffered = 16906;
} // namespace

CServiceHandler* CWQProtectService::Create(CServiceManager* manager)
{
    // Gives null when memory runs out, so the result has to be tested.
    return new (std::nothrow) CWQProtectService(manager);
}

int CWQProtectService::Execute(const CRequest& request, CResponse& response)
{
    // The callback receives only the typed messages, so the address is read from the original
    // request first.
    const PString client = ClientAddressOf(request);
    return wqservice::Execute<CWQProtectReq, CWQProtectRsp>(
        request, response, "Processing encryption",
        [&](CWQProtectReq& in, CWQProtectRsp& out, CError& error) { return EncryptData(in, out, error, client); });
}

int CWQProtectService::EncryptData(CWQProtectReq& request, CWQProtectRsp& response, CError& error,
                                   PString clientAddress)
{
    wqservice::stBytes iv;
    wqservice::stBytes tweak;
    wqservice::stBytes data;
    CByteBuffer encodingBytes;
    request.GetExternalIV(iv.m_clBuffer);
    request.GetExternalTweak(tweak.m_clBuffer);
    request.GetPlainTextEncoding(encodingBytes);
    request.GetData(data.m_clBuffer);
    wqservice::stText encoding;
    encoding.From(encodingBytes);

    CZavHandlerLoan loan(*this);
    const int borrowed = loan.Borrow();
    // Nothing may be called through loan.Operations() unless Borrow succeeded.
    if (borrowed != RC_SUCCESS)
    {
        return wqservice::NoHandler(error, borrowed);
    }
    // The size is fixed, whatever the input length, and the buffer is new and zero-filled for each
    // call.
    std::vector<unsigned char> output(kOutputBuffer, 0);
    // Goes in as the room offered and comes back as the length reported.
    unsigned int outputLength = kOutputOffered;
    unsigned int outputNull = 0;
    // Zeroed so that Finish gets defined values even where Protect sets none.
    stZAV_ACTION_RESULT action = {};
    const int result = loan.Operations()->Protect(
        static_cast<unsigned int>(request.GetFirstCall()), static_cast<unsigned int>(request.GetFunctionType()),
        static_cast<unsigned int>(request.GetDataType()), request.GetUserName().c_str(),
        static_cast<unsigned int>(request.GetSecurityCordinateID()), static_cast<unsigned int>(request.GetVendor()),
        request.GetDataElementName().c_str(), iv.Data(), iv.Length(), tweak.Data(), tweak.Length(), encoding.Get(),
        data.m_clBuffer.GetData(), data.Length(), static_cast<unsigned int>(request.GetNullIndicator()),
        output.data(), outputLength, outputNull, &action, clientAddress.c_str(), clientAddress.length());
    // The handler may report more than it was offered; never read past the buffer.
    if (outputLength > kOutputOffered)
    {
        // A reported 20000 becomes 16906, which keeps the length passed to Finish inside the
        // vector.
        outputLength = kOutputOffered;
    }
    return wqservice::Finish(result, action, output.data(), outputLength, outputNull, loan, response, error,
                             "Encrypt operation failed: ");
}
