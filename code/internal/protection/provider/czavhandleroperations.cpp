/*
 * Passes each operation on to the handler given at construction and returns the handler's code
 * unchanged. No lock, check or error text is added on the way, so the handler's own rules apply
 * here too: one thread at a time, and the reason for a failure is read from the handler. Bulk
 * input is moved along, not copied.
 */
#include "czavhandleroperations.h"

#include <utility>

int CZavHandlerOperations::Protect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result)
{
    // Three arguments match only the record form among the handler's Protect overloads.
    return m_handler.Protect(request, output, result);
}

int CZavHandlerOperations::UnProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result)
{
    return m_handler.UnProtect(request, output, result);
}

int CZavHandlerOperations::ReProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result)
{
    return m_handler.ReProtect(request, output, result);
}

int CZavHandlerOperations::BulkProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                                       std::deque<stP_DATA_ITEM>& output, int& errorIndex,
                                       stZAV_ACTION_RESULT& result, unsigned char protect)
{
    // The deque is already this call's own, so moving it spares a second copy of its items; it
    // must not be read afterwards.
    return m_handler.BulkProtect(request, std::move(input), output, errorIndex, result, protect);
}

int CZavHandlerOperations::BulkUnProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                                         std::deque<stP_DATA_ITEM>& output, int& errorIndex,
                                         stZAV_ACTION_RESULT& result)
{
    return m_handler.BulkUnProtect(request, std::move(input), output, errorIndex, result);
}

int CZavHandlerOperations::CheckAccess(unsigned char accessType, const char* dataElement,
                                       unsigned int dataElementLength, const char* user, unsigned int userLength,
                                       unsigned int vendor, stZAV_ACTION_RESULT& result, const char* clientIp,
                                       unsigned int clientIpLength)
{
    // Data element and user are both a pointer with a length, so swapped pairs would compile; keep
    // this order.
    return m_handler.CheckAccess(accessType, dataElement, dataElementLength, user, userLength, vendor, result,
                                 clientIp, clientIpLength);
}

int CZavHandlerOperations::GetDefaultDataElement(const PString& policyName, PString& dataElement)
{
    return m_handler.GetDefaultDataElement(policyName, dataElement);
}

int CZavHandlerOperations::GetCurrentKeyId(const PString& dataElement, unsigned int& keyId)
{
    return m_handler.GetCurrentKeyId(dataElement, keyId);
}

int CZavHandlerOperations::ExtractKeyId(const PString& dataElement, const CByteBuffer& protectedValue,
                                        unsigned int& keyId, stP_RETURNINFO* info)
{
    // info is handed on unread, so whether it may be null is up to the handler.
    return m_handler.ExtractKeyId(dataElement, protectedValue, keyId, info);
}
