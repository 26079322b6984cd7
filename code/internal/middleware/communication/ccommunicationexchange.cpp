/*
 * Carries one request and its answer over a connection handler, returning once the answer is read
 * or a step fails. SendMessage wraps SendRequest: it packs a typed message into a frame, exchanges
 * frames, unpacks the answer and then judges the status it carries, stopping at the first step
 * that fails.
 */
#include "ccommunicationhelper.h"

#include "cbaselogger.h"
#include "creturncode.h"

// One request and its answer over a handler.

int CCommunicationHelper::SendRequest(CCommunicationHandler* handler, const CRequest& request,
                                      CResponse& response)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int result = handler->SendMessageData(request);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CBaseLogger::GetInstance()->Log(eLogLevelTag::ALL, PString("Request id(") +
                                                           PString(request.GetHeader().GetMessageId()) +
                                                           PString(") sent"));
    // A failure here does not tell whether the peer acted on the request, only that no usable
    // answer was read.
    result = handler->ReadMessageData(response);
    if (result == RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::ALL, PString("Response id(") +
                                                               PString(response.GetHeader().GetMessageId()) +
                                                               PString(") received"));
    }
    return result;
}

int CCommunicationHelper::SendMessage(CCommunicationHandler* handler, CBaseMessage& request,
                                      CBaseMessage& response, CError& error)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CRequest frame;
    int result = request.Pack(frame);
    // Nothing has gone out at this point, so no answer is pending on the connection.
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eMessageEncode, PString("Failed to pack request"));
        error.SetReturnCode(result);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Failed to pack request"), result);
        return result;
    }
    CResponse answer;
    result = SendRequest(handler, frame, answer);
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eFreeText, PString("Send request failed"));
        error.SetReturnCode(result);
        return result;
    }
    result = response.Unpack(answer, error);
    if (result != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Failed to unpack response"), result);
        return result;
    }
    // The exchange itself worked and response is unpacked; the separate code tells a non-success
    // status apart from a failed exchange.
    if (response.GetStatus() != eMessageStatusSuccess)
    {
        return RC_SERVICE_FAILED;
    }
    return RC_SUCCESS;
}
