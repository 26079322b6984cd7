/*
 * Serves re-encryption requests, which carry an old and a new set of data element, IV and tweak.
 * Execute wraps ReencryptData in wqservice::Execute; ReencryptData collects both sets, borrows a
 * handler, calls ReProtect once and passes the outcome to wqservice::Finish. The output buffer
 * grows with the input.
 */
#include "cwqreprotectservice.h"

#include <new>
#include <vector>

#include "wqservicesteps.h"

CServiceHandler* CWQReProtectService::Create(CServiceManager* manager)
{
    // Null when memory runs out; nothing is thrown for a failed allocation.
    return new (std::nothrow) CWQReProtectService(manager);
}

int CWQReProtectService::Execute(const CRequest& request, CResponse& response)
{
    // Captured for the callback, which does not see the original request.
    const PString client = ClientAddressOf(request);
    return wqservice::Execute<CWQReencryptReq, CWQReencryptRsp>(
        request, response, "Processing re-encryption",
        [&](CWQReencryptReq& in, CWQReencryptRsp& out, CError& error) { return ReencryptData(in, out, error, client); });
}

int CWQReProtectService::ReencryptData(CWQReencryptReq& request, CWQReencryptRsp& response, CError& error,
                                       PString clientAddress)
{
    wqservice::stBytes newIv;
    wqservice::stBytes oldIv;
    wqservice::stBytes newTweak;
    wqservice::stBytes oldTweak;
    wqservice::stBytes data;
    CByteBuffer encodingBytes;
    // The getters without "Old" in their names supply the new IV and tweak; keep the pairs apart,
    // as the buffers all have the same type.
    request.GetExternalIV(newIv.m_clBuffer);
    request.GetOldExternalIV(oldIv.m_clBuffer);
    request.GetExternalTweak(newTweak.m_clBuffer);
    request.GetOldExternalTweak(oldTweak.m_clBuffer);
    request.GetPlainTextEncoding(encodingBytes);
    request.GetData(data.m_clBuffer);
    wqservice::stText encoding;
    encoding.From(encodingBytes);

    CZavHandlerLoan loan(*this);
    const int borrowed = loan.Borrow();
    if (borrowed != RC_SUCCESS)
    {
        return wqservice::NoHandler(error, borrowed);
    }
    // 100 input bytes offer 1224 bytes, and the vector holds 1226.
    const unsigned int offered = 2 * data.Length() + 1024;
    std::vector<unsigned char> output(offered + 2, 0);
    // ReProtect gets this as the room available and may replace it with the length it reports.
    unsigned int outputLength = offered;
    unsigned int outputNull = 0;
    stZAV_ACTION_RESULT action = {};
    // Reprotect knows only "first call or not".
    const unsigned int firstCall = request.GetFirstCall() != 0 ? 1 : 0;
    // New comes before old for element name, IV and tweak alike. The types match, so the compiler
    // would not notice a swapped pair.
    const int result = loan.Operations()->ReProtect(
        firstCall, static_cast<unsigned int>(request.GetFunctionType()),
        static_cast<unsigned int>(request.GetDataType()), request.GetUserName().c_str(),
        static_cast<unsigned int>(request.GetSecurityCordinateID()), static_cast<unsigned int>(request.GetVendor()),
        request.GetNewDataElementName().c_str(), request.GetOldDataElementName().c_str(), newIv.Data(),
        newIv.Length(), oldIv.Data(), oldIv.Length(), newTweak.Data(), newTweak.Length(), oldTweak.Data(),
        oldTweak.Length(), encoding.Get(), data.m_clBuffer.GetData(), data.Length(),
        static_cast<unsigned int>(request.GetNullIndicator()), output.data(), outputLength, outputNull, &action,
        clientAddress.c_str(), clientAddress.length());
    // The reported length may exceed the offer; with 1224 offered, 1300 is cut to 1224 so that
    // Finish is not given a length beyond the vector.
    if (outputLength > offered)
    {
        outputLength = offered;
    }
    return wqservice::Finish(result, action, output.data(), outputLength, outputNull, loan, response, error,
                             "Re-encrypt operation failed: ");
}
