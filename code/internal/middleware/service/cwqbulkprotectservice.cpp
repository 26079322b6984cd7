/*
 * Turns a bulk request into one provider call and the outcome into an answer list. Execute has the
 * item count bounded on the raw bytes, the content parsed into a message and its fields read in a
 * fixed order into an stBulkRequest; then it borrows a handler, makes the call and encodes the
 * outcome. A step that fails leaves its text in m_clServiceError, which EncodeResponse reads, so
 * the error has to be set before encoding. Item data lives on the C heap and is freed by Execute
 * after the answer is built.
 */
#include "cwqbulkprotectservice.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cbaselogger.h"
#include "creadcursor.h"
#include "creturncode.h"
#include "czavhandlerloan.h"

namespace
{
// Passes null through, so a chain that ends early shows up as a failed type check at the next step
// and not as a null access.
const stMSGPROC_FIELD* Next(const stMSGPROC_FIELD* field)
{
    return field != nullptr ? field->m_pNext : nullptr;
}

// The bytes of a field of any plain type; a list has none.
bool FieldBytes(const stMSGPROC_FIELD* field, CByteBuffer& out)
{
    if (field == nullptr)
    {
        return false;
    }
    switch (field->m_ui1Type)
    {
    case MSGPROC_TEXT:
    case MSGPROC_BYTES:
        // An empty field gives an empty buffer without touching m_pValue.
        out = field->m_ui4Length > 0 ? CByteBuffer(field->m_pValue, field->m_ui4Length) : CByteBuffer();
        return true;
    case MSGPROC_INT:
    {
        // The most significant byte comes first whatever the byte order of the machine: 258
        // becomes the bytes 0, 0, 1, 2.
        const uint32_t v = static_cast<uint32_t>(field->m_i4Value);
        const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        out = CByteBuffer(bytes, 4);
        return true;
    }
    default:
        return false;
    }
}

// A field of any type read as a 32-bit integer.
int FieldInt(const stMSGPROC_FIELD* field)
{
    if (field->m_ui1Type == MSGPROC_INT)
    {
        return field->m_i4Value;
    }
    // The reverse of the integer case in FieldBytes: the bytes 0, 0, 1, 2 read as 258. Bytes after
    // the fourth are ignored; a shorter field and a list read as 0.
    if ((field->m_ui1Type == MSGPROC_TEXT || field->m_ui1Type == MSGPROC_BYTES) && field->m_ui4Length >= 4)
    {
        const unsigned char* p = field->m_pValue;
        return static_cast<int>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
    }
    return 0;
}

// A text field up to its first zero byte.
PString FieldText(const stMSGPROC_FIELD* field)
{
    PString text;
    if (field->m_ui4Length > 0)
    {
        // The search is limited by the field length because a text need not contain a zero;
        // without one the whole field is taken.
        const void* zero = std::memchr(field->m_pValue, 0, field->m_ui4Length);
        const unsigned int n = zero != nullptr
                                   ? static_cast<unsigned int>(static_cast<const unsigned char*>(zero) - field->m_pValue)
                                   : field->m_ui4Length;
        text.Append(n, reinterpret_cast<const char*>(field->m_pValue));
    }
    return text;
}

// A missing field matches no type, so callers need no null check of their own.
bool IsType(const stMSGPROC_FIELD* field, uint8_t type)
{
    return field != nullptr && field->m_ui1Type == type;
}

// Fields before the first item.
constexpr unsigned int kFixedFields = 11;
// Fields after the items that are still read past.
constexpr unsigned int kTrailingFields = 64;

// Walks the top-level fields of a field list without taking any apart:
// false when it holds more than a request of the most items can, or its
// item count (field 11) is above the most.
bool WithinItemBound(const CByteBuffer& content)
{
    // The content starts with three big-endian 32-bit numbers, the third being the length in bytes
    // of the field list behind them.
    CReadCursor cursor(content.GetData(), content.GetCount());
    uint32_t first = 0;
    uint32_t type = 0;
    uint32_t length = 0;
    if (!cursor.ReadU32BE(first) || !cursor.ReadU32BE(type) || !cursor.ReadU32BE(length) ||
        length > cursor.Remaining())
    {
        // The parser reports what is wrong with it.
        return true;
    }
    // An item takes two fields, its bytes and its null flag, so the limit is 11 + 2 * 100000 + 64
    // = 200075 fields.
    const unsigned long long most =
        kFixedFields + 2ull * CWQBulkProtectService::m_ui4MaxItems + kTrailingFields;
    unsigned long long fields = 0;
    CReadCursor body;
    // Cuts out the announced length, so bytes behind the list are not counted as fields.
    cursor.Take(length, body);
    while (!body.Empty())
    {
        uint8_t fieldType = 0;
        uint32_t fieldLength = 0;
        // A field starts with a type byte and a 32-bit length. A truncated field ends the walk
        // with true, which leaves the error to the parser.
        if (!body.ReadU8(fieldType) || !body.ReadU32BE(fieldLength))
        {
            return true;
        }
        ++fields;
        // Tested at each field, so the walk over an oversized list stops at field 200076 and does
        // not run to its end.
        if (fields > most)
        {
            return false;
        }
        // An integer is read as four bytes whatever its length says. Other types are skipped by
        // their length, so a nested list counts as one field.
        if (fieldType == MSGPROC_INT)
        {
            uint32_t value = 0;
            if (!body.ReadU32BE(value))
            {
                return true;
            }
            // A value with the top bit set is negative as an int and passes here; DecodeCryptoReq
            // refuses counts of 0 or less.
            if (fields == kFixedFields && value > CWQBulkProtectService::m_ui4MaxItems &&
                static_cast<int32_t>(value) > 0)
            {
                return false;
            }
        }
        else if (!body.Skip(fieldLength))
        {
            return true;
        }
    }
    return true;
}

// Builds an answer chain field by field; whatever was built is freed when
// the chain is not handed on.
class CChain
{
public:
    CChain() = default;
    // A copy would free the same fields a second time.
    CChain(const CChain&) = delete;
    CChain& operator=(const CChain&) = delete;
    ~CChain() { P_MSGPROCmsgFieldFree(&m_pHead, nullptr); }

    int Add(unsigned int type, uint32_t length, const void* value)
    {
        stMSGPROC_FIELD* field = nullptr;
        // The field joins the chain only once it exists, so a failure leaves the chain as it was.
        const int result = P_MSGPROCmsgFieldNew(&field, type, length, value, nullptr);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        Append(field);
        return RC_SUCCESS;
    }
    int AddInt(int value) { return Add(MSGPROC_INT, 4, &value); }
    // Takes over the chain of another builder as one nested list.
    int AddList(CChain& inner)
    {
        stMSGPROC_FIELD* field = nullptr;
        const int result = P_MSGPROCmsgFieldNew(&field, MSGPROC_LIST, 0, inner.m_pHead, nullptr);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        // Cleared only after the list field was made: on failure the inner builder still owns its
        // fields and frees them itself.
        inner.m_pHead = nullptr;
        inner.m_pTail = nullptr;
        Append(field);
        return RC_SUCCESS;
    }
    // The caller owns the returned chain. The builder is empty afterwards, so its destructor does
    // not free those fields.
    stMSGPROC_FIELD* Release()
    {
        stMSGPROC_FIELD* head = m_pHead;
        m_pHead = nullptr;
        m_pTail = nullptr;
        return head;
    }

private:
    // Keeping the tail makes the cost of an append independent of the chain's length, which counts
    // when an answer has three fields per item.
    void Append(stMSGPROC_FIELD* field)
    {
        if (m_pTail == nullptr)
        {
            m_pHead = field;
        }
        else
        {
            m_pTail->m_pNext = field;
        }
        m_pTail = field;
    }

    // Head and tail are either both null, for an empty chain, or both set.
    stMSGPROC_FIELD* m_pHead = nullptr;
    stMSGPROC_FIELD* m_pTail = nullptr;
};

// Frees a message on every path.
struct stMessageGuard
{
    stMSGPROC_MSG* m_pMessage = nullptr;
    ~stMessageGuard() { P_MSGPROCmsgFree(&m_pMessage, nullptr); }
};
} // namespace

CServiceHandler* CWQBulkProtectService::Create(CServiceManager* manager)
{
    // Gives null instead of throwing when the object cannot be allocated.
    return new (std::nothrow) CWQBulkProtectService(manager);
}

void CWQBulkProtectService::FreeItems(std::deque<stP_DATA_ITEM>& items)
{
    for (stP_DATA_ITEM& item : items)
    {
        // Matches the calloc in DecodeCryptoReq; an item without data is fine, as freeing null
        // does nothing.
        std::free(item.m_pData);
        item.m_pData = nullptr;
    }
    // With the list empty a second call has no effect. That happens when decoding fails:
    // DecodeCryptoReq frees the items and Execute frees them again.
    items.clear();
}

// Expects this order: first-call number, user, data element, IV, tweak, encoding, security
// coordinate, vendor, function, data type, item count, then a value and a null flag for each item.
// The variable ok carries the first failure, after which no further field is read and the shared
// exit at the end frees the items collected so far.
int CWQBulkProtectService::DecodeCryptoReq(const stMSGPROC_MSG* message, stBulkRequest& out)
{
    const stMSGPROC_FIELD* field = message->m_pFields;
    if (field == nullptr)
    {
        m_clServiceError.SetMessage(CError::eMessageDecode, PString("Empty request message"));
        return RC_FAILED;
    }
    // The first blocks check the type of a field before the following block reads its value, so
    // the check at the end of a block belongs to the next one.
    bool ok = IsType(field, MSGPROC_INT);
    if (ok)
    {
        out.i4FirstCall = field->m_i4Value;
        field = Next(field);
        ok = IsType(field, MSGPROC_TEXT);
    }
    if (ok)
    {
        out.sUser = FieldText(field);
        field = Next(field);
        ok = IsType(field, MSGPROC_TEXT);
    }
    if (ok)
    {
        out.sDataElement = FieldText(field);
        field = Next(field);
        // The IV has to be a bytes field, while tweak and encoding may also come as text or as an
        // integer.
        ok = IsType(field, MSGPROC_BYTES) && FieldBytes(field, out.clIv);
    }
    if (ok)
    {
        field = Next(field);
        ok = FieldBytes(field, out.clTweak);
    }
    CByteBuffer encoding;
    if (ok)
    {
        field = Next(field);
        ok = FieldBytes(field, encoding);
        if (ok && encoding.GetCount() > 0)
        {
            // Kept with a zero after it: the provider compares it as a text.
            out.clEncoding = encoding;
            out.clEncoding.Add(static_cast<unsigned char>(0));
        }
    }
    // The order of this array is the order of the four fields in the message.
    unsigned int* const numbers[] = {&out.ui4SecurityCoordinate, &out.ui4Vendor, &out.ui4Function,
                                     &out.ui4DataType};
    for (unsigned int* number : numbers)
    {
        if (ok)
        {
            field = Next(field);
            ok = IsType(field, MSGPROC_INT);
            if (ok)
            {
                *number = static_cast<unsigned int>(field->m_i4Value);
            }
        }
    }
    int count = 0;
    if (ok)
    {
        field = Next(field);
        ok = IsType(field, MSGPROC_INT);
        if (ok)
        {
            count = field->m_i4Value;
            // Null when nothing follows the count; the loop then does not run and the count check
            // refuses the request.
            field = Next(field);
        }
    }
    // The items end at the first field that is not a bytes field; what comes after it is not read.
    while (ok && IsType(field, MSGPROC_BYTES))
    {
        const stMSGPROC_FIELD* flag = Next(field);
        // A value without its flag fails the whole request.
        if (flag == nullptr)
        {
            ok = false;
            break;
        }
        stP_DATA_ITEM item = {};
        const unsigned int length = field->m_ui4Length;
        // The two extra bytes stay zero, so the value is followed by zeros and an empty value
        // still gets a block of its own. The length is widened before the addition so that the sum
        // does not wrap at 32 bits where size_t is larger.
        item.m_pData = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 2, 1));
        if (item.m_pData == nullptr)
        {
            ok = false;
            break;
        }
        if (length > 0)
        {
            std::memcpy(item.m_pData, field->m_pValue, length);
        }
        item.m_ui4Length = length;
        // The two extra bytes are left out of the capacity.
        item.m_ui4Capacity = length;
        // A non-zero flag of any value becomes 1.
        item.m_ui1IsNull = FieldInt(flag) != 0 ? 1 : 0;
        // From here the list owns the block, so the failure exit frees it as well.
        out.items.push_back(item);
        field = Next(flag);
    }
    // The announced count has to match the pairs found: a count of 3 with two pairs is refused,
    // and so is a request without items.
    if (ok && (count <= 0 || static_cast<size_t>(count) != out.items.size()))
    {
        ok = false;
    }
    if (!ok)
    {
        FreeItems(out.items);
        m_clServiceError.SetMessage(CError::eMessageDecode, PString("Failed to decode the request message"));
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int CWQBulkProtectService::DecodeRequest(const CRequest& request, stBulkRequest& out)
{
    if (!WithinItemBound(request.GetContent()))
    {
        m_clServiceError.SetMessage(CError::eMessageDecode, PString("Bulk request refused: more than ") +
                                                                PString(m_ui4MaxItems) + PString(" items"));
        return RC_BAD_REQUEST;
    }
    char info[P_RETURNINFO_SIZE] = {};
    stMessageGuard message;
    int result = P_MSGPROCmsgNew(&message.m_pMessage, 0, info);
    if (result != RC_SUCCESS)
    {
        m_clServiceError.SetMessage(CError::eMessageDecode, PString("Failed to allocate request message"));
        return result;
    }
    const CByteBuffer& content = request.GetContent();
    result = P_MSGPROCBuff2Msg(message.m_pMessage, content.GetCount(), content.GetData(), info);
    if (result != RC_SUCCESS)
    {
        // The parser's own explanation goes into the error text and so reaches the client in the
        // answer.
        m_clServiceError.SetMessage(CError::eMessageDecode,
                                    PString("Failed to decode request message: ") + PString(info));
        return result;
    }
    const unsigned int type = message.m_pMessage->m_ui4MsgType;
    if (type != m_ui4BulkProtect && type != m_ui4BulkUnprotect)
    {
        m_clServiceError.SetMessage(CError::eService, PString("Unsupported request"));
        return RC_NOT_SUPPORTED;
    }
    return DecodeCryptoReq(message.m_pMessage, out);
}

// The outer list holds result, severity, error text and one nested list. The nested list holds the
// error index and, if there are items, their count and three fields for each: value, null flag and
// log return code. Two items thus give 2 + 2 * 3 = 8 nested fields. The variable rc keeps the
// first failure and makes the later building steps drop out.
int CWQBulkProtectService::EncodeResponse(unsigned int messageType, int result, unsigned int severity,
                                          int errorIndex, const std::deque<stP_DATA_ITEM>& items,
                                          CResponse& response)
{
    PString text;
    // An error index of -1 means that no item failed. With a successful result as well, the text
    // field is sent empty.
    if (result != RC_SUCCESS || errorIndex != -1)
    {
        m_clServiceError.GetMessage(text);
    }
    CChain inner;
    int rc = inner.AddInt(errorIndex);
    if (rc == RC_SUCCESS && !items.empty())
    {
        rc = inner.AddInt(static_cast<int>(items.size()));
    }
    for (const stP_DATA_ITEM& item : items)
    {
        if (rc == RC_SUCCESS)
        {
            // An item without data is sent as an empty field, whatever its length says.
            rc = inner.Add(MSGPROC_BYTES, item.m_pData != nullptr ? item.m_ui4Length : 0, item.m_pData);
        }
        if (rc == RC_SUCCESS)
        {
            rc = inner.AddInt(item.m_ui1IsNull != 0 ? 1 : 0);
        }
        if (rc == RC_SUCCESS)
        {
            rc = inner.AddInt(item.m_i4LogReturnCode);
        }
    }
    CChain outer;
    if (rc == RC_SUCCESS)
    {
        rc = outer.AddInt(result);
    }
    if (rc == RC_SUCCESS)
    {
        rc = outer.AddInt(static_cast<int>(severity));
    }
    if (rc == RC_SUCCESS)
    {
        rc = outer.Add(MSGPROC_TEXT, text.length(), text.c_str());
    }
    if (rc == RC_SUCCESS)
    {
        rc = outer.AddList(inner);
    }
    stMessageGuard message;
    if (rc == RC_SUCCESS)
    {
        rc = P_MSGPROCmsgNew(&message.m_pMessage, messageType, nullptr);
    }
    if (rc == RC_SUCCESS)
    {
        rc = P_MSGPROCSetMsgField(message.m_pMessage, outer.Release(), nullptr);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    uint32_t size = 0;
    // The first call has no buffer and only asks for the size; the second one writes the bytes.
    P_MSGPROCMsg2Buff(message.m_pMessage, &size, nullptr, nullptr);
    CByteBuffer bytes(size);
    // A buffer smaller than requested is treated as a failed allocation, before anything is
    // written to it.
    if (bytes.GetCapacity() < size)
    {
        return RC_OUT_OF_MEMORY;
    }
    rc = P_MSGPROCMsg2Buff(message.m_pMessage, &size, bytes.GetData(), nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    bytes.SetCount(size);
    response.SetContent(bytes);
    return RC_SUCCESS;
}

int CWQBulkProtectService::Execute(const CRequest& request, CResponse& response)
{
    const PString& client = ClientAddress(request);
    const unsigned int id = request.Header().GetMessageId();
    stBulkRequest in;
    std::deque<stP_DATA_ITEM> output;
    int errorIndex = -1;
    stZAV_ACTION_RESULT action = {};
    int result = DecodeRequest(request, in);
    if (result == RC_SUCCESS)
    {
        // The loan ends with this block, so what is needed from its handler, such as the error,
        // has to be copied out inside it.
        CZavHandlerLoan loan(*this);
        result = loan.Borrow();
        if (result != RC_SUCCESS)
        {
            m_clServiceError.SetMessage(CError::eService, PString("Failed to get ZAV handler object!"));
            if (result == RC_SUCCESS)
            {
                result = RC_FAILED;
            }
        }
        else
        {
            // The record holds pointers into the decoded request and the client address, so both
            // have to stay unchanged until the provider call returns.
            CZavOperations::stRequest record;
            record.m_ui4Flags = static_cast<unsigned int>(in.i4FirstCall);
            record.m_pszUser = in.sUser.c_str();
            record.m_ui4SecurityCoordinate = in.ui4SecurityCoordinate;
            record.m_ui4Vendor = in.ui4Vendor;
            record.m_ui4Function = in.ui4Function;
            record.m_ui4DataType = in.ui4DataType;
            record.m_pszDataElement = in.sDataElement.c_str();
            // An empty IV or tweak is passed as null with length 0, and an empty encoding as null.
            record.m_iv = {in.clIv.GetCount() > 0 ? in.clIv.GetData() : nullptr, in.clIv.GetCount()};
            record.m_tweak = {in.clTweak.GetCount() > 0 ? in.clTweak.GetData() : nullptr, in.clTweak.GetCount()};
            record.m_pszEncoding =
                in.clEncoding.GetCount() > 0 ? reinterpret_cast<const char*>(in.clEncoding.GetData()) : nullptr;
            record.m_pszClientIp = client.c_str();
            record.m_ui4ClientIpLength = client.length();
            // Id 9033 protects; any other id that gets here unprotects.
            result = id == m_ui4BulkProtect
                         ? loan.Operations()->BulkProtect(record, in.items, output, errorIndex, action, 1)
                         : loan.Operations()->BulkUnProtect(record, in.items, output, errorIndex, action);
            // A failed item can come with a successful result, so the index is tested too.
            if (result != RC_SUCCESS || errorIndex >= 0)
            {
                m_clServiceError = loan.Handler()->GetError();
            }
        }
    }
    const int encoded = EncodeResponse(id + 1, result, action.m_ui4Severity, errorIndex, output, response);
    // Freed only now because the encoding reads the output items, and on every outcome because
    // encoding errors are returned below.
    FreeItems(in.items);
    FreeItems(output);
    return encoded;
}
