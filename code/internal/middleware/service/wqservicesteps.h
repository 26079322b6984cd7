#pragma once

// Steps shared by the protect-family services: the Execute frame around a
// worker, the handler-loan failure and the copy of a provider result into
// the answer.

#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "cbaselogger.h"
#include "cbytebuffer.h"
#include "cerror.h"
#include "ckepttranslator.h"
#include "creturncode.h"
#include "cservicehandler.h"
#include "cwqrequest.h"
#include "cwqresponse.h"
#include "czavhandlerloan.h"
#include "czavoperations.h"
#include "zavrecords.h"

namespace wqservice
{
// The text is made only when the line will be written.
inline void LogInfo(const char* text)
{
    CBaseLogger* logger = CBaseLogger::GetInstance();
    if (logger->IsLogged(eLogLevelTag::INFO))
    {
        logger->Log(eLogLevelTag::INFO, text, static_cast<unsigned int>(std::strlen(text)), RC_SUCCESS);
    }
}

// Unpack, run the worker, pack: the packing result.
template <typename Request, typename Response, typename Worker>
int Execute(CServiceHandler& service, const CRequest& request, CResponse& response, const char* logLine,
            Worker worker)
{
    LogInfo(logLine);
    Request in;
    Response out;
    CError error;
    const unsigned int contentType = request.GetRequestInfo().GetContentType();
    CKeptTranslator::Lend(service, in, contentType);
    if constexpr (std::is_base_of<CWQRequest, Request>::value)
    {
        // The frame outlives `in`: its values need no copy.
        in.BorrowValues();
    }
    if constexpr (std::is_base_of<CWQResponse, Response>::value)
    {
        // Output may be written where the answer is packed.
        out.LendBody(response.GetContent());
    }
    const int unpacked = in.Unpack(request, error);
    if (unpacked != RC_SUCCESS)
    {
        PString text;
        error.GetMessage(text);
        if (text.length() == 0)
        {
            // The client must learn why, even when the reader gave no text.
            error.SetMessage(CError::eMessageDecode, PString("Failed to decode request message"));
            error.SetReturnCode(unpacked);
        }
        out.SetError(error);
    }
    else if (worker(in, out, error) == RC_SUCCESS)
    {
        out.SetStatus(eMessageStatusSuccess);
    }
    else
    {
        out.SetError(error);
    }
    // The request is read: its translator serves the answer.
    out.TakeTranslator(in, response.GetRequestInfo().GetContentType());
    const int packed = out.Pack(response);
    CKeptTranslator::GiveBack(service, out, in, contentType);
    if (packed != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Pack message failed!"), packed);
    }
    return packed;
}

// The class-400 error of a handler that could not be borrowed.
inline int NoHandler(CError& error, int code, bool log = true)
{
    const PString text("Failed to get ZAV handler object!");
    if (log)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, code);
    }
    error.SetMessage(CError::eService, text);
    return RC_FAILED;
}

// A failed provider operation: the class-400 error "<prefix><handler
// message>", logged at INFO. 0.
inline int OperationFailed(const CZavHandlerLoan& loan, CError& error, const char* prefix)
{
    const PString text = PString(prefix) + loan.LastMessage();
    error.SetMessage(CError::eService, text);
    CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, text);
    return RC_FAILED;
}

// Borrows a handler for operation(ops, loan), whose result it gives; the
// class-400 error when none could be borrowed.
template <typename Operation> int WithOperations(CServiceHandler& service, CError& error, Operation operation)
{
    CZavHandlerLoan loan(service);
    const int borrowed = loan.Borrow();
    if (borrowed != RC_SUCCESS)
    {
        return NoHandler(error, borrowed);
    }
    return operation(*loan.Operations(), loan);
}

// A byte value of a request: empty stays null with length 0. Either the
// bytes the request holds, borrowed for the call, or a copy made from its
// text; no storage until a value arrives.
struct stBytes
{
    CByteBuffer m_clBuffer{0u};
    CWQRequest::stHeldBytes m_held;

    const unsigned char* Bytes() const { return m_held ? m_held.m_pData : m_clBuffer.GetData(); }
    const unsigned char* Data() const { return Length() > 0 ? Bytes() : nullptr; }
    // As Data, but a valid pointer also for an empty value.
    const unsigned char* Pointer() const
    {
        static const unsigned char none = 0;
        return Length() > 0 ? Bytes() : &none;
    }
    unsigned int Length() const { return m_held ? m_held.m_ui4Length : m_clBuffer.GetCount(); }
    // The request's bytes when it holds them (valid while the request
    // lives), else a copy through the getter.
    template <typename Request, typename Getter>
    void From(const Request& request, CWQRequest::stHeldBytes held, Getter getter)
    {
        m_held = held;
        if (!held)
        {
            (request.*getter)(m_clBuffer);
        }
    }
};

// The encoding bytes as a zero-terminated text, or null when empty.
struct stText
{
    std::vector<char> m_text;
    void From(const unsigned char* bytes, unsigned int count)
    {
        m_text.clear();
        if (count > 0)
        {
            m_text.assign(bytes, bytes + count);
            m_text.push_back(0);
        }
    }
    const char* Get() const { return m_text.empty() ? nullptr : m_text.data(); }
};

// Copies the provider's answer into the response and decides the outcome:
// 1, or 0 with a class-400 error "<prefix><handler message>" whose return
// code is the log return code.
// `inArea`: the output lies in the response's data area already.
inline int Finish(int handlerResult, const stZAV_ACTION_RESULT& action, const unsigned char* output,
                  unsigned int outputLength, unsigned int outputNull, bool inArea, const CZavHandlerLoan& loan,
                  CWQResponse& response, CError& error, const char* failurePrefix)
{
    response.SetCodeType(action.m_ui4Severity);
    response.SetReturnCode(action.m_ui4LogReturnCode);
    response.SetNoAccessOperation(static_cast<int>(action.m_ui4NoAccessOperation));
    response.SetNullIndicator(static_cast<int>(outputNull));
    if (outputLength > 0)
    {
        if (inArea)
        {
            response.SetDataInArea(outputLength);
        }
        else
        {
            response.SetData(CByteBuffer(output, outputLength));
        }
    }
    if (action.m_ui4Severity == 1)
    {
        response.SetInfoText(loan.LastMessage());
    }
    if (handlerResult != RC_SUCCESS || action.m_ui4Severity > 1)
    {
        const PString text = PString(failurePrefix) + loan.LastMessage();
        error.SetMessage(CError::eService, text);
        error.SetReturnCode(static_cast<int>(action.m_ui4LogReturnCode));
        CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, text);
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

// The values a single-value operation reads from its request.
struct stValueInput
{
    stBytes m_iv;
    stBytes m_tweak;
    // Handed on through Pointer(): an empty value still reaches the
    // provider as a valid pointer with length 0.
    stBytes m_data;
    stText m_encoding;

    // The request must outlive the values.
    template <typename Request> void From(const Request& request)
    {
        m_iv.From(request, request.HeldExternalIV(), &Request::GetExternalIV);
        m_tweak.From(request, request.HeldExternalTweak(), &Request::GetExternalTweak);
        m_data.From(request, request.HeldData(), &Request::GetData);
        stBytes encoding;
        encoding.From(request, request.HeldPlainTextEncoding(), &Request::GetPlainTextEncoding);
        m_encoding.From(encoding.Bytes(), encoding.Length());
    }

    // The provider's record of one value of the request, with these
    // values; the request, these values and the address must outlive it.
    CZavOperations::stRequest Record(const CWQRequest& request, const PString& clientAddress) const
    {
        CZavOperations::stRequest record;
        record.m_ui4Flags = static_cast<unsigned int>(request.GetFirstCall());
        record.m_ui4Function = static_cast<unsigned int>(request.GetFunctionType());
        record.m_ui4DataType = static_cast<unsigned int>(request.GetDataType());
        record.m_pszUser = request.GetUserNameText();
        record.m_ui4SecurityCoordinate = static_cast<unsigned int>(request.GetSecurityCordinateID());
        record.m_ui4Vendor = static_cast<unsigned int>(request.GetVendor());
        record.m_pszDataElement = request.GetDataElementNameText();
        record.m_iv = {m_iv.Data(), m_iv.Length()};
        record.m_tweak = {m_tweak.Data(), m_tweak.Length()};
        record.m_pszEncoding = m_encoding.Get();
        record.m_data = {m_data.Pointer(), m_data.Length()};
        record.m_ui4NullIndicator = static_cast<unsigned int>(request.GetNullIndicator());
        record.m_pszClientIp = clientAddress.c_str();
        record.m_ui4ClientIpLength = clientAddress.length();
        return record;
    }
};

// Output buffers up to this size (that of protect) live on the stack.
constexpr unsigned int kStackOutput = 16907;

// The space a provider may write is filled with a pattern new for every
// call before it runs. Nothing of an earlier call or answer can then go out
// as output, and a report whose last bytes are still the pattern claims
// bytes that were never written. A report that ends in fewer than this many
// unwritten bytes cannot be told from a value that ends like the pattern.
constexpr unsigned int kPatternCheck = 8;

inline std::uint64_t NextPattern()
{
    thread_local std::uint64_t state = []
    {
        std::random_device seed;
        return (static_cast<std::uint64_t>(seed()) << 32 | seed()) | 1u;
    }();
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

inline unsigned char PatternByte(std::uint64_t pattern, unsigned int at)
{
    return static_cast<unsigned char>(pattern >> (8 * (at % 8)));
}

inline void FillPattern(unsigned char* output, unsigned int count, std::uint64_t pattern)
{
    // Sixteen bytes a store straight from a register, four a step: the
    // space is about a kilobyte a call.
    typedef std::uint64_t tWide __attribute__((vector_size(16)));
    const tWide wide = {pattern, pattern};
    unsigned int at = 0;
    for (; at + 64 <= count; at += 64)
    {
        std::memcpy(output + at, &wide, 16);
        std::memcpy(output + at + 16, &wide, 16);
        std::memcpy(output + at + 32, &wide, 16);
        std::memcpy(output + at + 48, &wide, 16);
    }
    for (; at + 8 <= count; at += 8)
    {
        std::memcpy(output + at, &pattern, 8);
    }
    for (; at < count; ++at)
    {
        output[at] = PatternByte(pattern, at);
    }
}

// The last kPatternCheck bytes of the report are all still the pattern.
inline bool EndsUnwritten(const unsigned char* output, unsigned int length, std::uint64_t pattern)
{
    if (length < kPatternCheck)
    {
        return false;
    }
    for (unsigned int at = length - kPatternCheck; at < length; ++at)
    {
        if (output[at] != PatternByte(pattern, at))
        {
            return false;
        }
    }
    return true;
}

// Borrows a handler, runs one provider operation into a buffer of
// `allocated` bytes of which `offered` are offered, and finishes the answer.
// `produced` is the most the call can write: only that much is cleared
// before the call, not the whole buffer.
// operation(ops, output, action) is the call.
template <typename Operation>
int RunOperation(CServiceHandler& service, unsigned int allocated, unsigned int offered,
                 unsigned int produced, CWQResponse& response, CError& error, const char* failurePrefix,
                 Operation operation)
{
    CZavHandlerLoan loan(service);
    const int borrowed = loan.Borrow();
    if (borrowed != RC_SUCCESS)
    {
        return NoHandler(error, borrowed);
    }
    // A connection keeps its answer body from one request to the next: the
    // output is written into it where the answer sends it from. Otherwise
    // the usual answer fits on the stack: a heap block of this size would
    // also make the allocator sort all its small free blocks every call.
    unsigned char* output = service.GetConnection() != nullptr ? response.DataArea(allocated) : nullptr;
    const bool inArea = output != nullptr;
    unsigned char onStack[kStackOutput];
    std::vector<unsigned char> onHeap;
    if (!inArea)
    {
        output = onStack;
        if (allocated > kStackOutput)
        {
            onHeap.resize(allocated);
            output = onHeap.data();
        }
    }
    const unsigned int cleared = produced < allocated ? produced : allocated;
    const std::uint64_t pattern = NextPattern();
    FillPattern(output, cleared, pattern);
    CZavOperations::stOutput written;
    written.m_pData = output;
    written.m_ui4Length = offered;
    stZAV_ACTION_RESULT action = {};
    const int result = operation(*loan.Operations(), written, action);
    unsigned int outputLength = written.m_ui4Length;
    const unsigned int outputNull = written.m_ui4Null;
    // The handler may report more than it was offered; never read past the buffer.
    if (outputLength > offered)
    {
        outputLength = offered;
    }
    // No value grows past `produced`, so a longer report is a fault: what
    // lies past the cleared part may be an earlier call's, and zeroing it
    // could cut a real value, so the call fails instead.
    if (outputLength > cleared)
    {
        const PString text = PString(failurePrefix) + "output of " + PString(outputLength) +
                             " bytes is longer than a value can grow to (" + PString(cleared) + ")";
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, text);
        error.SetMessage(CError::eService, text);
        std::memset(output, 0, cleared);
        return RC_FAILED;
    }
    if (EndsUnwritten(output, outputLength, pattern))
    {
        const PString text = PString(failurePrefix) + "output of " + PString(outputLength) +
                             " bytes reported, more than was written";
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, text);
        error.SetMessage(CError::eService, text);
        std::memset(output, 0, cleared);
        return RC_FAILED;
    }
    return Finish(result, action, output, outputLength, outputNull, inArea, loan, response, error, failurePrefix);
}
} // namespace wqservice
