/*
 * Carries protect, unprotect, reprotect, bulk, HMAC and access requests to a provider that the
 * handler is lent by pointer. Requests come either as the services' record or as loose values; the
 * private stCall record gathers what a call asks for, while the data items and results travel
 * beside it as separate arguments. Initialize has to succeed before the first operation, since the
 * provider, share and semaphore are not known until then. The pool in CZavManager does this for
 * the handlers it creates.
 */
#pragma once

#include <deque>

#include "cbasehandler.h"
#include "cbytebuffer.h"
#include "cmutex.h"
#include "czavoperations.h"
#include "pstring.h"
#include "zavrecords.h"

// Both types appear below through pointers alone, so a forward declaration is enough here.
class CConfigFile;
class CSemaphore;

// One borrower's view of the shared in-process provider: turns a protector
// request into one provider request and one bulk call. Used by one thread at
// a time; the provider serialises its own shared state. Results: 1, or the
// provider's negative code with the reason as the last error. The pool lends
// it under id 6 as the services' CZavOperations.
class CZavHandler : public CBaseHandler, public CZavOperations
{
public:
    // A new handler has no provider yet. The pool calls Initialize right after this and deletes
    // the handler if the answer is not 1.
    CZavHandler();
    // A copy would have a mutex of its own beside the same provider and share, and the pool hands
    // handlers around by address, so copying is ruled out.
    CZavHandler(const CZavHandler&) = delete;
    CZavHandler& operator=(const CZavHandler&) = delete;
    // Runs after Terminate when the pool is emptied, but without it when Initialize failed, so
    // destruction has to cope with both states.
    ~CZavHandler() override;

    // -1 "Invalid parameter!" unless all three are set.
    int Initialize(const CConfigFile* config, stZAV_PROVIDER* provider, void* policyInfoShare,
                   CSemaphore* policyInfoSemaphore);
    // The pool calls this just before it deletes the handler. Other handlers still use the same
    // provider then, so closing the provider is left to the manager.
    int Terminate() override;

    // The operations as the services ask for them: the same as the forms
    // with the values one by one below.
    int Protect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override;
    int UnProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override;
    int ReProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override;
    // The input deque is taken by value: a caller that is done with its items moves the deque in,
    // one that still needs it pays for a copy.
    int BulkProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                    int& errorIndex, stZAV_ACTION_RESULT& result, unsigned char protect) override;
    int BulkUnProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                      std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT& result) override;

    // The loose-value forms share their names with the record forms and are told apart by their
    // arguments. A derived class that overrides one form hides the other of that name unless it
    // adds a using declaration.
    virtual int Protect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                        unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                        const unsigned char* externalIv, unsigned int externalIvLength,
                        const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
                        const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                        unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                        stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength);
    // The order differs from Protect: user, security coordinate and vendor stand before function
    // and data type here. The numbers are all unsigned int, so two of them swapped would still
    // compile.
    virtual int BulkProtect(unsigned int flags, const char* userName, unsigned int securityCoordinateId,
                            unsigned int vendor, unsigned int function, unsigned int dataType,
                            const char* dataElement, const unsigned char* externalIv, unsigned int externalIvLength,
                            const unsigned char* externalTweak, unsigned int externalTweakLength,
                            const char* encoding, std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                            int& failedIndex, stZAV_ACTION_RESULT& result, const char* clientIp,
                            unsigned int clientIpLength, unsigned char protect);
    // Has exactly Protect's parameter list, which is what lets Value serve both with access and
    // action added in front.
    virtual int UnProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                          unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                          const unsigned char* externalIv, unsigned int externalIvLength,
                          const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
                          const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                          unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                          stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength);
    // Follows the argument order of BulkProtect, not of UnProtect, and has no trailing protect
    // argument.
    virtual int BulkUnProtect(unsigned int flags, const char* userName, unsigned int securityCoordinateId,
                              unsigned int vendor, unsigned int function, unsigned int dataType,
                              const char* dataElement, const unsigned char* externalIv, unsigned int externalIvLength,
                              const unsigned char* externalTweak, unsigned int externalTweakLength,
                              const char* encoding, std::deque<stP_DATA_ITEM> input,
                              std::deque<stP_DATA_ITEM>& output, int& failedIndex, stZAV_ACTION_RESULT& result,
                              const char* clientIp, unsigned int clientIpLength);
    // In each pair the new value comes before the old one: data element, IV, tweak. Both halves of
    // a pair have the same type, so the compiler does not notice when they are swapped.
    virtual int ReProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                          unsigned int securityCoordinateId, unsigned int vendor, const char* newDataElement,
                          const char* oldDataElement, const unsigned char* newIv, unsigned int newIvLength,
                          const unsigned char* oldIv, unsigned int oldIvLength, const unsigned char* newTweak,
                          unsigned int newTweakLength, const unsigned char* oldTweak, unsigned int oldTweakLength,
                          const char* encoding, const unsigned char* input, unsigned int inputLength,
                          unsigned char inputNull, unsigned char* output, unsigned int& outputLength,
                          unsigned int& outputNull, stZAV_ACTION_RESULT& result, const char* clientIp,
                          unsigned int clientIpLength);

    // Not part of CZavOperations, so a caller that holds only that view cannot reach it. Data type
    // comes before flags here, the reverse of the calls above, and both are unsigned int.
    int HmacProtect(unsigned int dataType, unsigned int flags, const char* userName, unsigned int securityCoordinateId,
                    unsigned int vendor, const char* dataElement, const unsigned char* input, unsigned int inputLength,
                    unsigned char* output, unsigned int& outputLength, stZAV_ACTION_RESULT& result,
                    const char* clientIp, unsigned int clientIpLength);
    // 0 for a null name; otherwise the answer is in result.
    int CheckAccess(unsigned char access, const char* dataElement, unsigned int dataElementLength,
                    const char* userName, unsigned int userNameLength, unsigned int vendor,
                    stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength) override;
    // 1, or 0 with the reason as the last error.
    int ExtractKeyId(const PString& dataElement, const CByteBuffer& data, unsigned int& keyId,
                     stP_RETURNINFO* message) override;
    // The key number comes back through the reference, so look at the return code before using
    // keyId.
    int GetCurrentKeyId(const PString& dataElement, unsigned int& keyId) override;
    int GetDefaultDataElement(const PString& policy, PString& dataElement) override;

    // The common path of every operation.
    int WQServerProvider(unsigned int flags, unsigned int access, unsigned int action, unsigned int function,
                         unsigned int dataType, unsigned int securityCoordinateId, unsigned int vendor,
                         const char* dataElement, unsigned int dataElementLength, const char* oldDataElement,
                         unsigned int oldDataElementLength, const char* userName, unsigned int userNameLength,
                         const unsigned char* externalIv, unsigned int externalIvLength,
                         const unsigned char* oldExternalIv, unsigned int oldExternalIvLength,
                         const unsigned char* externalTweak, unsigned int externalTweakLength,
                         const unsigned char* oldExternalTweak, unsigned int oldExternalTweakLength,
                         const char* encoding, stP_DATA_ITEM* input, unsigned int count, stP_DATA_ITEM* output,
                         unsigned int& processed, int& failedIndex, stZAV_ACTION_RESULT& result, unsigned char bulk,
                         const char* clientIp, unsigned int clientIpLength);

private:
    // What one call asks for, beside its values. With m_bTerminatedNames the
    // name lengths are not given: the names are read up to their terminators.
    struct stCall
    {
        // A protect or unprotect of one value. Every field is written here,
        // in line, from the arguments: zeroing the record first cost more
        // than filling it.
        stCall(unsigned int access, unsigned int action, unsigned int flags, unsigned int function,
               unsigned int dataType, const char* userName, unsigned int securityCoordinateId, unsigned int vendor,
               const char* dataElement, const unsigned char* externalIv, unsigned int externalIvLength,
               const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
               const char* clientIp, unsigned int clientIpLength)
            : m_ui4Flags(flags), m_ui4Access(access), m_ui4Action(action), m_ui4Function(function),
              m_ui4DataType(dataType), m_ui4SecurityCoordinateId(securityCoordinateId), m_ui4Vendor(vendor),
              m_pUserName(userName), m_ui4UserNameLength(0), m_pDataElement(dataElement), m_ui4DataElementLength(0),
              m_pOldDataElement(nullptr), m_ui4OldDataElementLength(0), m_pIv(externalIv),
              m_ui4IvLength(externalIvLength), m_pOldIv(nullptr), m_ui4OldIvLength(0), m_pTweak(externalTweak),
              m_ui4TweakLength(externalTweakLength), m_pOldTweak(nullptr), m_ui4OldTweakLength(0),
              m_pEncoding(encoding), m_pClientIp(clientIp), m_ui4ClientIpLength(clientIpLength), m_ui1Bulk(0),
              m_bTerminatedNames(true)
        {
        }
        // A single-value call of the services' record.
        stCall(unsigned int access, unsigned int action, unsigned int flags, const stRequest& request)
            : stCall(access, action, flags, request.m_ui4Function, request.m_ui4DataType, request.m_pszUser,
                     request.m_ui4SecurityCoordinate, request.m_ui4Vendor, request.m_pszDataElement,
                     request.m_iv.m_pData, request.m_iv.m_ui4Length, request.m_tweak.m_pData,
                     request.m_tweak.m_ui4Length, request.m_pszEncoding, request.m_pszClientIp,
                     request.m_ui4ClientIpLength)
        {
            // The delegated constructor has just set the old values to null and 0, and a
            // delegating constructor cannot initialise members itself, so they are assigned here.
            // The old data element gets no length because m_bTerminatedNames stays true. With an
            // old IV of 16 bytes, m_ui4OldIvLength becomes 16 while m_ui4OldDataElementLength
            // remains 0.
            m_pOldDataElement = request.m_pszOldDataElement;
            m_pOldIv = request.m_oldIv.m_pData;
            m_ui4OldIvLength = request.m_oldIv.m_ui4Length;
            m_pOldTweak = request.m_oldTweak.m_pData;
            m_ui4OldTweakLength = request.m_oldTweak.m_ui4Length;
        }
        // Members are initialised in the order they are declared, and the constructor's list
        // follows that order, so keep the two alike. No field has a default: one added here but
        // not to that list would hold an indeterminate value.
        unsigned int m_ui4Flags;
        // Access, action and flags are arguments of their own in both constructors. The request
        // record has an m_ui4Flags too, but it is not read there, so the caller must pass the
        // flags that are to count.
        unsigned int m_ui4Access;
        unsigned int m_ui4Action;
        unsigned int m_ui4Function;
        unsigned int m_ui4DataType;
        unsigned int m_ui4SecurityCoordinateId;
        unsigned int m_ui4Vendor;
        // The texts and byte strings are held as pointers, not copied, so the caller's buffers
        // must stay valid until the call has finished.
        const char* m_pUserName;
        // Both constructors leave 0 here even for a real name: for the user "abc" it is 0, not 3.
        // Do not read 0 as an empty name while m_bTerminatedNames is true.
        unsigned int m_ui4UserNameLength;
        const char* m_pDataElement;
        unsigned int m_ui4DataElementLength;
        // Null after the constructor with loose values; the record constructor replaces it with
        // the request's pointer, which is itself null by default.
        const char* m_pOldDataElement;
        unsigned int m_ui4OldDataElementLength;
        // IVs and tweaks may contain zero bytes, so unlike the names they need an explicit length
        // in every case.
        const unsigned char* m_pIv;
        unsigned int m_ui4IvLength;
        const unsigned char* m_pOldIv;
        unsigned int m_ui4OldIvLength;
        const unsigned char* m_pTweak;
        unsigned int m_ui4TweakLength;
        const unsigned char* m_pOldTweak;
        unsigned int m_ui4OldTweakLength;
        const char* m_pEncoding;
        const char* m_pClientIp;
        // Taken as given. m_bTerminatedNames speaks of the names, so this length counts even while
        // that flag is true.
        unsigned int m_ui4ClientIpLength;
        // Both constructors build a call for a single value and leave 0 here, so a bulk call has
        // to set it afterwards.
        unsigned char m_ui1Bulk;
        // Clearing this makes the name lengths count, and they are 0 until somebody fills them, so
        // set the lengths along with it.
        bool m_bTerminatedNames;
    };

    // Input and output are plain arrays under one shared count, so both need count items; a single
    // value is an array of one. The items of a std::deque are not contiguous, so a bulk call
    // cannot pass the address of its first item and must lay them out as an array.
    int Run(const stCall& call, stP_DATA_ITEM* input, unsigned int count, stP_DATA_ITEM* output,
            unsigned int& processed, int& failedIndex, stZAV_ACTION_RESULT& result);
    // The one body of protect and unprotect of a value: access and action
    // tell them apart.
    int Value(unsigned int access, unsigned int action, unsigned int flags, unsigned int function,
              unsigned int dataType, const char* userName, unsigned int securityCoordinateId, unsigned int vendor,
              const char* dataElement, const unsigned char* externalIv, unsigned int externalIvLength,
              const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
              const unsigned char* input, unsigned int inputLength, unsigned char inputNull, unsigned char* output,
              unsigned int& outputLength, unsigned int& outputNull, stZAV_ACTION_RESULT& result,
              const char* clientIp, unsigned int clientIpLength);
    // The same for the services' record; reprotect masks its flags.
    int Value(unsigned int access, unsigned int action, unsigned int flags, const stRequest& request,
              stOutput& output, stZAV_ACTION_RESULT& result);
    // Takes a filled stCall, so it does not depend on which constructor built it. outputLength is
    // changed in place; with lengthIsCapacity its incoming value is the size of the output buffer,
    // the meaning that stOutput gives its length.
    int Single(const stCall& call, const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
               unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
               stZAV_ACTION_RESULT& result, bool lengthIsCapacity);

    // The manager passes the same semaphore, share and provider to each handler it creates, so a
    // handler must not free them.
    CSemaphore* m_pPolicyInfoSemaphore = nullptr;
    void* m_pPolicyInfoShare = nullptr;
    // One mutex per handler: holding it keeps no other handler away from the provider or the
    // share.
    CMutex m_clMutex;
    // The manager removes its pooled handlers before it closes and frees the provider. A handler
    // kept beyond that point would hold a dangling pointer.
    stZAV_PROVIDER* m_pProvider = nullptr;
};
