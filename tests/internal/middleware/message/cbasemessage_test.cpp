/*
 * Drives CBaseMessage through packing, unpacking and error handling with a small message whose
 * translator records its calls. The fixture installs a factory in the shared test application, and
 * a message asks it for a translator when it first needs one. Tests then script results in that
 * translator and compare its log, the frame and the error afterwards. A test that scripts results
 * must therefore call GetTranslator first, or the pointer to the recorder is still null.
 */
#include <gtest/gtest.h>

#include "cbasemessage.h"
#include "cunsupportedmsg.h"
#include "integrationbody.h"
#include "messagetestapplication.h"
#include "recordingtranslator.h"

namespace
{
using Log = std::vector<std::string>;

// A message with a body of one element "body"."v".
class CTestMessage : public CBaseMessage
{
public:
    explicit CTestMessage(unsigned int id) : CBaseMessage(id) {}
    int Encode() override
    {
        return GetTranslator()->Encode(
            CMessageAttributeList(PString("body"), CMessageAttribute(PString("v"), PString("1"))));
    }
    int Decode(CError& error) override
    {
        CMessageAttributeList list{PString("body")};
        const int result = GetTranslator()->Decode(list);
        // A failed read is turned into an attribute error that names the element, which is how the
        // unpack tests recognise that the body was looked for.
        if (result != RC_SUCCESS)
        {
            error.SetMessage(CError::eAttribute);
            error.AddParameter(PString("body"));
        }
        return result;
    }
};

// Content types 0 and 1 get a recording translator, 2 the integration one.
class BaseMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory runs once for each translator created and remembers the newest one. The
        // fixture never deletes it, so the pointer is of use only while the message that took it
        // lives.
        TestApplication().m_textTranslator = [this]
        {
            m_pTranslator = new CRecordingTranslator();
            return m_pTranslator;
        };
    }
    // The application outlives the fixture and the installed factory captures this, so it has to
    // be taken out before the fixture is destroyed.
    void TearDown() override { TestApplication().ResetTextTranslator(); }

    static CError ErrorWith(CError::eError errorClass, const char* text, std::vector<const char*> parameters)
    {
        CError error;
        error.SetMessage(errorClass, PString(text));
        for (const char* parameter : parameters)
        {
            error.AddParameter(PString(parameter));
        }
        return error;
    }

    static std::vector<std::string> Parameters(const CError& error)
    {
        std::vector<std::string> out;
        for (const PString& parameter : error.GetParameterList())
        {
            out.push_back(parameter.c_str());
        }
        return out;
    }

    // Null until a message asks for its translator, and overwritten by the next creation. Tests
    // with several messages save the pointer they need.
    CRecordingTranslator* m_pTranslator = nullptr;
};

// The same message packs two different bodies. Before SetError it writes status 1 and its body
// under its own id 4306; afterwards it writes status 0 and the error element, and asks for the
// result under id 0.
TEST_F(BaseMessageTest, PacksTheBodyOrAfterSetErrorTheErrorElement)
{
    CTestMessage message(4306);
    CByteBuffer out;
    ASSERT_EQ(message.Pack(out), RC_SUCCESS);
    ASSERT_NE(m_pTranslator, nullptr);
    EXPECT_EQ(m_pTranslator->m_log, Log({"EncodeStatus(1)", "Encode(body{v=1})", "GetResult(4306)"}));

    // The message keeps its translator, so without clearing, the log of the second pack would
    // still begin with the calls of the first.
    m_pTranslator->m_log.clear();
    CError error = ErrorWith(CError::eAttribute, "", {"version", "platform"});
    EXPECT_EQ(message.SetError(error), RC_SUCCESS);
    EXPECT_EQ(message.GetStatus(), eMessageStatusError);
    ASSERT_EQ(message.Pack(out), RC_SUCCESS);
    EXPECT_EQ(m_pTranslator->m_log,
              Log({"EncodeStatus(0)", "EncodeTop(error{id=600,description=,retcode=0})",
                   "EncodeSequence(error,parameter{parameter=version},parameter{parameter=platform})",
                   "GetResult(0)"}));
}

// With no parameters there is no EncodeSequence call at all. The return code travels unsigned, so
// -8 becomes 4294967296 - 8 = 4294967288, while the description carries it in readable form.
// EncodeError is called directly here, so no EncodeStatus is logged.
TEST_F(BaseMessageTest, AnErrorWithoutParametersHasNoParameterList)
{
    CTestMessage message(1);
    CError error = ErrorWith(CError::eService, "Encrypt operation failed: x", {});
    error.SetReturnCode(-8);
    ASSERT_EQ(message.EncodeError(error), RC_SUCCESS);
    EXPECT_EQ(m_pTranslator->m_log, Log({"EncodeTop(error{id=400,description=Encrypt operation failed: x [ "
                                         "Not found!(-8)],retcode=4294967288})"}));
}

// The body's result is returned as it is, and the log ends before GetResult, so a half-encoded
// body is not fetched.
TEST_F(BaseMessageTest, FailuresOfTheBodyPassThrough)
{
    CTestMessage message(1);
    // Called for its effect: it creates the translator whose result is scripted next.
    message.GetTranslator();
    m_pTranslator->m_i4EncodeResult = RC_BUFFER_TOO_SMALL;
    CByteBuffer out;
    EXPECT_EQ(message.Pack(out), RC_BUFFER_TOO_SMALL);
    EXPECT_EQ(m_pTranslator->m_log, Log({"EncodeStatus(1)", "Encode(body{v=1})"}));
}

// Each case scripts an error element and decodes it into an error that already holds class, text
// and return code, so both the values taken and the values left alone can be seen.
TEST_F(BaseMessageTest, DecodesTheErrorElement)
{
    struct Case
    {
        const char* name;
        std::vector<CMessageAttribute> attributes;
        bool withParameters;
        int result;
        int errorClass;
        const char* description;
        int returnCode;
        std::vector<std::string> parameters;
    };
    // With a retcode in the element the caller's 5 stays and the text is taken as it came. Without
    // one the code becomes 0 and the text gains the suffix for it. Without an id the error is left
    // as it was, and the parameter list is not taken although it is there.
    const Case cases[] = {
        {"whole error",
         {{PString("id"), PString("600")},
          {PString("description"), PString("d [ Not found!(-8)]")},
          {PString("retcode"), PString("4294967288")}},
         true,
         RC_SUCCESS,
         600,
         "d [ Not found!(-8)]",
         5,
         {"version", "platform"}},
        {"retcode absent",
         {{PString("id"), PString("400")}},
         false,
         RC_SUCCESS,
         400,
         " [ Failed!(0)]",
         0,
         {}},
        {"id absent", {{PString("description"), PString("d")}}, true, RC_NOT_FOUND, 1200, "old", 5, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestMessage message(1);
        message.GetTranslator();
        CMessageAttributeList element{PString("error")};
        for (const CMessageAttribute& attribute : c.attributes)
        {
            element.Add(attribute);
        }
        m_pTranslator->m_elements["error"] = element;
        if (c.withParameters)
        {
            // Members 0 and 2 carry a name, member 1 is empty and member 3 has another attribute.
            // Expecting just "version" and "platform" shows that members without a "parameter"
            // attribute are passed over and the order is kept.
            std::deque<CMessageAttributeList> members(4, CMessageAttributeList(PString("parameter")));
            members[0].Add(CMessageAttribute(PString("parameter"), PString("version")));
            members[2].Add(CMessageAttribute(PString("parameter"), PString("platform")));
            members[3].Add(CMessageAttribute(PString("other"), PString("skipped")));
            m_pTranslator->m_sequences["parameterlist"] = members;
        }

        CError error;
        error.SetMessage(CError::eFreeText, PString("old"));
        error.SetReturnCode(5);
        EXPECT_EQ(message.DecodeError(error), c.result);
        EXPECT_EQ(error.GetErrorCode(), c.errorClass);
        EXPECT_EQ(error.GetReturnCode(), c.returnCode);
        PString description;
        error.GetMessage(description);
        EXPECT_STREQ(description.c_str(), c.description);
        EXPECT_EQ(Parameters(error), c.parameters);
    }
}

// The id is read before the parameter list, so the caller gets the failure and still finds class
// 200 in the error.
TEST_F(BaseMessageTest, AFailedParameterListReadIsReturned)
{
    CTestMessage message(1);
    message.GetTranslator();
    m_pTranslator->m_elements["error"] =
        CMessageAttributeList(PString("error"), CMessageAttribute(PString("id"), 200u));
    m_pTranslator->m_i4SequenceResult = RC_PARSE_ERROR;
    CError error;
    EXPECT_EQ(message.DecodeError(error), RC_PARSE_ERROR);
    EXPECT_EQ(error.GetErrorCode(), 200);
}

// Status 0 sends Unpack to the error element instead of the body. Reading it counts as success, so
// a caller has to look at GetStatus to tell an error answer from a normal one.
TEST_F(BaseMessageTest, UnpacksAnErrorAnswerWithStatusZero)
{
    CTestMessage message(4307);
    message.GetTranslator();
    m_pTranslator->m_i4Status = 0;
    m_pTranslator->m_elements["error"] =
        CMessageAttributeList(PString("error"), CMessageAttribute(PString("id"), 850u));
    CError error;
    EXPECT_EQ(message.Unpack(CByteBuffer(), error), RC_SUCCESS);
    EXPECT_EQ(message.GetStatus(), eMessageStatusError);
    EXPECT_EQ(error.GetErrorCode(), 850);
}

// The data is loaded under the message's own id 9052, not the frame's 7777. The frame's header is
// taken over after the body was read, so a failed unpack leaves the message's id unchanged.
TEST_F(BaseMessageTest, UnpacksUnderItsOwnHeaderAndTakesTheFrameHeaderOnSuccess)
{
    CTestMessage message(9052);
    CRequest frame(7777);
    CError error;

    EXPECT_EQ(message.Unpack(frame, error), RC_NOT_FOUND);
    ASSERT_NE(m_pTranslator, nullptr);
    EXPECT_EQ(m_pTranslator->m_log, Log({"LoadData(9052)"}));
    EXPECT_EQ(message.GetHeader().GetMessageId(), 9052u);
    EXPECT_EQ(Parameters(error), std::vector<std::string>({"body"}));

    m_pTranslator->m_elements["body"] = CMessageAttributeList(PString("body"));
    EXPECT_EQ(message.Unpack(frame, error), RC_SUCCESS);
    EXPECT_EQ(message.GetHeader().GetMessageId(), 7777u);
}

// The caller's error receives the translator's text, which would otherwise stay hidden inside the
// message.
TEST_F(BaseMessageTest, AFailedLoadHandsOnTheTranslatorsError)
{
    CTestMessage message(1);
    message.GetTranslator();
    m_pTranslator->m_i4LoadResult = RC_PARSE_ERROR;
    m_pTranslator->SetErrorInfo(PString("XML Error: bad"));
    CError error;
    EXPECT_EQ(message.Unpack(CByteBuffer(), error), RC_PARSE_ERROR);
    PString text;
    error.GetMessage(text);
    EXPECT_STREQ(text.c_str(), "XML Error: bad");
}

// Once a translator exists, another content type is refused, and a response frame that asks for
// type 2 is still packed with the first translator. The result is requested under the response's
// id 9028, not the message's 9027.
TEST_F(BaseMessageTest, TheFirstTranslatorStaysForTheMessagesLife)
{
    CTestMessage message(9027);
    CByteBuffer out;
    ASSERT_EQ(message.Pack(out), RC_SUCCESS);
    CRecordingTranslator* first = m_pTranslator;

    CResponse response(9028);
    CRequestInfo info;
    info.SetContentType(2);
    response.SetRequestInfo(info);
    EXPECT_EQ(message.SetTranslator(2), RC_FAILED);
    ASSERT_EQ(message.Pack(response), RC_SUCCESS);
    EXPECT_EQ(message.GetTranslator(), first);
    EXPECT_EQ(first->m_log.back(), "GetResult(9028)");
}

// A copy starts without a translator and an assigned message keeps the one it had, while the
// header is copied in assignment. The original is destroyed before either is used, so a shared
// pointer to its translator would dangle here.
TEST_F(BaseMessageTest, CopiesMakeTheirOwnTranslator)
{
    auto original = std::make_unique<CTestMessage>(1);
    CByteBuffer out;
    ASSERT_EQ(original->Pack(out), RC_SUCCESS);
    CTestMessage copy(*original);
    CTestMessage assigned(2);
    assigned.GetTranslator();
    // Saved now because packing the copy below replaces m_pTranslator.
    CRecordingTranslator* own = m_pTranslator;
    assigned = *original;
    original.reset();

    EXPECT_EQ(assigned.GetTranslator(), own);
    EXPECT_EQ(assigned.GetHeader().GetMessageId(), 1u);
    // The count runs on in the shared application, so the difference is checked and not an
    // absolute number.
    const unsigned int created = TestApplication().m_ui4Created;
    ASSERT_EQ(copy.Pack(out), RC_SUCCESS);
    EXPECT_EQ(TestApplication().m_ui4Created, created + 1);
    EXPECT_NE(copy.GetTranslator(), own);
}

// With no translator to be had, each operation returns RC_FAILED before touching the null pointer.
// Content type 3 has no translator either, so a frame that asks for it fails in the same way.
TEST_F(BaseMessageTest, WithoutATranslatorNothingPacksOrUnpacks)
{
    TestApplication().m_textTranslator = nullptr;
    CTestMessage message(1);
    CByteBuffer out;
    CError error;
    EXPECT_EQ(message.GetTranslator(), nullptr);
    EXPECT_EQ(message.Pack(out), RC_FAILED);
    EXPECT_EQ(message.Unpack(out, error), RC_FAILED);
    EXPECT_EQ(message.EncodeError(error), RC_FAILED);
    EXPECT_EQ(message.DecodeError(error), RC_FAILED);

    CRequest frame;
    CRequestInfo info;
    info.SetContentType(3);
    frame.SetRequestInfo(info);
    EXPECT_EQ(message.Pack(frame), RC_FAILED);
    EXPECT_EQ(message.SetTranslator(3), RC_FAILED);
}

// A request frame takes the message's id, so its 1 becomes 4306. The single byte 0x5A is what the
// recording translator hands out as a body.
TEST_F(BaseMessageTest, PackIntoARequestFrameSetsItsContentAndHeader)
{
    CTestMessage message(4306);
    CRequest frame(1);
    ASSERT_EQ(message.Pack(frame), RC_SUCCESS);
    EXPECT_EQ(frame.GetHeader().GetMessageId(), 4306u);
    EXPECT_EQ(BufferBytes(frame.GetContent()), std::vector<unsigned char>({0x5A}));
}

// The answer frame's content may hold an earlier answer (a connection
// keeps the storage): only the new body counts, and a failure leaves none.
TEST_F(BaseMessageTest, PackIntoAResponseReplacesWhatItsContentHeld)
{
    struct stCase
    {
        const char* name;
        std::vector<unsigned char> before;
        int encodeResult;
        std::vector<unsigned char> after;
    };
    const stCase cases[] = {
        {"after a larger answer", std::vector<unsigned char>(300, 0x11), RC_SUCCESS, {0x5A}},
        {"after an empty one", {}, RC_SUCCESS, {0x5A}},
        {"a failure after a larger answer", std::vector<unsigned char>(300, 0x11), RC_BUFFER_TOO_SMALL, {}},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestMessage message(4307);
        message.GetTranslator();
        m_pTranslator->m_i4EncodeResult = c.encodeResult;
        CResponse frame(4307);
        // With no bytes the content is left unset, which covers a frame that never held an answer.
        if (!c.before.empty())
        {
            frame.SetContent(CByteBuffer(c.before.data(), static_cast<unsigned int>(c.before.size())));
        }
        EXPECT_EQ(message.Pack(frame), c.encodeResult);
        EXPECT_EQ(BufferBytes(frame.GetContent()), c.after);
    }
}

// The id is unsigned, so adding one to 4294967295 wraps to 0.
TEST(CUnsupportedMsg, AnswersUnderTheRequestIdPlusOne)
{
    EXPECT_EQ(CUnsupportedMsg(9027).GetHeader().GetMessageId(), 9028u);
    EXPECT_EQ(CUnsupportedMsg(4294967295u).GetHeader().GetMessageId(), 0u);

    // On the integration listener only the error's return code and text travel.
    TestApplication();
    CUnsupportedMsg message(9033);
    CError error;
    error.SetMessage(CError::eService, PString("Unsupported"));
    // The code is written as an unsigned 32-bit integer: 4294967296 - 9 is 0xFFFFFFF7. The leading
    // 0 in the expected body is the error status.
    error.SetReturnCode(-9);
    message.SetError(error);
    CResponse response(9034);
    CRequestInfo info;
    info.SetContentType(2);
    response.SetRequestInfo(info);
    ASSERT_EQ(message.Pack(response), RC_SUCCESS);
    EXPECT_EQ(BufferBytes(response.GetContent()),
              IntegrationBody().Int(0).Int(0xFFFFFFF7).Text("Unsupported [ Not supported!(-9)]").Get());
    EXPECT_EQ(response.GetHeader().GetMessageId(), 9034u);

    // Every parameter takes a list slot of the integration translator
    // although none is written: 19 fit beside the error itself, 20 do not.
    for (unsigned int parameters : {19u, 20u})
    {
        CUnsupportedMsg answer(9033);
        CError many;
        for (unsigned int i = 0; i < parameters; ++i)
        {
            many.AddParameter(PString("p"));
        }
        answer.SetError(many);
        CResponse frame(9034);
        frame.SetRequestInfo(info);
        EXPECT_EQ(answer.Pack(frame), parameters < 20 ? RC_SUCCESS : RC_BUFFER_TOO_SMALL) << parameters;
    }
}

// The qualified calls bypass the recorder's override and run the base form, which reads a
// sequence. No sequence gives RC_NOT_FOUND, one member is taken, and two or none give RC_FAILED.
TEST_F(BaseMessageTest, TheBaseDecodeTakesTheOnlyMemberOfASequence)
{
    CRecordingTranslator translator;
    CMessageAttributeList list{PString("entry")};
    EXPECT_EQ(translator.CMessageTranslator::Decode(list), RC_NOT_FOUND);
    translator.m_sequences["entry"] = {
        CMessageAttributeList(PString("entry"), CMessageAttribute(PString("a"), 1))};
    EXPECT_EQ(translator.CMessageTranslator::Decode(list), RC_SUCCESS);
    EXPECT_EQ(CRecordingTranslator::Describe(list), "entry{a=1}");
    translator.m_sequences["entry"].push_back(CMessageAttributeList(PString("entry")));
    EXPECT_EQ(translator.CMessageTranslator::Decode(list), RC_FAILED);
    translator.m_sequences["entry"].clear();
    EXPECT_EQ(translator.CMessageTranslator::Decode(list), RC_FAILED);
}
} // namespace
