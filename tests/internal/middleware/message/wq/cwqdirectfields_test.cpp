// The hot protect-family messages read and write integration bodies without
// the translator's lists. Here every body is also taken through the lists
// (LoadBody, then Decode; Encode, then GetResult) and both must agree:
// same result, same error, same request; same answer bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cintegrationtranslator.h"
#include "creturncode.h"
#include "cwqprotectreq.h"
#include "cwqprotectrsp.h"
#include "cwqreencryptreq.h"
#include "cwqresponse.h"
#include "cwqunprotectreq.h"
#include "integrationbody.h"
#include "messagetestapplication.h"

namespace
{
using Bytes = std::vector<unsigned char>;

enum class eKind
{
    eText,
    eBinary,
    eInteger,
};

// The rows of the protect request; the reprotect request has a text second.
std::vector<eKind> Rows(bool reprotect)
{
    std::vector<eKind> rows = {eKind::eText,    eKind::eText,    eKind::eBinary,  eKind::eBinary, eKind::eBinary,
                               eKind::eBinary,  eKind::eBinary,  eKind::eInteger, eKind::eInteger, eKind::eInteger,
                               eKind::eBinary,  eKind::eInteger, eKind::eInteger, eKind::eInteger};
    if (reprotect)
    {
        rows.insert(rows.begin() + 1, eKind::eText);
    }
    return rows;
}

// One value per row, written as the row's kind would be.
Bytes Value(eKind kind, unsigned int row, unsigned int variant)
{
    switch (kind)
    {
    case eKind::eInteger:
    {
        static const std::uint32_t numbers[] = {7, 0, 0xFFFFFFFF, 0x80000000, 1};
        const std::uint32_t n = numbers[variant % 5] + (variant % 5 == 0 ? row : 0);
        return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    }
    case eKind::eText:
        switch (variant % 4)
        {
        case 0:
            return Bytes{'u', 's', 'e', 'r', static_cast<unsigned char>('0' + row)};
        case 1:
            return Bytes{'a', 'b', 0, 'c'};
        case 2:
            return Bytes{0, 'x'};
        default:
            return Bytes(300, 'T');
        }
    case eKind::eBinary:
    default:
        switch (variant % 4)
        {
        case 0:
            return Bytes{static_cast<unsigned char>(row), 0x00, 0xFF};
        case 1:
            return Bytes{0x00};
        case 2:
            return Bytes(17000, static_cast<unsigned char>(0xA0 + row));
        default:
            return Bytes(16, 0x5C);
        }
    }
}

struct stBody
{
    std::string m_name;
    Bytes m_bytes;
};

IntegrationBody Fields(const std::vector<eKind>& rows, unsigned int count, unsigned int variant, bool empties)
{
    IntegrationBody body;
    for (unsigned int i = 0; i < count; ++i)
    {
        body.Bytes(empties ? Bytes() : Value(rows[i], i, variant + i));
    }
    return body;
}

// Valid bodies of every length, with empty, long, cut and extreme values,
// and bodies that break at every field.
std::vector<stBody> Bodies(bool reprotect)
{
    const std::vector<eKind> rows = Rows(reprotect);
    const unsigned int n = static_cast<unsigned int>(rows.size());
    std::vector<stBody> bodies;
    const auto add = [&](std::string name, const IntegrationBody& body) {
        bodies.push_back({std::move(name), body.Get()});
    };
    for (unsigned int count = 0; count <= n; ++count)
    {
        const std::string at = " ending after " + std::to_string(count) + " fields";
        for (unsigned int variant = 0; variant < 4; ++variant)
        {
            add("values " + std::to_string(variant) + at, Fields(rows, count, variant, false));
        }
        add("empty fields" + at, Fields(rows, count, 0, true));
        // What is too short to be a field reads as the end of the body.
        for (unsigned int tail = 1; tail <= 4; ++tail)
        {
            add(std::to_string(tail) + " bytes left" + at,
                Fields(rows, count, 0, false).Raw(Bytes(tail, static_cast<unsigned char>(tail == 4 ? 0x7F : 0))));
        }
        if (count == n)
        {
            add("bytes after the last field", Fields(rows, n, 1, false).Raw({1, 2, 3, 4, 5, 6, 7, 8}));
            continue;
        }
        const std::string field = " in field " + std::to_string(count + 1);
        // Lengths past what remains, by one byte and by far.
        add("length one past the end" + field, Fields(rows, count, 0, false).Word(3).Raw({1, 2}));
        add("length FF FF FF FF" + field, Fields(rows, count, 0, false).Word(0xFFFFFFFF).Raw({1, 2, 3, 4, 5}));
        add("length 80 00 00 00" + field, Fields(rows, count, 0, false).Word(0x80000000).Raw({1, 2, 3, 4, 5}));
        // A value that exactly fills the rest of the body.
        add("value filling the body" + field, Fields(rows, count, 0, false).Word(4).Raw({0, 0, 0, 9}));
        for (unsigned int length : {1u, 3u, 5u, 8u})
        {
            add("length " + std::to_string(length) + field,
                Fields(rows, count, 0, false).Word(length).Raw(Bytes(length, 0x31)).Int(1));
        }
    }
    return bodies;
}

// A few hundred bodies of one valid body with bytes changed, for the
// combinations the table above does not name.
std::vector<stBody> Mutations(bool reprotect)
{
    const Bytes base = Fields(Rows(reprotect), Rows(reprotect).size(), 1, false).Get();
    std::vector<stBody> bodies;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (unsigned int i = 0; i < 400; ++i)
    {
        Bytes bytes = base;
        const unsigned int changes = 1 + next() % 3;
        for (unsigned int c = 0; c < changes; ++c)
        {
            bytes[next() % bytes.size()] = static_cast<unsigned char>(next());
        }
        if (i % 4 == 0)
        {
            bytes.resize(next() % bytes.size());
        }
        bodies.push_back({"mutation " + std::to_string(i), bytes});
    }
    return bodies;
}

std::unique_ptr<CWQRequest> MakeRequest(unsigned int id)
{
    switch (id)
    {
    case 9027:
        return std::make_unique<CWQProtectReq>();
    case 9029:
        return std::make_unique<CWQUnProtectReq>();
    case 9004:
        return std::make_unique<CWQReencryptReq>();
    default:
        return std::make_unique<CWQRequest>(id);
    }
}

CRequest Frame(unsigned int id, const Bytes& body)
{
    TestApplication();
    CRequest frame(id);
    CRequestInfo info;
    info.SetContentType(2);
    frame.SetRequestInfo(info);
    frame.SetContent(CByteBuffer(body.data(), static_cast<unsigned int>(body.size())));
    return frame;
}

// What Unpack does through the translator's lists.
int UnpackByLists(CWQRequest& request, const CRequest& frame, CError& error)
{
    if (request.SetTranslator(2) != RC_SUCCESS && request.GetTranslator() == nullptr)
    {
        return RC_FAILED;
    }
    CMessageTranslator* translator = request.GetTranslator();
    const int loaded = translator->LoadBody(request.GetHeader(), frame.GetRequestInfo(), frame.GetContent());
    if (loaded != RC_SUCCESS)
    {
        error = translator->GetError();
        return loaded;
    }
    int status = 0;
    EXPECT_EQ(translator->DecodeStatus(status), RC_SUCCESS);
    request.SetStatus(static_cast<_eMessageStatus>(status));
    return request.Decode(error);
}

std::string Describe(const CError& error)
{
    PString text;
    error.GetMessage(text);
    std::string made = std::to_string(error.GetErrorCode()) + "/" + std::to_string(error.GetReturnCode()) + "/" +
                       text.c_str();
    for (const PString& parameter : error.GetParameterList())
    {
        made += "/" + std::string(parameter.c_str());
    }
    return made;
}

std::string Hex(const CWQRequest& request, int (CWQRequest::*getter)(CByteBuffer&) const)
{
    CByteBuffer out;
    const int result = (request.*getter)(out);
    PString hex;
    out.ToHex(hex);
    return std::to_string(result) + ":" + hex.c_str();
}

// Everything a request tells its reader, and how it holds its values.
std::string Describe(const CWQRequest& request)
{
    std::string made = std::string(request.GetUserName().c_str()) + "|" + request.GetDataElementName().c_str() +
                       "|" + std::to_string(request.GetFirstCall()) + "|" + std::to_string(request.GetFunctionType()) +
                       "|" + std::to_string(request.GetDataType()) + "|" + std::to_string(request.GetNullIndicator()) +
                       "|" + std::to_string(request.GetSecurityCordinateID()) + "|" +
                       std::to_string(request.GetVendor()) + "|" + std::to_string(request.GetStatus());
    for (const auto getter : {&CWQRequest::GetData, &CWQRequest::GetExternalIV, &CWQRequest::GetOldExternalIV,
                              &CWQRequest::GetExternalTweak, &CWQRequest::GetOldExternalTweak,
                              &CWQRequest::GetPlainTextEncoding})
    {
        made += "|" + Hex(request, getter);
    }
    made += std::string("|") + (request.HeldData() ? "held" : "-") + (request.HeldExternalIV() ? "held" : "-") +
            (request.HeldExternalTweak() ? "held" : "-");
    if (const auto* reprotect = dynamic_cast<const CWQReencryptReq*>(&request))
    {
        made += std::string("|") + reprotect->GetOldDataElementName().c_str();
    }
    return made;
}

TEST(CWQDirectFields, RequestsReadAsThroughTheLists)
{
    for (unsigned int id : {9027u, 9029u, 9000u, 9002u, 9004u})
    {
        const bool reprotect = id == 9004;
        std::vector<stBody> bodies = Bodies(reprotect);
        for (stBody& body : Mutations(reprotect))
        {
            bodies.push_back(std::move(body));
        }
        // A request read before holds the first body's values where the
        // second leaves members alone.
        const Bytes before = Fields(Rows(reprotect), Rows(reprotect).size(), 2, false).Get();
        for (const stBody& body : bodies)
        {
            for (const bool used : {false, true})
            {
                SCOPED_TRACE(body.m_name + (used ? " into a used request" : "") + " as " + std::to_string(id));
                std::unique_ptr<CWQRequest> lists = MakeRequest(id);
                std::unique_ptr<CWQRequest> direct = MakeRequest(id);
                // Its values point into the frames, which live to the end.
                std::unique_ptr<CWQRequest> borrowing = MakeRequest(id);
                borrowing->BorrowValues();
                CError listsError;
                CError directError;
                CError borrowingError;
                const CRequest first = Frame(id, before);
                if (used)
                {
                    ASSERT_EQ(UnpackByLists(*lists, Frame(id, before), listsError), RC_SUCCESS);
                    ASSERT_EQ(direct->Unpack(Frame(id, before), directError), RC_SUCCESS);
                    ASSERT_EQ(borrowing->Unpack(first, borrowingError), RC_SUCCESS);
                }
                const CRequest frame = Frame(id, body.m_bytes);
                const int byLists = UnpackByLists(*lists, frame, listsError);
                EXPECT_EQ(direct->Unpack(frame, directError), byLists);
                EXPECT_EQ(borrowing->Unpack(frame, borrowingError), byLists);
                EXPECT_EQ(Describe(directError), Describe(listsError));
                EXPECT_EQ(Describe(borrowingError), Describe(listsError));
                EXPECT_EQ(Describe(*direct), Describe(*lists));
                EXPECT_EQ(Describe(*borrowing), Describe(*lists));
                const CByteBuffer& content = frame.GetContent();
                const CWQRequest::stHeldBytes held = borrowing->HeldData();
                if (held.m_pData != nullptr && byLists == RC_SUCCESS)
                {
                    EXPECT_GE(held.m_pData, content.GetData());
                    EXPECT_LE(held.m_pData + held.m_ui4Length, content.GetData() + content.GetCount());
                }
            }
        }
    }
}

// The table above reaches every outcome, so a reader that accepted or
// refused everything could not pass it.
TEST(CWQDirectFields, TheBodiesCoverEveryOutcome)
{
    for (const bool reprotect : {false, true})
    {
        int outcomes[3] = {};
        for (const stBody& body : Bodies(reprotect))
        {
            std::unique_ptr<CWQRequest> request = MakeRequest(reprotect ? 9004 : 9027);
            CError error;
            const int result = request->Unpack(Frame(1, body.m_bytes), error);
            ++outcomes[result == RC_SUCCESS ? 0 : result == RC_NOT_FOUND ? 1 : 2];
            if (result != RC_SUCCESS && result != RC_NOT_FOUND)
            {
                EXPECT_EQ(result, RC_PARSE_ERROR) << body.m_name;
            }
        }
        EXPECT_GT(outcomes[0], 0);
        EXPECT_GT(outcomes[1], 0);
        EXPECT_GT(outcomes[2], 0);
    }
}

struct stAnswer
{
    std::string m_name;
    std::function<void(CWQResponse&)> m_set;
};

std::vector<stAnswer> Answers()
{
    const unsigned char two[] = {0x01, 0x02};
    const Bytes large(70000, 0xE7);
    std::vector<stAnswer> answers = {
        {"nothing set", [](CWQResponse&) {}},
        {"bytes", [two](CWQResponse& r) { r.SetData(CByteBuffer(two, 2)); }},
        {"large bytes", [large](CWQResponse& r) { r.SetData(CByteBuffer(large.data(), 70000)); }},
        // Written where the answer's body lies, then packed elsewhere.
        {"bytes in a lent body",
         [two](CWQResponse& r)
         {
             static CByteBuffer body(0u);
             r.LendBody(body);
             std::memcpy(r.DataArea(2), two, 2);
             r.SetDataInArea(2);
         }},
        {"bytes in a lent body behind info text",
         [large](CWQResponse& r)
         {
             static CByteBuffer body(0u);
             r.LendBody(body);
             std::memcpy(r.DataArea(70000), large.data(), 70000);
             r.SetDataInArea(70000);
             r.SetInfoText(PString("Data element not found"));
         }},
        {"hex text", [](CWQResponse& r) { r.SetHexData(PString("0A0BFF")); }},
        {"lower-case hex", [](CWQResponse& r) { r.SetHexData(PString("0a0bff")); }},
        {"odd hex", [](CWQResponse& r) { r.SetHexData(PString("ABC")); }},
        {"not hex", [](CWQResponse& r) { r.SetHexData(PString("XYZW")); }},
        {"empty hex", [](CWQResponse& r) { r.SetHexData(PString()); }},
        {"info text", [](CWQResponse& r) { r.SetInfoText(PString("Data element not found")); }},
        {"empty info text", [](CWQResponse& r) { r.SetInfoText(PString()); }},
        {"long info text", [](CWQResponse& r) { r.SetInfoText(PString(std::string(5000, 'i').c_str())); }},
        {"extreme numbers",
         [](CWQResponse& r) {
             r.SetCodeType(0xFFFFFFFF);
             r.SetReturnCode(0x80000000);
             r.SetNullIndicator(-1);
             r.SetNoAccessOperation(-2147483647 - 1);
         }},
        {"everything",
         [two](CWQResponse& r) {
             r.SetCodeType(1);
             r.SetReturnCode(3);
             r.SetInfoText(PString("warn"));
             r.SetData(CByteBuffer(two, 2));
             r.SetNullIndicator(1);
             r.SetNoAccessOperation(2);
         }},
    };
    return answers;
}

TEST(CWQDirectFields, AnswersWriteTheBytesOfTheLists)
{
    for (unsigned int id : {9001u, 9003u, 9005u, 9007u, 9015u, 9028u, 9030u})
    {
        for (const stAnswer& answer : Answers())
        {
            SCOPED_TRACE(answer.m_name + " as " + std::to_string(id));
            TestApplication();
            CWQProtectRsp lists;
            CWQProtectRsp direct;
            answer.m_set(lists);
            answer.m_set(direct);
            // Through the lists, as Pack without the direct writer.
            ASSERT_EQ(lists.SetTranslator(2), RC_SUCCESS);
            CMessageTranslator* translator = lists.GetTranslator();
            ASSERT_EQ(translator->EncodeStatus(eMessageStatusSuccess), RC_SUCCESS);
            const int encoded = lists.Encode();
            CByteBuffer expected;
            const int written = encoded == RC_SUCCESS ? translator->GetResult(expected, CRequest(id)) : encoded;

            CResponse frame(id);
            CRequestInfo info;
            info.SetContentType(2);
            frame.SetRequestInfo(info);
            EXPECT_EQ(direct.Pack(frame), written);
            EXPECT_EQ(BufferBytes(frame.GetContent()), BufferBytes(expected));
        }
    }
}
// An answer packed with the translator its request was read with gives the
// bytes of one with its own translator: after a request read directly or
// through the lists, read whole or failing half-way, for answers of other
// ids, with a body or with the read error.
TEST(CWQDirectFields, AnAnswerTakingTheRequestsTranslatorWritesTheSameBytes)
{
    struct stFlow
    {
        unsigned int m_request;
        unsigned int m_answer;
        bool m_byLists;
    };
    const stFlow flows[] = {
        {9027, 9028, false}, {9027, 9028, true}, {9004, 9005, false},
        {9004, 9005, true},  {9029, 9030, false}, {9027, 9001, false},
    };
    const unsigned char two[] = {0x01, 0x02};
    for (const stFlow& flow : flows)
    {
        for (const stBody& body : Bodies(flow.m_request == 9004))
        {
            SCOPED_TRACE(body.m_name + " as " + std::to_string(flow.m_request) + (flow.m_byLists ? " by lists" : ""));
            std::unique_ptr<CWQRequest> request = MakeRequest(flow.m_request);
            CError error;
            const CRequest frame = Frame(flow.m_request, body.m_bytes);
            const int read = flow.m_byLists ? UnpackByLists(*request, frame, error) : request->Unpack(frame, error);

            CWQProtectRsp own;
            CWQProtectRsp taken;
            for (CWQProtectRsp* answer : {&own, &taken})
            {
                if (read == RC_SUCCESS)
                {
                    answer->SetCodeType(1);
                    answer->SetInfoText(PString("warn"));
                    answer->SetData(CByteBuffer(two, 2));
                }
                else
                {
                    answer->SetError(error);
                }
            }
            ASSERT_EQ(taken.TakeTranslator(*request, 2), RC_SUCCESS);
            CResponse ownFrame(flow.m_answer);
            CResponse takenFrame(flow.m_answer);
            CRequestInfo info;
            info.SetContentType(2);
            ownFrame.SetRequestInfo(info);
            takenFrame.SetRequestInfo(info);
            const int packed = own.Pack(ownFrame);
            EXPECT_EQ(taken.Pack(takenFrame), packed);
            EXPECT_EQ(BufferBytes(takenFrame.GetContent()), BufferBytes(ownFrame.GetContent()));
        }
    }
}

// Only the integration translator made for the answer's content type is
// taken; otherwise the answer makes its own when it packs.
TEST(CWQDirectFields, TranslatorsOfOtherKindsOrContentTypesStay)
{
    TestApplication();
    struct stCase
    {
        unsigned int m_readType;
        unsigned int m_answerType;
        bool m_ownFirst;
        int m_taken;
    };
    const stCase cases[] = {
        {2, 2, false, RC_SUCCESS}, {2, 0, false, RC_FAILED}, {0, 0, false, RC_FAILED},
        {1, 1, false, RC_FAILED},  {2, 2, true, RC_FAILED},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_readType) + " to " + std::to_string(c.m_answerType) +
                     (c.m_ownFirst ? " with its own" : ""));
        CWQProtectReq request;
        ASSERT_EQ(request.SetTranslator(c.m_readType), RC_SUCCESS);
        CMessageTranslator* read = request.GetTranslator();
        CWQProtectRsp answer;
        CMessageTranslator* own = nullptr;
        if (c.m_ownFirst)
        {
            ASSERT_EQ(answer.SetTranslator(c.m_answerType), RC_SUCCESS);
            own = answer.GetTranslator();
        }
        EXPECT_EQ(answer.TakeTranslator(request, c.m_answerType), c.m_taken);
        CResponse frame(9028);
        CRequestInfo info;
        info.SetContentType(c.m_answerType);
        frame.SetRequestInfo(info);
        const unsigned int created = TestApplication().m_ui4Created;
        EXPECT_EQ(answer.Pack(frame), RC_SUCCESS);
        const bool taken = c.m_taken == RC_SUCCESS;
        EXPECT_EQ(TestApplication().m_ui4Created, created + (taken || c.m_ownFirst ? 0u : 1u));
        EXPECT_EQ(answer.GetTranslator() == read, taken);
        if (own != nullptr)
        {
            EXPECT_EQ(answer.GetTranslator(), own);
        }
        if (!taken)
        {
            EXPECT_EQ(request.GetTranslator(), read);
        }
    }
}
// Names read directly are held without a PString up to a length; each read
// replaces the last one whatever the lengths, and every getter and a packed
// copy see the same text.
TEST(CWQDirectFields, NamesOfEveryLengthReplaceTheLastRead)
{
    const std::string lengths[] = {"", "a", std::string(62, 'b'), std::string(63, 'c'), std::string(64, 'd'),
                                   std::string(300, 'e'), std::string(63, 'f') + std::string(1, '\0') + "g"};
    const auto body = [](const std::string& user, const std::string& element) {
        std::vector<eKind> rows = Rows(false);
        IntegrationBody made;
        made.Bytes(Bytes(user.begin(), user.end())).Bytes(Bytes(element.begin(), element.end()));
        for (unsigned int i = 2; i < rows.size(); ++i)
        {
            made.Bytes(Value(rows[i], i, 0));
        }
        return made.Get();
    };
    const auto upToZero = [](const std::string& text) { return std::string(text.c_str()); };
    for (const std::string& first : lengths)
    {
        for (const std::string& second : lengths)
        {
            SCOPED_TRACE(std::to_string(first.size()) + " then " + std::to_string(second.size()));
            CWQProtectReq request;
            CError error;
            ASSERT_EQ(request.Unpack(Frame(9027, body(first, second)), error), RC_SUCCESS);
            EXPECT_EQ(std::string(request.GetUserNameText()), upToZero(first));
            ASSERT_EQ(request.Unpack(Frame(9027, body(second, first)), error), RC_SUCCESS);
            EXPECT_EQ(std::string(request.GetUserNameText()), upToZero(second));
            EXPECT_EQ(std::string(request.GetDataElementNameText()), upToZero(first));
            EXPECT_EQ(std::string(request.GetUserName().c_str()), upToZero(second));
            EXPECT_EQ(std::string(request.GetDataElementName().c_str()), upToZero(first));

            CWQProtectReq lists;
            ASSERT_EQ(UnpackByLists(lists, Frame(9027, body(second, first)), error), RC_SUCCESS);
            EXPECT_EQ(Describe(request), Describe(lists));

            // Packed again, the names go out as read (after the status field).
            CRequest packed(9027);
            CRequestInfo info;
            info.SetContentType(2);
            packed.SetRequestInfo(info);
            ASSERT_EQ(request.Pack(packed), RC_SUCCESS);
            CWQProtectReq again;
            const Bytes written = BufferBytes(packed.GetContent());
            ASSERT_GT(written.size(), 8u);
            ASSERT_EQ(again.Unpack(Frame(9027, Bytes(written.begin() + 8, written.end())), error), RC_SUCCESS);
            EXPECT_EQ(Describe(again), Describe(request));

            // A name set afterwards replaces the one read.
            request.SetUserName("zed");
            EXPECT_STREQ(request.GetUserNameText(), "zed");
            EXPECT_STREQ(request.GetUserName().c_str(), "zed");
        }
    }
}
} // namespace
