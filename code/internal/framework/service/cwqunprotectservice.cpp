/*
 * Serves unprotect requests. Execute reads the client's address and runs DecryptData through
 * wqservice::Execute; DecryptData copies the request's fields, borrows a handler, calls UnProtect
 * with a buffer sized from the input, and hands the outcome to wqservice::Finish. If no handler
 * can be borrowed, it ends early through wqservice::NoHandler.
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
    // An input of 100 bytes gives 1224, and an empty one still gives 1024.
    return 2 * inputLength + 1024;
}
} // namespace

CServiceHandler* CWQUnProtectService::Create(CServiceManager* manager)
{
    // Null when memory runs out, so callers must check before use.
    return new (std::nothrow) CWQUnProtectService(manager);
}

int CWQUnProtectService::Execute(const CRequest& request, CResponse& response)
{
    // Read here because DecryptData is given the typed request, not the original one.
    const PString client = ClientAddressOf(request);
    return wqservice::Execute<CWQUnProtectReq, CWQUnProtectRsp>(
        request, response, "Processing unprotection",
        [&](CWQUnProtectReq& in, CWQUnProtectRsp& out, CError& error) { return DecryptData(in, out, error, client); });
}

int CWQUnProtectService::DecryptData(CWQUnProtectReq& request, CWQUnProtectRsp& response, CError& error,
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

    // Declared before the output and the result so that it is still alive when Finish receives it;
    // its destructor covers the early return too.
    CZavHandlerLoan loan(*this);
    const int borrowed = loan.Borrow();
    if (borrowed != RC_SUCCESS)
    {
        return wqservice::NoHandler(error, borrowed);
    }
    // Worked out once, so that the allocation, the room offered and the cap below agree.
    const unsigned int offered = OutputOffered(data.Length());
    std::vector<unsigned char> output(offered + 2, 0);
    // Passed as the capacity; after the call it holds the length the handler reports.
    unsigned int outputLength = offered;
    unsigned int outputNull = 0;
    // Starts zeroed, so fields the handler leaves alone have defined values.
    stZAV_ACTION_RESULT action = {};
    // IV and tweak are both passed as data and length, IV first; exchanging them would still
    // compile.
    const int result = loan.Operations()->UnProtect(
        static_cast<unsigned int>(request.GetFirstCall()), static_cast<unsigned int>(request.GetFunctionType()),
        static_cast<unsigned int>(request.GetDataType()), request.GetUserName().c_str(),
        static_cast<unsigned int>(request.GetSecurityCordinateID()), static_cast<unsigned int>(request.GetVendor()),
        request.GetDataElementName().c_str(), iv.Data(), iv.Length(), tweak.Data(), tweak.Length(), encoding.Get(),
        data.m_clBuffer.GetData(), data.Length(), static_cast<unsigned int>(request.GetNullIndicator()),
        output.data(), outputLength, outputNull, &action, clientAddress.c_str(), clientAddress.length());
    // The handler may report more than it was offered; never read past the buffer.
    if (outputLength > offered)
    {
        outputLength = offered;
    }
    return wqservice::Finish(result, action, output.data(), outputLength, outputNull, loan, response, error,
                             "Decrypt operation failed: ");
}
