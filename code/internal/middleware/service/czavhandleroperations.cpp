/*
 * Forwards each provider operation to the wrapped CZavHandler and returns its result code
 * unchanged. The adaptation is small: the result pointer becomes a reference, the null indicator
 * of single-value calls is reduced to one byte, and bulk input is moved on. No state is kept
 * between calls, so output, lengths and error positions reach the caller straight from the
 * handler.
 */
#include "czavhandleroperations.h"

namespace
{
// Collapses the indicator to 0 or 1 before it is narrowed to one byte. A plain cast would keep
// only the low eight bits, so 256 would turn into 0 and a null value would pass as not null; here
// it gives 1.
unsigned char NullFlag(unsigned int indicator)
{
    return indicator != 0 ? 1 : 0;
}
} // namespace

// The result pointer is dereferenced for the handler, so it must not be null. outputLength and
// outputNull are passed by reference and come back as the handler leaves them, on failure as well.
int CZavHandlerOperations::Protect(unsigned int flags, unsigned int function, unsigned int dataType,
                                   const char* user, unsigned int securityCoordinate, unsigned int vendor,
                                   const char* dataElement, const unsigned char* iv, unsigned int ivLength,
                                   const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                                   const unsigned char* data, unsigned int dataLength, unsigned int nullIndicator,
                                   unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                                   stZAV_ACTION_RESULT* result, const char* clientIp, unsigned int clientIpLength)
{
    // Several neighbouring arguments share a type, such as function and dataType or
    // securityCoordinate and vendor. Swapping two of them still compiles, so check the order by
    // hand when changing this call.
    return m_handler.Protect(flags, function, dataType, user, securityCoordinate, vendor, dataElement, iv, ivLength,
                             tweak, tweakLength, encoding, data, dataLength, NullFlag(nullIndicator), output,
                             outputLength, outputNull, *result, clientIp, clientIpLength);
}

// Takes the same arguments in the same order as Protect and treats the null indicator and the
// result pointer alike; only the handler method differs.
int CZavHandlerOperations::UnProtect(unsigned int flags, unsigned int function, unsigned int dataType,
                                     const char* user, unsigned int securityCoordinate, unsigned int vendor,
                                     const char* dataElement, const unsigned char* iv, unsigned int ivLength,
                                     const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                                     const unsigned char* data, unsigned int dataLength, unsigned int nullIndicator,
                                     unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                                     stZAV_ACTION_RESULT* result, const char* clientIp, unsigned int clientIpLength)
{
    return m_handler.UnProtect(flags, function, dataType, user, securityCoordinate, vendor, dataElement, iv,
                               ivLength, tweak, tweakLength, encoding, data, dataLength, NullFlag(nullIndicator),
                               output, outputLength, outputNull, *result, clientIp, clientIpLength);
}

// The new side comes before the old one in each pair: data element, IV, then tweak. Both halves of
// a pair have the same types, so exchanging them would compile and hand the handler the old
// settings as the new ones.
int CZavHandlerOperations::ReProtect(unsigned int flags, unsigned int function, unsigned int dataType,
                                     const char* user, unsigned int securityCoordinate, unsigned int vendor,
                                     const char* newDataElement, const char* oldDataElement,
                                     const unsigned char* newIv, unsigned int newIvLength, const unsigned char* oldIv,
                                     unsigned int oldIvLength, const unsigned char* newTweak,
                                     unsigned int newTweakLength, const unsigned char* oldTweak,
                                     unsigned int oldTweakLength, const char* encoding, const unsigned char* data,
                                     unsigned int dataLength, unsigned int nullIndicator, unsigned char* output,
                                     unsigned int& outputLength, unsigned int& outputNull,
                                     stZAV_ACTION_RESULT* result, const char* clientIp, unsigned int clientIpLength)
{
    return m_handler.ReProtect(flags, function, dataType, user, securityCoordinate, vendor, newDataElement,
                               oldDataElement, newIv, newIvLength, oldIv, oldIvLength, newTweak, newTweakLength,
                               oldTweak, oldTweakLength, encoding, data, dataLength, NullFlag(nullIndicator), output,
                               outputLength, outputNull, *result, clientIp, clientIpLength);
}

// The argument order differs from the single-value calls: user, securityCoordinate and vendor come
// before function and dataType. There is no null indicator for the call as a whole, and output and
// errorIndex are filled by the handler directly. The protect byte is passed on as it is, without
// being reduced to 0 or 1.
int CZavHandlerOperations::BulkProtect(unsigned int flags, const char* user, unsigned int securityCoordinate,
                                       unsigned int vendor, unsigned int function, unsigned int dataType,
                                       const char* dataElement, const unsigned char* iv, unsigned int ivLength,
                                       const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                                       std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                                       int& errorIndex, stZAV_ACTION_RESULT* result, const char* clientIp,
                                       unsigned int clientIpLength, unsigned char protect)
{
    // input is this method's own copy of the deque, so moving it spares a second copy and leaves
    // the caller's deque as it was. It must not be read after this call.
    return m_handler.BulkProtect(flags, user, securityCoordinate, vendor, function, dataType, dataElement, iv,
                                 ivLength, tweak, tweakLength, encoding, std::move(input), output, errorIndex,
                                 *result, clientIp, clientIpLength, protect);
}

// Works like BulkProtect, including the moved input, but has no closing protect byte.
int CZavHandlerOperations::BulkUnProtect(unsigned int flags, const char* user, unsigned int securityCoordinate,
                                         unsigned int vendor, unsigned int function, unsigned int dataType,
                                         const char* dataElement, const unsigned char* iv, unsigned int ivLength,
                                         const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                                         std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                                         int& errorIndex, stZAV_ACTION_RESULT* result, const char* clientIp,
                                         unsigned int clientIpLength)
{
    return m_handler.BulkUnProtect(flags, user, securityCoordinate, vendor, function, dataType, dataElement, iv,
                                   ivLength, tweak, tweakLength, encoding, std::move(input), output, errorIndex,
                                   *result, clientIp, clientIpLength);
}

// Involves no value and no output buffer: the answer is the returned code together with the record
// behind result, which must not be null. The data element and user travel with explicit lengths,
// which are forwarded without being compared with the text.
int CZavHandlerOperations::CheckAccess(unsigned char accessType, const char* dataElement,
                                       unsigned int dataElementLength, const char* user, unsigned int userLength,
                                       unsigned int vendor, stZAV_ACTION_RESULT* result, const char* clientIp,
                                       unsigned int clientIpLength)
{
    return m_handler.CheckAccess(accessType, dataElement, dataElementLength, user, userLength, vendor, *result,
                                 clientIp, clientIpLength);
}

// The code must pass through unaltered, because the default data element service answers
// RC_NOT_DEFINED and RC_NOT_FOUND differently from other failures.
int CZavHandlerOperations::GetDefaultDataElement(const PString& policyName, PString& dataElement)
{
    return m_handler.GetDefaultDataElement(policyName, dataElement);
}

int CZavHandlerOperations::GetCurrentKeyId(const PString& dataElement, unsigned int& keyId)
{
    return m_handler.GetCurrentKeyId(dataElement, keyId);
}

// info is handed on as a pointer and is not dereferenced here, unlike the result records of the
// operations above.
int CZavHandlerOperations::ExtractKeyId(const PString& dataElement, const CByteBuffer& protectedValue,
                                        unsigned int& keyId, stP_RETURNINFO* info)
{
    return m_handler.ExtractKeyId(dataElement, protectedValue, keyId, info);
}
