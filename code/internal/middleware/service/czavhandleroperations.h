/*
 * Adapts a CZavHandler to the CZavOperations interface, so that services can work with the
 * interface alone. A call on the interface lands in the override here and goes on to the
 * referenced handler, which does the work. The adapter holds nothing but that reference, so
 * whatever state the operations share lives in the handler.
 */
#pragma once

#include "czavhandler.h"
#include "czavoperations.h"

// The provider operations of a pooled CZavHandler, as the services call them.
class CZavHandlerOperations : public CZavOperations
{
public:
    // The handler must outlive this object, since only a reference is kept. explicit stops a
    // CZavHandler from turning into an adapter unnoticed.
    explicit CZavHandlerOperations(CZavHandler& handler) : m_handler(handler) {}

    // override makes the compiler reject this declaration if its parameter types drift from the
    // interface, but it does not notice two parameters of the same type changing places.
    int Protect(unsigned int flags, unsigned int function, unsigned int dataType, const char* user,
                unsigned int securityCoordinate, unsigned int vendor, const char* dataElement, const unsigned char* iv,
                unsigned int ivLength, const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                const unsigned char* data, unsigned int dataLength, unsigned int nullIndicator, unsigned char* output,
                unsigned int& outputLength, unsigned int& outputNull, stZAV_ACTION_RESULT* result,
                const char* clientIp, unsigned int clientIpLength) override;
    // outputLength goes in as the capacity and comes out as the length written, so set it again
    // before reusing the buffer for another call.
    int UnProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* user,
                  unsigned int securityCoordinate, unsigned int vendor, const char* dataElement,
                  const unsigned char* iv, unsigned int ivLength, const unsigned char* tweak, unsigned int tweakLength,
                  const char* encoding, const unsigned char* data, unsigned int dataLength,
                  unsigned int nullIndicator, unsigned char* output, unsigned int& outputLength,
                  unsigned int& outputNull, stZAV_ACTION_RESULT* result, const char* clientIp,
                  unsigned int clientIpLength) override;
    // Each new value is declared before its old counterpart; callers must keep that order, as the
    // types do not tell the two apart.
    int ReProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* user,
                  unsigned int securityCoordinate, unsigned int vendor, const char* newDataElement,
                  const char* oldDataElement, const unsigned char* newIv, unsigned int newIvLength,
                  const unsigned char* oldIv, unsigned int oldIvLength, const unsigned char* newTweak,
                  unsigned int newTweakLength, const unsigned char* oldTweak, unsigned int oldTweakLength,
                  const char* encoding, const unsigned char* data, unsigned int dataLength,
                  unsigned int nullIndicator, unsigned char* output, unsigned int& outputLength,
                  unsigned int& outputNull, stZAV_ACTION_RESULT* result, const char* clientIp,
                  unsigned int clientIpLength) override;
    // input is taken by value: a caller that no longer needs its deque can move it in and avoid
    // the copy.
    int BulkProtect(unsigned int flags, const char* user, unsigned int securityCoordinate, unsigned int vendor,
                    unsigned int function, unsigned int dataType, const char* dataElement, const unsigned char* iv,
                    unsigned int ivLength, const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                    std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output, int& errorIndex,
                    stZAV_ACTION_RESULT* result, const char* clientIp, unsigned int clientIpLength,
                    unsigned char protect) override;
    // Appended output buffers have to be released by the caller with free, as after BulkProtect.
    int BulkUnProtect(unsigned int flags, const char* user, unsigned int securityCoordinate, unsigned int vendor,
                      unsigned int function, unsigned int dataType, const char* dataElement,
                      const unsigned char* iv, unsigned int ivLength, const unsigned char* tweak,
                      unsigned int tweakLength, const char* encoding, std::deque<stP_DATA_ITEM> input,
                      std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT* result,
                      const char* clientIp, unsigned int clientIpLength) override;
    // result must point to a record, because the implementation dereferences it.
    int CheckAccess(unsigned char accessType, const char* dataElement, unsigned int dataElementLength,
                    const char* user, unsigned int userLength, unsigned int vendor, stZAV_ACTION_RESULT* result,
                    const char* clientIp, unsigned int clientIpLength) override;
    // dataElement is written by the handler, so use it only when the returned code is a success.
    int GetDefaultDataElement(const PString& policyName, PString& dataElement) override;
    // Asks by data element alone, whereas ExtractKeyId also needs a protected value.
    int GetCurrentKeyId(const PString& dataElement, unsigned int& keyId) override;
    int ExtractKeyId(const PString& dataElement, const CByteBuffer& protectedValue, unsigned int& keyId,
                     stP_RETURNINFO* info) override;

private:
    // Not owned: destroying the adapter leaves the handler alone. As a reference it cannot be
    // pointed at another handler, which also rules out assigning one adapter to another.
    CZavHandler& m_handler;
};
