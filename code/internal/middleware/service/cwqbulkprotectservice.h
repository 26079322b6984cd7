#pragma once

#include <deque>

#include "capplicationservicehandler.h"
#include "pmsgproc.h"
#include "zavrecords.h"

// Answers the bulk requests 9033 (protect) and 9035 (unprotect) of a list
// of values of one data element in one provider call. Request and answer
// are MSGPROC field lists inside the integration frame; every failure
// before or from the provider is reported inside the answer list, which
// carries the request id plus one as its message type. The frame's id
// decides the operation.
class CWQBulkProtectService : public CApplicationServiceHandler
{
public:
    static constexpr unsigned int m_ui4BulkProtect = 9033;
    static constexpr unsigned int m_ui4BulkUnprotect = 9035;
    // Items one request may carry. Each costs some hundred bytes of memory
    // while it is served, whatever its size in the frame, so the count is
    // bounded before anything of the request is taken apart.
    static constexpr unsigned int m_ui4MaxItems = 100000;

    explicit CWQBulkProtectService(CServiceManager* manager) : CApplicationServiceHandler(manager) {}
    ~CWQBulkProtectService() override = default;

    int Terminate() override { return 1; }
    // The encoding result: 1 when the answer list is in the response.
    int Execute(const CRequest& request, CResponse& response) override;
    static CServiceHandler* Create(CServiceManager* manager);

    // The values of one request; items own their data (calloc, free).
    struct stBulkRequest
    {
        int i4FirstCall = 0;
        PString sUser;
        PString sDataElement;
        unsigned int ui4SecurityCoordinate = 0;
        unsigned int ui4Vendor = 0;
        unsigned int ui4Function = 0;
        unsigned int ui4DataType = 0;
        CByteBuffer clIv;
        CByteBuffer clTweak;
        // Zero-terminated when not empty.
        CByteBuffer clEncoding;
        std::deque<stP_DATA_ITEM> items;
    };

    // Parses the content: 1, or a failure code with the service error set.
    int DecodeRequest(const CRequest& request, stBulkRequest& out);
    // Reads the fields in order: 1 or 0.
    int DecodeCryptoReq(const stMSGPROC_MSG* message, stBulkRequest& out);
    int EncodeResponse(unsigned int messageType, int result, unsigned int severity, int errorIndex,
                       const std::deque<stP_DATA_ITEM>& items, CResponse& response);
    // Frees the data of every item and empties the list.
    static void FreeItems(std::deque<stP_DATA_ITEM>& items);
};
