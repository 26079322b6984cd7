#pragma once

#include <memory>
#include <vector>

#include "cbytebuffer.h"
#include "ccommunicationinterface.h"
#include "cintegrationprotocol.h"
#include "npt.h"
#include "pstring.h"

// Client side of the application-protector listener: one connection over
// TCP or TLS speaking the integration framing, with the protect,
// unprotect, reprotect and bulk requests. The bodies are written and read
// here, so the client needs no application object or message translator.
// Results: 1 when an answer arrived (which may be an error answer, see the
// result structures), otherwise the transport's or framing's code.
class CProtectorClient
{
public:
    struct stOptions
    {
        PString sHost = PString("127.0.0.1");
        unsigned int ui4Port = 0;
        bool bTls = false;
        // TLS: the CA that signed the server; certificate and key of this
        // client (no certificate: mode 3), and the user and password that
        // unlock the key file.
        PString sCaFile;
        PString sCertificateFile;
        PString sKeyFile;
        PString sKeyUser;
        PString sKeyPassword;
        stProtocolsAndCiphers protocols = {1, "HIGH:!aNULL"};
    };

    // What one request carries. Byte values left empty travel empty.
    struct stValues
    {
        PString sUser;
        PString sDataElement;
        // Reprotect: the element the value is protected under now.
        PString sOldDataElement;
        CByteBuffer clData;
        CByteBuffer clIv;
        CByteBuffer clOldIv;
        CByteBuffer clTweak;
        CByteBuffer clOldTweak;
        CByteBuffer clEncoding;
        unsigned int ui4FirstCall = 1;
        unsigned int ui4Function = 0;
        unsigned int ui4DataType = 0;
        unsigned int ui4NullIndicator = 0;
        unsigned int ui4SecurityCoordinate = 0;
        unsigned int ui4Vendor = 0;
    };

    // The answer of a single-value request.
    struct stResult
    {
        // 1 a normal answer; 0 an error answer (see iErrorCode, sError).
        int i4Status = 0;
        unsigned int ui4LogType = 0;
        unsigned int ui4ReturnCode = 0;
        PString sMessage;
        CByteBuffer clData;
        int i4NullIndicator = 0;
        int i4NoAccessOperation = 0;
        int i4ErrorCode = 0;
        PString sError;
        unsigned int ui4AnswerId = 0;
    };

    struct stBulkItem
    {
        CByteBuffer clData;
        int i4Null = 0;
        int i4LogReturnCode = 0;
    };
    struct stBulkResult
    {
        int i4Result = 0;
        int i4Severity = 0;
        PString sError;
        int i4ErrorIndex = -1;
        std::vector<stBulkItem> items;
        unsigned int ui4AnswerId = 0;
    };

    CProtectorClient();
    ~CProtectorClient();
    CProtectorClient(const CProtectorClient&) = delete;
    CProtectorClient& operator=(const CProtectorClient&) = delete;

    // 1, or the transport's code with Error() telling why.
    int Connect(const stOptions& options);
    void Close();
    bool IsConnected() const { return m_pTransport != nullptr; }
    PString Error() const { return m_sError; }

    int Protect(const stValues& values, stResult& result);
    int Unprotect(const stValues& values, stResult& result);
    int Reprotect(const stValues& values, stResult& result);
    // Protects (9033) or unprotects (9035) the items under one data element.
    int Bulk(bool protect, const stValues& values, const std::vector<CByteBuffer>& items, stBulkResult& result);
    // One raw frame and its answer.
    int Exchange(unsigned int messageId, const CByteBuffer& content, CRequest& answer);
    // The same, taking the body over instead of copying it.
    int Exchange(unsigned int messageId, CByteBuffer&& content, CRequest& answer);

    // The integration body of 9027, 9029 (with the old element: 9004).
    static CByteBuffer SingleValueBody(const stValues& values, bool reprotect);
    static CByteBuffer BulkBody(unsigned int messageId, const stValues& values,
                                const std::vector<CByteBuffer>& items);
    // 1 when the body is a well-formed answer of that id.
    static int ReadSingleValueAnswer(const CByteBuffer& body, stResult& result);
    static int ReadBulkAnswer(const CByteBuffer& body, stBulkResult& result);

private:
    int Single(unsigned int messageId, const stValues& values, stResult& result);
    // Writes the body of SingleValueBody into `body`, using its storage when
    // it is large enough. 1; -1 for a body above 4 GiB; -14.
    static int WriteSingleValueBody(const stValues& values, bool reprotect, CByteBuffer& body);
    // Exchange, handing the sent body back through sentBody when given.
    int Exchange(unsigned int messageId, CByteBuffer&& content, CRequest& answer, CByteBuffer* sentBody);

    std::unique_ptr<CCommunicationInterface> m_pTransport;
    // Storage of the last single-value request body.
    CByteBuffer m_clBody{0u};
    // The frame of the last single-value answer.
    CRequest m_clAnswer;
    CIntegrationProtocol m_clProtocol;
    PString m_sError;
};
