/*
 * Offers a handler's operations as an object that is not itself a handler. The adapter keeps one
 * reference and sends the calls through it, so code written against CZavOperations can use either.
 * It does not own the handler, which must outlive it and must not go back to the pool while the
 * adapter is in use.
 */
#pragma once

#include "czavhandler.h"
#include "czavoperations.h"

// The provider operations of a CZavHandler held by reference, for a caller
// that keeps the handler and hands out only the operations.
class CZavHandlerOperations : public CZavOperations
{
public:
    // explicit keeps a handler from turning silently into an adapter.
    explicit CZavHandlerOperations(CZavHandler& handler) : m_handler(handler) {}

    int Protect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override;
    int UnProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override;
    int ReProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override;
    int BulkProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                    int& errorIndex, stZAV_ACTION_RESULT& result, unsigned char protect) override;
    int BulkUnProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                      std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT& result) override;
    int CheckAccess(unsigned char accessType, const char* dataElement, unsigned int dataElementLength,
                    const char* user, unsigned int userLength, unsigned int vendor, stZAV_ACTION_RESULT& result,
                    const char* clientIp, unsigned int clientIpLength) override;
    int GetDefaultDataElement(const PString& policyName, PString& dataElement) override;
    int GetCurrentKeyId(const PString& dataElement, unsigned int& keyId) override;
    int ExtractKeyId(const PString& dataElement, const CByteBuffer& protectedValue, unsigned int& keyId,
                     stP_RETURNINFO* info) override;

private:
    // A reference cannot be pointed elsewhere, so an adapter serves one handler for life and
    // cannot be assigned.
    CZavHandler& m_handler;
};
