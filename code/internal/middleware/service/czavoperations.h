/*
 * Declares the abstract interface between the services and a pooled provider handler. A service
 * borrows a handler through CZavHandlerLoan, gets this view of it and calls an operation; the
 * result code comes back as the return value and the details through the reference and pointer
 * parameters. Error text does not travel with the call but stays in the handler, so it has to be
 * read while the loan still lasts.
 */
#pragma once

#include <deque>

#include "cbytebuffer.h"
#include "preturninfo.h"
#include "pstring.h"
#include "zavrecords.h"

// What the protector services ask of a pooled provider handler (handler id
// 6): the operations, with their arguments in the provider's order. A
// handler lent under id 6 offers this view of itself; every failure text is
// left as the handler's last error.
class CZavOperations
{
public:
    // Virtual, so that deleting an implementation through a CZavOperations pointer runs its own
    // destructor.
    virtual ~CZavOperations() = default;

    // Output length: in the capacity of the output buffer, out the bytes
    // written. Empty IV, tweak and encoding are null with length 0.
    virtual int Protect(unsigned int flags, unsigned int function, unsigned int dataType, const char* user,
                        unsigned int securityCoordinate, unsigned int vendor, const char* dataElement,
                        const unsigned char* iv, unsigned int ivLength, const unsigned char* tweak,
                        unsigned int tweakLength, const char* encoding, const unsigned char* data,
                        unsigned int dataLength, unsigned int nullIndicator, unsigned char* output,
                        unsigned int& outputLength, unsigned int& outputNull, stZAV_ACTION_RESULT* result,
                        const char* clientIp, unsigned int clientIpLength) = 0;
    // The buffer rules of Protect hold here too: outputLength must contain the capacity on entry,
    // and absent IV, tweak and encoding are null, the first two with length 0.
    virtual int UnProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* user,
                          unsigned int securityCoordinate, unsigned int vendor, const char* dataElement,
                          const unsigned char* iv, unsigned int ivLength, const unsigned char* tweak,
                          unsigned int tweakLength, const char* encoding, const unsigned char* data,
                          unsigned int dataLength, unsigned int nullIndicator, unsigned char* output,
                          unsigned int& outputLength, unsigned int& outputNull, stZAV_ACTION_RESULT* result,
                          const char* clientIp, unsigned int clientIpLength) = 0;
    // Carries two sets of data element, IV and tweak, new before old, but one encoding and one
    // data type for the call. IV and tweak have a separate length on each side, so one side can
    // have them while the other passes null with 0.
    virtual int ReProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* user,
                          unsigned int securityCoordinate, unsigned int vendor, const char* newDataElement,
                          const char* oldDataElement, const unsigned char* newIv, unsigned int newIvLength,
                          const unsigned char* oldIv, unsigned int oldIvLength, const unsigned char* newTweak,
                          unsigned int newTweakLength, const unsigned char* oldTweak, unsigned int oldTweakLength,
                          const char* encoding, const unsigned char* data, unsigned int dataLength,
                          unsigned int nullIndicator, unsigned char* output, unsigned int& outputLength,
                          unsigned int& outputNull, stZAV_ACTION_RESULT* result, const char* clientIp,
                          unsigned int clientIpLength) = 0;
    // Output items are appended; their data buffers are allocated with
    // calloc and belong to the caller (free).
    virtual int BulkProtect(unsigned int flags, const char* user, unsigned int securityCoordinate,
                            unsigned int vendor, unsigned int function, unsigned int dataType,
                            const char* dataElement, const unsigned char* iv, unsigned int ivLength,
                            const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                            std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                            int& errorIndex, stZAV_ACTION_RESULT* result, const char* clientIp,
                            unsigned int clientIpLength, unsigned char protect) = 0;
    // The input deque is a copy, while output is the caller's own deque and may already hold
    // items. Since new items are appended, a caller that reuses the deque should free and clear
    // the earlier ones first.
    virtual int BulkUnProtect(unsigned int flags, const char* user, unsigned int securityCoordinate,
                              unsigned int vendor, unsigned int function, unsigned int dataType,
                              const char* dataElement, const unsigned char* iv, unsigned int ivLength,
                              const unsigned char* tweak, unsigned int tweakLength, const char* encoding,
                              std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                              int& errorIndex, stZAV_ACTION_RESULT* result, const char* clientIp,
                              unsigned int clientIpLength) = 0;
    // Takes the data element and user with their lengths, whereas the value operations pass both
    // as plain character pointers.
    virtual int CheckAccess(unsigned char accessType, const char* dataElement, unsigned int dataElementLength,
                            const char* user, unsigned int userLength, unsigned int vendor,
                            stZAV_ACTION_RESULT* result, const char* clientIp, unsigned int clientIpLength) = 0;
    // Callers rely on separate codes here: RC_NOT_DEFINED for a policy without a default and
    // RC_NOT_FOUND for an unknown policy. An implementation that merged them with other failures
    // would turn those normal answers into errors.
    virtual int GetDefaultDataElement(const PString& policyName, PString& dataElement) = 0;
    // keyId is an output; the return code, not its value, says whether it was filled.
    virtual int GetCurrentKeyId(const PString& dataElement, unsigned int& keyId) = 0;
    // Reads the key id belonging to one given value, which need not be the id GetCurrentKeyId
    // reports for the same data element. The key id service passes info as a zeroed record.
    virtual int ExtractKeyId(const PString& dataElement, const CByteBuffer& protectedValue, unsigned int& keyId,
                             stP_RETURNINFO* info) = 0;
};
