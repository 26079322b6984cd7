/*
 * Answers with an error message instead of doing any work: Execute hands a fixed text to
 * PackError, which re-addresses the response and packs the error into it.
 */
#include "cunsupportedservice.h"

#include <new>

#include "creturncode.h"
#include "cunsupportedmsg.h"

CServiceHandler* CUnsupportedService::Create(CServiceManager* manager)
{
    return new (std::nothrow) CUnsupportedService(manager);
}

int CUnsupportedService::PackError(const CRequest& request, CResponse& response, const PString& text)
{
    CUnsupportedMsg message(request.Header().GetMessageId());
    CError error;
    error.SetMessage(CError::eService, text);
    message.SetError(error);
    // The answer keeps its header and content type; only the content is replaced.
    CHeader header = response.GetHeader();
    // A request with id 9016, for example, gets its error under 9017.
    header.SetMessageId(request.Header().GetMessageId() + 1);
    response.SetHeader(header);
    // Content that an earlier step put into the response is dropped before the error is packed.
    response.SetContent(CByteBuffer());
    return message.Pack(response);
}

int CUnsupportedService::Execute(const CRequest& request, CResponse& response)
{
    PackError(request, response, PString("Unsupported request!"));
    return RC_SUCCESS;
}
