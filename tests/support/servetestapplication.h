/*
 * Lets request serving be tested with answers the test chooses. The application passes each
 * request to its service manager, and handlers are lent through GetHandler and taken back through
 * GiveBackHandlerToOwner. A fake handler records what a call was given and answers from one
 * process-wide stAnswer, so a test sets the answer, sends its request and then reads LastCall.
 * Setting m_pZavManager replaces the fake pool with a real one, and then neither the answer nor
 * LastCall applies to the handlers lent.
 */
#pragma once

// The process's application object for tests of request serving: content
// type 2 gets the integration translator, 0 and 1 the XML one; handler id 6
// is a pool of fake provider handlers; every request goes to the service
// manager. The fake protects by prefixing "P:" and reversing, so tests can
// check what came back without a policy.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "cbaseapplication.h"
#include "cintegrationtranslator.h"
#include "creturncode.h"
#include "cservicemanager.h"
#include "cxmltranslator.h"
#include "czavmanager.h"
#include "czavoperations.h"

// What the fake saw of its last call and what it answers.
struct stFakeZavCall
{
    std::string sOperation;
    unsigned int ui4Flags = 0;
    std::string sUser;
    std::string sDataElement;
    std::string sOldDataElement;
    bool bIvNull = false;
    unsigned int ui4IvLength = 0;
    bool bTweakNull = false;
    // Kept beside sEncoding, which is empty for a null encoding as well as for an empty one.
    bool bEncodingNull = false;
    std::string sEncoding;
    // Output capacity before the call overwrote it; stays 0 for operations that do not go through
    // Single.
    unsigned int ui4OutputOffered = 0;
    std::string sClientIp;
    // Filled by the bulk calls only, and includes the item at which a configured error stopped the
    // loop.
    std::deque<std::string> items;
    std::deque<int> itemNulls;
};

class CFakeZavHandler : public CBaseHandler, public CZavOperations
{
public:
    // Answer of the next calls: handler result, severity, log return code
    // and the message left as last error.
    struct stAnswer
    {
        // Returned unchanged by the protect, bulk and access calls; the key id calls turn anything
        // but 1 into 0.
        int i4Result = 1;
        unsigned int ui4Severity = 0;
        unsigned int ui4LogReturnCode = 6;
        std::string sMessage;
        // Bulk item to stop at, or -1 to process them all.
        int i4ErrorIndex = -1;
        // Separate from i4Result, so the default element lookup can fail while the other calls
        // succeed, or the reverse.
        int i4DefaultResult = 1;
        std::string sDefault = "DE_DEFAULT";
        unsigned int ui4KeyId = 7;
        // Bytes reported beyond those written (a faulty provider).
        unsigned int ui4ReportedExtra = 0;
    };

    int Terminate() override { return 1; }

    // Protecting "abc" gives "P:cba", and unprotecting that drops the prefix and reverses back to
    // "abc". Input without the prefix unprotects to an empty string; the call's result code still
    // comes from the configured answer.
    static std::string Transform(const std::string& in, bool protect)
    {
        if (protect)
        {
            std::string out(in.rbegin(), in.rend());
            return "P:" + out;
        }
        // Searching backwards from position 0 can match only at the start, so a "P:" further in
        // does not count.
        if (in.rfind("P:", 0) != 0)
        {
            return std::string();
        }
        const std::string body = in.substr(2);
        return std::string(body.rbegin(), body.rend());
    }

    // Common path of the three single-value calls. The output length is the capacity on entry and
    // the reported size on return.
    int Single(const char* operation, bool protect, const stRequest& request, const char* oldDataElement,
               stOutput& output, stZAV_ACTION_RESULT& result)
    {
        Record(operation, request.m_ui4Flags, request.m_pszUser, request.m_pszDataElement, oldDataElement,
               request.m_iv.m_pData, request.m_iv.m_ui4Length, request.m_tweak.m_pData, request.m_pszEncoding,
               request.m_pszClientIp, request.m_ui4ClientIpLength);
        // Has to follow Record, which resets m_last, and precede the change of the output length
        // below.
        m_last.ui4OutputOffered = output.m_ui4Length;
        // One copy serves the whole call, so a SetAnswer made meanwhile cannot mix two answers in
        // one result.
        const stAnswer a = Answer();
        const std::string out = Transform(
            std::string(request.m_data.m_pData ? reinterpret_cast<const char*>(request.m_data.m_pData) : "",
                        request.m_data.m_ui4Length),
            protect);
        // Output that does not fit is cut without an error: "P:cba" offered 3 bytes writes "P:c"
        // and reports 3.
        const unsigned int n = std::min<unsigned int>(static_cast<unsigned int>(out.size()), output.m_ui4Length);
        std::memcpy(output.m_pData, out.data(), n);
        // With 5 bytes written and an extra of 2, the caller is told 7.
        output.m_ui4Length = n + a.ui4ReportedExtra;
        output.m_ui4Null = 0;
        result.m_ui4Severity = a.ui4Severity;
        result.m_ui4LogReturnCode = a.ui4LogReturnCode;
        SetErrorInfo(PString(a.sMessage.c_str()));
        return a.i4Result;
    }

    int Protect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override
    {
        return Single("protect", true, request, nullptr, output, result);
    }
    int UnProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override
    {
        return Single("unprotect", false, request, nullptr, output, result);
    }
    // The old element is only recorded; the data goes through the same transform as in Protect.
    int ReProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) override
    {
        // The value stays what it was: unprotected under the old element, protected under the new.
        return Single("reprotect", true, request, request.m_pszOldDataElement, output, result);
    }
    // Serves both directions, chosen by the last argument. Each output item gets its own calloc
    // buffer, which this class does not free, so the receiver of the deque has to.
    int BulkProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                    int& errorIndex, stZAV_ACTION_RESULT& result, unsigned char protect) override
    {
        Record(protect ? "bulkprotect" : "bulkunprotect", request.m_ui4Flags, request.m_pszUser,
               request.m_pszDataElement, nullptr, request.m_iv.m_pData, request.m_iv.m_ui4Length,
               request.m_tweak.m_pData, request.m_pszEncoding, request.m_pszClientIp, request.m_ui4ClientIpLength);
        const stAnswer a = Answer();
        // Taken only after Record has returned, because Record locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned int index = 0;
        for (const stP_DATA_ITEM& item : input)
        {
            m_last.items.emplace_back(reinterpret_cast<const char*>(item.m_pData), item.m_ui4Length);
            m_last.itemNulls.push_back(item.m_ui1IsNull);
            // The failing item has been recorded but gets no output. With index 1 and three items,
            // two are recorded and one is output.
            if (a.i4ErrorIndex >= 0 && index == static_cast<unsigned int>(a.i4ErrorIndex))
            {
                break;
            }
            const std::string out =
                Transform(std::string(reinterpret_cast<const char*>(item.m_pData), item.m_ui4Length), protect != 0);
            stP_DATA_ITEM copy = {};
            // The two extra zeroed bytes keep the text terminated and the allocation non-empty
            // even when the transform gives nothing. They are not counted in the length or
            // capacity.
            copy.m_pData = static_cast<unsigned char*>(std::calloc(out.size() + 2, 1));
            std::memcpy(copy.m_pData, out.data(), out.size());
            copy.m_ui4Length = static_cast<unsigned int>(out.size());
            copy.m_ui4Capacity = copy.m_ui4Length;
            copy.m_ui1IsNull = item.m_ui1IsNull;
            copy.m_i4LogReturnCode = static_cast<int>(a.ui4LogReturnCode);
            output.push_back(copy);
            ++index;
        }
        // Reported as configured, even when the input was too short for the loop to reach that
        // index.
        errorIndex = a.i4ErrorIndex;
        result.m_ui4Severity = a.ui4Severity;
        result.m_ui4LogReturnCode = a.ui4LogReturnCode;
        SetErrorInfo(PString(a.sMessage.c_str()));
        return a.i4Result;
    }
    int BulkUnProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                      int& errorIndex, stZAV_ACTION_RESULT& result) override
    {
        return BulkProtect(request, input, output, errorIndex, result, 0);
    }
    // The unnamed arguments are neither used nor recorded, so a test cannot check them through
    // Last.
    int CheckAccess(unsigned char, const char* dataElement, unsigned int, const char* user, unsigned int,
                    unsigned int, stZAV_ACTION_RESULT& result, const char* clientIp,
                    unsigned int clientIpLength) override
    {
        Record("checkaccess", 0, user, dataElement, nullptr, nullptr, 0, nullptr, nullptr, clientIp, clientIpLength);
        const stAnswer a = Answer();
        result.m_ui4Severity = a.ui4Severity;
        result.m_ui4LogReturnCode = a.ui4LogReturnCode;
        SetErrorInfo(PString(a.sMessage.c_str()));
        return a.i4Result;
    }
    int GetDefaultDataElement(const PString& policyName, PString& dataElement) override
    {
        // The record has no policy field, so the policy name is found in sUser.
        Record("default", 0, policyName.c_str(), "", nullptr, nullptr, 0, nullptr, nullptr, "", 0);
        const stAnswer a = Answer();
        dataElement = a.i4DefaultResult == 1 ? PString(a.sDefault.c_str()) : PString();
        SetErrorInfo(PString(a.sMessage.c_str()));
        return a.i4DefaultResult;
    }
    int GetCurrentKeyId(const PString& dataElement, unsigned int& keyId) override
    {
        Record("currentkeyid", 0, "", dataElement.c_str(), nullptr, nullptr, 0, nullptr, nullptr, "", 0);
        const stAnswer a = Answer();
        // Set whatever the result is, so a failing answer still hands back a key id.
        keyId = a.ui4KeyId;
        SetErrorInfo(PString(a.sMessage.c_str()));
        return a.i4Result == 1 ? 1 : 0;
    }
    int ExtractKeyId(const PString& dataElement, const CByteBuffer&, unsigned int& keyId, stP_RETURNINFO*) override
    {
        Record("keyid", 0, "", dataElement.c_str(), nullptr, nullptr, 0, nullptr, nullptr, "", 0);
        const stAnswer a = Answer();
        keyId = a.ui4KeyId;
        SetErrorInfo(PString(a.sMessage.c_str()));
        return a.i4Result == 1 ? 1 : 0;
    }

    // Shared by all fake handlers, since a test does not know which one the pool will lend. The
    // reference may be used only with SharedMutex held, as Answer and SetAnswer do.
    static stAnswer& Shared()
    {
        static stAnswer answer;
        return answer;
    }
    static std::mutex& SharedMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static stAnswer Answer()
    {
        std::lock_guard<std::mutex> lock(SharedMutex());
        return Shared();
    }
    // Stays in force for later tests in the process too; passing a default stAnswer restores the
    // defaults.
    static void SetAnswer(const stAnswer& answer)
    {
        std::lock_guard<std::mutex> lock(SharedMutex());
        Shared() = answer;
    }
    stFakeZavCall Last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    // Starts from an empty record, so nothing of the previous call shows in fields this one leaves
    // unset. Null texts are stored as empty ones.
    void Record(const char* operation, unsigned int flags, const char* user, const char* dataElement,
                const char* oldDataElement, const unsigned char* iv, unsigned int ivLength,
                const unsigned char* tweak, const char* encoding, const char* clientIp, unsigned int clientIpLength)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = stFakeZavCall();
        m_last.sOperation = operation;
        m_last.ui4Flags = flags;
        m_last.sUser = user ? user : "";
        m_last.sDataElement = dataElement ? dataElement : "";
        m_last.sOldDataElement = oldDataElement ? oldDataElement : "";
        m_last.bIvNull = iv == nullptr;
        m_last.ui4IvLength = ivLength;
        m_last.bTweakNull = tweak == nullptr;
        m_last.bEncodingNull = encoding == nullptr;
        m_last.sEncoding = encoding ? encoding : "";
        // Built from pointer and length, so the address needs no terminator.
        m_last.sClientIp = clientIp ? std::string(clientIp, clientIpLength) : "";
    }

    std::mutex m_mutex;
    stFakeZavCall m_last;
};

class CServeTestApplication : public CBaseApplication
{
public:
    CServeTestApplication()
        : CBaseApplication(PString("4.5.6.7"), PString("serve tests"), PString("")), m_serviceManager(this)
    {
        // Runs in the body, when all members exist, because the manager was given a pointer to
        // this application.
        m_serviceManager.Initialize();
    }
    ~CServeTestApplication() override
    {
        // Lent handlers are not in the pool, so only those given back by now are deleted.
        for (CFakeZavHandler* handler : m_pool)
        {
            delete handler;
        }
    }

    int OnInitialization() override { return RC_SUCCESS; }
    int Terminate() override { return RC_SUCCESS; }

    int CreateMessageTranslator(unsigned int contentType, CBaseHandler** translator) override
    {
        if (translator == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        // Every type other than 2 ends at the XML translator below, not only 0 and 1.
        if (contentType == 2)
        {
            *translator = new CIntegrationTranslator();
            return RC_SUCCESS;
        }
        *translator = new CXmlTranslator();
        return RC_SUCCESS;
    }

    int OnServiceRequest(const CRequest& request, CResponse& response) override
    {
        if (m_inspect)
        {
            m_inspect(request, response);
        }
        // The base class sees the request first, but its return code is dropped; the service
        // manager's is the one returned.
        CBaseApplication::OnServiceRequest(request, response);
        return m_serviceManager.OnServiceRequest(request, response);
    }

    // When set, sees every request and its response as they arrive, before
    // they are served. Set while no connection is served.
    std::function<void(const CRequest&, const CResponse&)> m_inspect;

    int GetHandler(unsigned int id, CBaseHandler** handler) override
    {
        // Clearing m_bLend lets a test see how serving copes when no handler can be had.
        if (id != 6 || handler == nullptr || !m_bLend.load())
        {
            return RC_NOT_FOUND;
        }
        if (m_pZavManager != nullptr)
        {
            const int rc = m_pZavManager->GetHandler(handler);
            // A failed request to the real pool lends nothing and must not raise the count.
            m_i4Borrowed += rc == RC_SUCCESS ? 1 : 0;
            return rc;
        }
        std::lock_guard<std::mutex> lock(m_poolMutex);
        // Filled on first use and again whenever all handlers are out, so an eleventh concurrent
        // borrower gets a handler from a new batch of ten and not an error.
        if (m_pool.empty())
        {
            for (int i = 0; i < 10; ++i)
            {
                m_pool.push_back(new CFakeZavHandler());
            }
        }
        *handler = m_pool.front();
        m_pool.pop_front();
        ++m_i4Borrowed;
        // Remembered for LastCall, which would otherwise not know which pooled handler served the
        // request.
        m_pLastLent = static_cast<CFakeZavHandler*>(*handler);
        return RC_SUCCESS;
    }

    int GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler) override
    {
        if (id != 6 || handler == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        // The owner is chosen by the pointer's present value, so it must not change while a
        // handler is out: a real handler would be cast to the fake type and put in the fake pool.
        if (m_pZavManager != nullptr)
        {
            --m_i4Borrowed;
            return m_pZavManager->GiveBackHandlerToOwner(handler);
        }
        std::lock_guard<std::mutex> lock(m_poolMutex);
        // Returned to the front, so requests served one after another reuse the same handler.
        m_pool.push_front(static_cast<CFakeZavHandler*>(handler));
        --m_i4Borrowed;
        return RC_SUCCESS;
    }

    // Handlers lent and not yet given back.
    int Borrowed() const { return m_i4Borrowed.load(); }
    // Reads the fake handler lent last, whether or not it is back; with overlapping requests that
    // need not be the one called last. Before any loan the record is empty.
    stFakeZavCall LastCall()
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        return m_pLastLent != nullptr ? m_pLastLent->Last() : stFakeZavCall();
    }

    CServiceManager m_serviceManager;
    std::atomic<bool> m_bLend{true};
    // When set, handler id 6 comes from the real provider pool.
    CZavManager* m_pZavManager = nullptr;

private:
    std::mutex m_poolMutex;
    std::deque<CFakeZavHandler*> m_pool;
    std::atomic<int> m_i4Borrowed{0};
    CFakeZavHandler* m_pLastLent = nullptr;
};

// The one application object of the test binary, made on first use.
inline CServeTestApplication& ServeApplication()
{
    static CServeTestApplication application;
    return application;
}
