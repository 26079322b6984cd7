/*
 * Sends protect, unprotect and reprotect requests to a server over TLS or a plain socket and turns
 * the answers into result structures. A connection must be made first; each exchange then sends
 * one request and waits for its answer. Single-value calls write and read length-prefixed fields
 * by hand, while bulk calls build and parse a message tree through the P_MSGPROC functions.
 * Single-value calls share a body buffer, an answer frame and the transport held in the client,
 * and nothing here locks them, so calls on one client must not overlap. Return codes tell whether
 * the exchange worked; the server's verdict is in the result.
 */
#include "cprotectorclient.h"

#include <cstring>
#include <utility>

#include "creadcursor.h"
#include "creturncode.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "pmsgproc.h"

namespace
{
// These ids select more than the operation: kReprotect also adds a field to the single-value body,
// and the two bulk ids are written a second time into the message inside the body.
constexpr unsigned int kProtect = 9027;
constexpr unsigned int kUnprotect = 9029;
constexpr unsigned int kReprotect = 9004;
constexpr unsigned int kBulkProtect = 9033;
constexpr unsigned int kBulkUnprotect = 9035;

// Writes the value high byte first, whatever the byte order of the machine, so 258 becomes 00 00
// 01 02. Returns the position after it, which lets the writers be chained. There is no bounds
// check: the caller must have sized the buffer.
unsigned char* PutWord(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
    return at + 4;
}

unsigned char* PutField(unsigned char* at, const unsigned char* data, unsigned int length)
{
    at = PutWord(at, length);
    // An empty field is just its zero length. Its data pointer may be null, which memcpy must not
    // be given even for zero bytes.
    if (length > 0)
    {
        std::memcpy(at, data, length);
    }
    return at + length;
}

unsigned char* PutField(unsigned char* at, const CByteBuffer& bytes)
{
    return PutField(at, bytes.GetData(), bytes.GetCount());
}

// The length prefix marks the end of the text, so no terminating zero is sent.
unsigned char* PutField(unsigned char* at, const PString& text)
{
    return PutField(at, reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
}

// A number travels as a field of length 4, so it takes 8 bytes: 1 is written as 00 00 00 04 00 00
// 00 01.
unsigned char* PutNumber(unsigned char* at, uint32_t value)
{
    return PutWord(PutWord(at, 4), value);
}

// One length-prefixed field of the body.
bool ReadField(CReadCursor& cursor, CReadCursor& value)
{
    uint32_t length = 0;
    // The length must be read before Take uses it; && keeps that order and skips Take when the
    // prefix itself cannot be read.
    return cursor.ReadU32BE(length) && cursor.Take(length, value);
}

bool ReadInt(CReadCursor& cursor, uint32_t& value)
{
    CReadCursor field;
    // A field of another length is refused even if it holds at least four bytes, so a shifted or
    // wrongly typed field is not taken for a number.
    return ReadField(cursor, field) && field.Remaining() == 4 && field.ReadU32BE(value);
}

bool ReadBytes(CReadCursor& cursor, CByteBuffer& out)
{
    CReadCursor field;
    if (!ReadField(cursor, field))
    {
        return false;
    }
    // Refilled in place: a result read again and again keeps its storage.
    out.SetCount(0);
    // An empty field is a valid value and leaves out empty without calling Add. If Add fails, the
    // caller sees the same false as for a malformed field.
    return field.Remaining() == 0 ||
           out.Add(field.Current(), static_cast<unsigned int>(field.Remaining())) == RC_SUCCESS;
}

bool ReadText(CReadCursor& cursor, PString& out)
{
    CReadCursor field;
    if (!ReadField(cursor, field))
    {
        return false;
    }
    // Emptied in place: the text usually fits the storage it has.
    out.erase(0);
    // The text ends at the first zero byte or at the end of the field, whichever comes first: a
    // 5-byte field holding "abc" and two zeros gives n = 3. The cursor has already passed the
    // whole field, so the next read is not affected.
    const void* zero = std::memchr(field.Current(), 0, field.Remaining());
    const size_t n = zero != nullptr ? static_cast<const unsigned char*>(zero) - field.Current() : field.Remaining();
    out.Append(static_cast<unsigned int>(n), reinterpret_cast<const char*>(field.Current()));
    return true;
}

// Appends to a singly linked list held by the caller's head and tail, which must both start as
// null. Keeping the tail avoids walking the list for each new field, which matters for bulk
// requests with many items.
void AddField(stMSGPROC_FIELD*& head, stMSGPROC_FIELD*& tail, unsigned int type, uint32_t length, const void* value)
{
    stMSGPROC_FIELD* field = nullptr;
    if (P_MSGPROCmsgFieldNew(&field, type, length, value, nullptr) != RC_SUCCESS)
    {
        return;
    }
    if (tail == nullptr)
    {
        head = field;
    }
    else
    {
        tail->m_pNext = field;
    }
    tail = field;
}

void AddInt(stMSGPROC_FIELD*& head, stMSGPROC_FIELD*& tail, int value)
{
    AddField(head, tail, MSGPROC_INT, 4, &value);
}

// A result as freshly made, its texts and data emptied in place.
void Reset(CProtectorClient::stResult& result)
{
    result.i4Status = 0;
    result.ui4LogType = 0;
    result.ui4ReturnCode = 0;
    result.sMessage.erase(0);
    result.clData.SetCount(0);
    result.i4NullIndicator = 0;
    result.i4NoAccessOperation = 0;
    result.i4ErrorCode = 0;
    result.sError.erase(0);
    result.ui4AnswerId = 0;
}

// Returns the field only if it exists and has the wanted type. Null in gives null out, so a parser
// can walk a chain of expected fields and test the last one.
const stMSGPROC_FIELD* Expect(const stMSGPROC_FIELD* field, uint8_t type)
{
    return field != nullptr && field->m_ui1Type == type ? field : nullptr;
}
} // namespace

CProtectorClient::CProtectorClient() = default;

CProtectorClient::~CProtectorClient()
{
    Close();
}

int CProtectorClient::Connect(const stOptions& options)
{
    // The old connection goes first, so a failed Connect leaves the client disconnected rather
    // than on its former server.
    Close();
    std::unique_ptr<CCommunicationInterface> transport;
    if (options.bTls)
    {
        // Only the certificate file name decides the mode. A key file given without a certificate
        // still selects NPT_TLS_CLIENT_NOCERT.
        const int mode = options.sCertificateFile.length() > 0 ? NPT_TLS_CLIENT : NPT_TLS_CLIENT_NOCERT;
        transport = std::make_unique<CSslInterface>(mode, options.ui4Port, options.protocols, options.sHost,
                                                    options.sCaFile, options.sCertificateFile, options.sKeyFile,
                                                    options.sKeyUser, options.sKeyPassword);
    }
    else
    {
        transport = std::make_unique<CSocketInterface>(options.ui4Port, options.sHost);
    }
    int result = transport->Create();
    if (result == RC_SUCCESS)
    {
        result = transport->Connect();
    }
    // The new transport is still held by the local pointer here, so returning early destroys it
    // and m_pTransport stays null.
    if (result != RC_SUCCESS)
    {
        m_sError = PString("Cannot connect to ") + options.sHost + PString(":") + PString(options.ui4Port) +
                   PString(": ") + PString(CReturnCode::Text(result));
        return result;
    }
    m_clProtocol.Continue();
    m_pTransport = std::move(transport);
    return RC_SUCCESS;
}

// May be called repeatedly: once the pointer is reset, further calls do nothing. Connect and the
// destructor both rely on this.
void CProtectorClient::Close()
{
    if (m_pTransport)
    {
        m_pTransport->Close();
        m_pTransport.reset();
    }
}

int CProtectorClient::Exchange(unsigned int messageId, const CByteBuffer& content, CRequest& answer)
{
    // Copies the content, so the caller's buffer is unchanged; the overload taking an rvalue
    // avoids this copy.
    return Exchange(messageId, CByteBuffer(content), answer);
}

int CProtectorClient::Exchange(unsigned int messageId, CByteBuffer&& content, CRequest& answer)
{
    return Exchange(messageId, std::move(content), answer, nullptr);
}

// The other overloads end here. sentBody, if given, receives the request's body back after the
// send so that its storage can be used again. It may be the same object as content, as in Single,
// because content is handed to the request before sentBody is assigned.
int CProtectorClient::Exchange(unsigned int messageId, CByteBuffer&& content, CRequest& answer,
                               CByteBuffer* sentBody)
{
    // Checked before content is moved from, so without a connection the caller's body is left as
    // it was.
    if (!m_pTransport)
    {
        m_sError = PString("Not connected");
        return RC_DISCONNECTED;
    }
    CRequest request(messageId);
    // This is a copy of the header, so the version reaches the request only through SetHeader.
    CHeader header = request.Header();
    header.SetVersion(CIntegrationProtocol::m_ui4Version);
    request.SetHeader(header);
    request.SetContent(std::move(content));
    int result = m_clProtocol.SendData(m_pTransport.get(), request);
    if (sentBody != nullptr)
    {
        *sentBody = std::move(request.GetContent());
    }
    // Tested after the body was handed back, so a failed send returns the storage too.
    if (result != RC_SUCCESS)
    {
        m_sError = PString("Sending the request failed");
        return result;
    }
    // A silent server ends the wait with -4 after the transport's receive
    // wait; an answer must come whole.
    result = m_clProtocol.ReadData(m_pTransport.get(), answer);
    if (result != RC_SUCCESS)
    {
        m_sError = result == RC_FAILED ? PString("The server closed the connection")
                                       : PString("Reading the answer failed");
        // RC_FAILED from the read is reported as RC_DISCONNECTED, the code also used when there is
        // no transport. Other read errors keep their code.
        if (result == RC_FAILED)
        {
            result = RC_DISCONNECTED;
        }
    }
    return result;
}

// An empty buffer means failure. It cannot be mistaken for a body, since even one with no texts or
// data takes 80 bytes.
CByteBuffer CProtectorClient::SingleValueBody(const stValues& values, bool reprotect)
{
    CByteBuffer body(0u);
    return WriteSingleValueBody(values, reprotect, body) == RC_SUCCESS ? std::move(body) : CByteBuffer();
}

// The total must match the writes below exactly, because the Put functions check no bounds: 8
// bytes for each of six numbers, 4 for the prefix of each of eight fields, plus their contents.
// User "bob", element "DE1" and 5 data bytes give 48 + 32 + 3 + 3 + 5 = 91; reprotect with old
// element "DE0" adds 4 + 3, making 98. A new field needs changes in both places.
int CProtectorClient::WriteSingleValueBody(const stValues& values, bool reprotect, CByteBuffer& body)
{
    // Written field by field without a table of the fields: this runs for
    // every request a client sends.
    const unsigned long long total = 8ull * 6 + 4ull * 8 + values.sUser.length() + values.sDataElement.length() +
                                     values.clOldIv.GetCount() + values.clIv.GetCount() +
                                     values.clOldTweak.GetCount() + values.clTweak.GetCount() +
                                     values.clEncoding.GetCount() + values.clData.GetCount() +
                                     (reprotect ? 4ull + values.sOldDataElement.length() : 0);
    // The body is written in place, into the storage it has when that is
    // large enough, else into one block of its size.
    if (total > 0xFFFFFFFFull)
    {
        // The sum is kept in 64 bits so that it cannot wrap before this test; SetCount takes a
        // 32-bit count.
        return RC_INVALID_PARAMETER;
    }
    if (body.GetCapacity() < total)
    {
        body = CByteBuffer(0u);
    }
    const int counted = body.SetCount(static_cast<unsigned int>(total));
    if (counted != RC_SUCCESS)
    {
        return counted;
    }
    // Fetched after SetCount, which may have given the buffer a new block.
    unsigned char* at = body.GetData();
    at = PutField(at, values.sUser);
    // Reprotect names the element the value is protected under first.
    if (reprotect)
    {
        at = PutField(at, values.sOldDataElement);
    }
    at = PutField(at, values.sDataElement);
    at = PutField(at, values.clOldIv);
    at = PutField(at, values.clIv);
    at = PutField(at, values.clOldTweak);
    at = PutField(at, values.clTweak);
    at = PutField(at, values.clEncoding);
    at = PutNumber(at, values.ui4FirstCall);
    at = PutNumber(at, values.ui4Function);
    at = PutNumber(at, values.ui4DataType);
    at = PutField(at, values.clData);
    at = PutNumber(at, values.ui4NullIndicator);
    at = PutNumber(at, values.ui4SecurityCoordinate);
    PutNumber(at, values.ui4Vendor);
    return RC_SUCCESS;
}

// The first number decides the layout: 1 is followed by the outcome fields, anything else by an
// error code and text. RC_SUCCESS means that the answer could be read, so callers must look at
// i4Status to learn whether the operation worked. When reading fails, earlier fields may already
// be filled in. Bytes after the last expected field are ignored.
int CProtectorClient::ReadSingleValueAnswer(const CByteBuffer& body, stResult& result)
{
    CReadCursor cursor(body.GetData(), body.GetCount());
    uint32_t status = 0;
    if (!ReadInt(cursor, status))
    {
        return RC_BAD_REQUEST;
    }
    result.i4Status = status == 1 ? 1 : 0;
    if (status != 1)
    {
        uint32_t code = 0;
        if (!ReadInt(cursor, code) || !ReadText(cursor, result.sError))
        {
            return RC_BAD_REQUEST;
        }
        result.i4ErrorCode = static_cast<int>(code);
        return RC_SUCCESS;
    }
    uint32_t nullIndicator = 0;
    uint32_t noAccess = 0;
    if (!ReadInt(cursor, result.ui4LogType) || !ReadInt(cursor, result.ui4ReturnCode) ||
        !ReadText(cursor, result.sMessage) || !ReadBytes(cursor, result.clData) || !ReadInt(cursor, nullIndicator) ||
        !ReadInt(cursor, noAccess))
    {
        return RC_BAD_REQUEST;
    }
    result.i4NullIndicator = static_cast<int>(nullIndicator);
    result.i4NoAccessOperation = static_cast<int>(noAccess);
    return RC_SUCCESS;
}

int CProtectorClient::Single(unsigned int messageId, const stValues& values, stResult& result)
{
    // An answer fills either the outcome fields or the error fields, so without this the other set
    // would still show the previous call's values.
    Reset(result);
    // The answer frame, too, keeps its body storage from call to call.
    CRequest& answer = m_clAnswer;
    // The body of the last request lends its storage to the next one.
    if (WriteSingleValueBody(values, messageId == kReprotect, m_clBody) != RC_SUCCESS)
    {
        // As SingleValueBody gives it.
        m_clBody = CByteBuffer();
    }
    int rc = Exchange(messageId, std::move(m_clBody), answer, &m_clBody);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Stored before parsing, so the caller has the answer's id even when the body turns out to be
    // malformed.
    result.ui4AnswerId = answer.Header().GetMessageId();
    rc = ReadSingleValueAnswer(answer.GetContent(), result);
    if (rc != RC_SUCCESS)
    {
        m_sError = PString("The answer is not well-formed");
    }
    return rc;
}

int CProtectorClient::Protect(const stValues& values, stResult& result)
{
    return Single(kProtect, values, result);
}

int CProtectorClient::Unprotect(const stValues& values, stResult& result)
{
    return Single(kUnprotect, values, result);
}

int CProtectorClient::Reprotect(const stValues& values, stResult& result)
{
    return Single(kReprotect, values, result);
}

// The field order is fixed: ten fields of settings, the item count, then a bytes field and a 0 for
// each item. Two items thus make 11 + 4 = 15 fields. The old element, old IV and old tweak in
// values are not sent. Returns an empty buffer on failure.
CByteBuffer CProtectorClient::BulkBody(unsigned int messageId, const stValues& values,
                                       const std::vector<CByteBuffer>& items)
{
    stMSGPROC_FIELD* head = nullptr;
    stMSGPROC_FIELD* tail = nullptr;
    AddInt(head, tail, static_cast<int>(values.ui4FirstCall));
    AddField(head, tail, MSGPROC_TEXT, values.sUser.length(), values.sUser.c_str());
    AddField(head, tail, MSGPROC_TEXT, values.sDataElement.length(), values.sDataElement.c_str());
    AddField(head, tail, MSGPROC_BYTES, values.clIv.GetCount(), values.clIv.GetData());
    AddField(head, tail, MSGPROC_BYTES, values.clTweak.GetCount(), values.clTweak.GetData());
    AddField(head, tail, MSGPROC_TEXT, values.clEncoding.GetCount(), values.clEncoding.GetData());
    AddInt(head, tail, static_cast<int>(values.ui4SecurityCoordinate));
    AddInt(head, tail, static_cast<int>(values.ui4Vendor));
    AddInt(head, tail, static_cast<int>(values.ui4Function));
    AddInt(head, tail, static_cast<int>(values.ui4DataType));
    AddInt(head, tail, static_cast<int>(items.size()));
    for (const CByteBuffer& item : items)
    {
        AddField(head, tail, MSGPROC_BYTES, item.GetCount(), item.GetData());
        AddInt(head, tail, 0);
    }
    stMSGPROC_MSG* message = nullptr;
    CByteBuffer out;
    if (P_MSGPROCmsgNew(&message, messageId, nullptr) == RC_SUCCESS &&
        P_MSGPROCSetMsgField(message, head, nullptr) == RC_SUCCESS)
    {
        // The message now owns the fields. Clearing head keeps the free below from releasing them
        // a second time; if either call above failed, head still holds the list and is freed
        // there.
        head = nullptr;
        uint32_t size = 0;
        // Called without a buffer to learn the size; the second call then writes into a buffer of
        // that size.
        P_MSGPROCMsg2Buff(message, &size, nullptr, nullptr);
        CByteBuffer bytes(size);
        if (P_MSGPROCMsg2Buff(message, &size, bytes.GetData(), nullptr) == RC_SUCCESS)
        {
            bytes.SetCount(size);
            out = bytes;
        }
    }
    P_MSGPROCmsgFieldFree(&head, nullptr);
    P_MSGPROCmsgFree(&message, nullptr);
    return out;
}

// Appends to result.items without clearing it, so the caller must pass a fresh result, as Bulk
// does.
int CProtectorClient::ReadBulkAnswer(const CByteBuffer& body, stBulkResult& result)
{
    stMSGPROC_MSG* message = nullptr;
    if (P_MSGPROCmsgNew(&message, 0, nullptr) != RC_SUCCESS)
    {
        return RC_OUT_OF_MEMORY;
    }
    int rc = P_MSGPROCBuff2Msg(message, body.GetCount(), body.GetData(), nullptr);
    if (rc == RC_SUCCESS)
    {
        // Assumed until the chain below is complete. Each Expect passes a null on, so testing
        // index alone proves that all five fields are there with the right types.
        rc = RC_BAD_REQUEST;
        const stMSGPROC_FIELD* f = Expect(message->m_pFields, MSGPROC_INT);
        const stMSGPROC_FIELD* severity = f ? Expect(f->m_pNext, MSGPROC_INT) : nullptr;
        const stMSGPROC_FIELD* text = severity ? Expect(severity->m_pNext, MSGPROC_TEXT) : nullptr;
        const stMSGPROC_FIELD* list = text ? Expect(text->m_pNext, MSGPROC_LIST) : nullptr;
        // The error index, the count and the items are children of the list field, not siblings of
        // the fields before it.
        const stMSGPROC_FIELD* index = list ? Expect(list->m_pChildren, MSGPROC_INT) : nullptr;
        if (index != nullptr)
        {
            result.i4Result = f->m_i4Value;
            result.i4Severity = severity->m_i4Value;
            result.sError = PString();
            if (text->m_ui4Length > 0)
            {
                result.sError.Append(text->m_ui4Length, reinterpret_cast<const char*>(text->m_pValue));
            }
            result.i4ErrorIndex = index->m_i4Value;
            rc = RC_SUCCESS;
            // A missing count is accepted as an answer without items, the same as a count of zero.
            const stMSGPROC_FIELD* count = Expect(index->m_pNext, MSGPROC_INT);
            const stMSGPROC_FIELD* item = count ? count->m_pNext : nullptr;
            // The count comes from the server, so each item is still checked for presence. With a
            // count of 3 and two items in the list, the third pass finds no data field and ends
            // with RC_BAD_REQUEST, leaving two entries in the result.
            for (int i = 0; count != nullptr && i < count->m_i4Value && rc == RC_SUCCESS; ++i)
            {
                const stMSGPROC_FIELD* data = Expect(item, MSGPROC_BYTES);
                const stMSGPROC_FIELD* isNull = data ? Expect(data->m_pNext, MSGPROC_INT) : nullptr;
                const stMSGPROC_FIELD* logCode = isNull ? Expect(isNull->m_pNext, MSGPROC_INT) : nullptr;
                if (logCode == nullptr)
                {
                    rc = RC_BAD_REQUEST;
                    break;
                }
                stBulkItem entry;
                entry.clData = data->m_ui4Length > 0 ? CByteBuffer(data->m_pValue, data->m_ui4Length) : CByteBuffer();
                entry.i4Null = isNull->m_i4Value;
                entry.i4LogReturnCode = logCode->m_i4Value;
                result.items.push_back(entry);
                // Each item spans three fields, data, null flag and log code, so the next one
                // starts after the log code.
                item = logCode->m_pNext;
            }
        }
    }
    // The field pointers above point into this message, so it is released only after the last of
    // them was used.
    P_MSGPROCmsgFree(&message, nullptr);
    return rc;
}

int CProtectorClient::Bulk(bool protect, const stValues& values, const std::vector<CByteBuffer>& items,
                           stBulkResult& result)
{
    result = stBulkResult();
    const unsigned int id = protect ? kBulkProtect : kBulkUnprotect;
    CRequest answer;
    // BulkBody returns a temporary, so this picks the overload that moves the body instead of
    // copying it.
    int rc = Exchange(id, BulkBody(id, values, items), answer);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    result.ui4AnswerId = answer.GetHeader().GetMessageId();
    rc = ReadBulkAnswer(answer.GetContent(), result);
    if (rc != RC_SUCCESS)
    {
        m_sError = PString("The answer is not well-formed");
    }
    return rc;
}
