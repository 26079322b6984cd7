/*
 * Checks how the WQ protect and unprotect messages turn into integration bodies and back. A
 * request test builds a body from a Fields value, wraps it in a frame, unpacks it and compares the
 * getters with the same Fields; some tests then pack the message again and compare bytes. Response
 * tests go the other way, filling a message through its setters and comparing the packed content
 * with bytes written out by hand. On the wire a field is a four-byte big-endian length followed by
 * its bytes. Some tests replace the shared test application's translator factory and must reset it
 * before the locals it refers to go away.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../recordingtranslator.h"
#include "cintegrationtranslator.h"
#include "creturncode.h"
#include "cwqprotectreq.h"
#include "cwqprotectrsp.h"
#include "cwqunprotectreq.h"
#include "cwqunprotectrsp.h"
#include "integrationbody.h"
#include "messagetestapplication.h"

namespace
{
using Bytes = std::vector<unsigned char>;

CRequestInfo ContentType(unsigned int type)
{
    CRequestInfo info;
    info.SetContentType(type);
    return info;
}

// A frame as the integration listener hands it on: content type 2.
CRequest Frame(unsigned int id, const IntegrationBody& body)
{
    // The return value is dropped; the call is made for its effect, ahead of building the frame.
    TestApplication();
    CRequest frame(id);
    frame.SetRequestInfo(ContentType(2));
    frame.SetContent(body.Buffer());
    return frame;
}

// The fourteen fields of a protect request in body order.
struct Fields
{
    std::string user = "alice";
    std::string dataElement = "CC_NUMBER";
    Bytes oldIv = {0x01};
    Bytes iv = {0x02, 0x03};
    Bytes oldTweak = {0x04};
    Bytes tweak = {0x05};
    Bytes encoding = {0xAB};
    std::uint32_t firstCall = 1;
    std::uint32_t function = 2;
    std::uint32_t dataType = 3;
    Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
    std::uint32_t isNull = 0;
    std::uint32_t sc = 7;
    std::uint32_t vendor = 8;

    // The first n fields.
    IntegrationBody Body(unsigned int n = 14) const
    {
        IntegrationBody body;
        // The position in this array is the position on the wire. The lambdas refer to the local
        // body, so they may run only inside this function.
        const std::function<void()> writers[] = {
            [&] { body.Text(user); },      [&] { body.Text(dataElement); }, [&] { body.Bytes(oldIv); },
            [&] { body.Bytes(iv); },       [&] { body.Bytes(oldTweak); },   [&] { body.Bytes(tweak); },
            [&] { body.Bytes(encoding); }, [&] { body.Int(firstCall); },    [&] { body.Int(function); },
            [&] { body.Int(dataType); },   [&] { body.Bytes(data); },       [&] { body.Int(isNull); },
            [&] { body.Int(sc); },         [&] { body.Int(vendor); },
        };
        for (unsigned int i = 0; i < n; ++i)
        {
            writers[i]();
        }
        return body;
    }
};

// Reads one byte field through a member pointer. The getter's return code is dropped on purpose: a
// value that is empty answers RC_FAILED but still empties the buffer, and here that has to compare
// equal to an empty Bytes.
Bytes Get(const CWQRequest& request, int (CWQRequest::*getter)(CByteBuffer&) const)
{
    CByteBuffer out;
    (request.*getter)(out);
    return BufferBytes(out);
}

// Compares a decoded request with the fields its body was written from. present is the number of
// fields that were in that body; the last two are optional, so when they were left out the members
// are expected to be 0. That holds only if the request had 0 there before decoding.
void ExpectRequest(const CWQRequest& request, const Fields& f, unsigned int present)
{
    EXPECT_STREQ(request.GetUserName().c_str(), f.user.c_str());
    EXPECT_STREQ(request.GetDataElementName().c_str(), f.dataElement.c_str());
    EXPECT_EQ(Get(request, &CWQRequest::GetOldExternalIV), f.oldIv);
    EXPECT_EQ(Get(request, &CWQRequest::GetExternalIV), f.iv);
    EXPECT_EQ(Get(request, &CWQRequest::GetOldExternalTweak), f.oldTweak);
    EXPECT_EQ(Get(request, &CWQRequest::GetExternalTweak), f.tweak);
    EXPECT_EQ(Get(request, &CWQRequest::GetPlainTextEncoding), f.encoding);
    EXPECT_EQ(request.GetFirstCall(), static_cast<int>(f.firstCall));
    EXPECT_EQ(request.GetFunctionType(), static_cast<int>(f.function));
    EXPECT_EQ(request.GetDataType(), static_cast<int>(f.dataType));
    EXPECT_EQ(Get(request, &CWQRequest::GetData), f.data);
    EXPECT_EQ(request.GetNullIndicator(), static_cast<int>(f.isNull));
    // The security coordinate is the thirteenth field and the vendor the fourteenth, hence present
    // > 12 and present > 13.
    EXPECT_EQ(request.GetSecurityCordinateID(), present > 12 ? static_cast<int>(f.sc) : 0);
    EXPECT_EQ(request.GetVendor(), present > 13 ? static_cast<int>(f.vendor) : 0);
}

// Any id other than 9027 gives the unprotect request, so callers should pass just 9027 or 9029.
std::unique_ptr<CWQRequest> MakeRequest(unsigned int id)
{
    if (id == 9027)
    {
        return std::make_unique<CWQProtectReq>();
    }
    return std::make_unique<CWQUnProtectReq>();
}

// One body and the outcome of unpacking it. The body is the first present fields followed by the
// raw suffix, which lets a case add a malformed field at a chosen position. missing stays null
// where decoding succeeds and also for parse errors, whose error details are not compared.
struct DecodeCase
{
    const char* name;
    Fields fields;
    unsigned int present;   // fields in the body
    IntegrationBody suffix; // raw bytes after them
    int result;
    const char* missing; // the element named by the error, if any
};

// The table is shared by the test that decodes into a fresh request and the one that decodes into
// a used request. A case may succeed with 12, 13 or 14 fields; with fewer, the first required
// element not found is the one the error names. A zero length is accepted between other fields,
// but as the very last field it counts as the end of the body: eleven fields plus Word(0) reports
// isnull as not found.
std::vector<DecodeCase> DecodeCases()
{
    Fields all;
    Fields minusOne;
    // Both values have the top bit set, so they check that four bytes on the wire become a
    // negative int: FF FF FF FF reads as -1.
    minusOne.function = 0xFFFFFFFF;
    minusOne.firstCall = 0x80000000;
    Fields empties;
    empties.user = "";
    empties.oldIv = {};
    empties.data = {};
    Fields cut;
    // The explicit length 5 keeps the zero byte and what follows it; without it the string would
    // stop at "ab" and the case would test nothing special.
    cut.user = std::string("ab\0cd", 5);
    return {
        {"whole body", all, 14, {}, RC_SUCCESS, nullptr},
        {"ends after isnull", all, 12, {}, RC_SUCCESS, nullptr},
        {"ends after the security coordinate", all, 13, {}, RC_SUCCESS, nullptr},
        {"FF FF FF FF is -1", minusOne, 14, {}, RC_SUCCESS, nullptr},
        {"zero-length fields in the middle", empties, 14, {}, RC_SUCCESS, nullptr},
        {"text cut at a zero byte", cut, 14, {}, RC_SUCCESS, nullptr},
        {"ends after encryptdata", all, 11, {}, RC_NOT_FOUND, "isnull"},
        {"ends after datatype", all, 10, {}, RC_NOT_FOUND, "encryptdata"},
        {"ends after the user", all, 1, {}, RC_NOT_FOUND, "dataelement"},
        {"empty body", all, 0, {}, RC_NOT_FOUND, "member"},
        {"a zero-length last field is the end", all, 11, IntegrationBody().Word(0), RC_NOT_FOUND, "isnull"},
        {"length FF FF FF FF", all, 3, IntegrationBody().Word(0xFFFFFFFF).Raw({1, 2, 3, 4, 5}),
         RC_PARSE_ERROR, nullptr},
        {"integer of 3 bytes", all, 8, IntegrationBody().Word(3).Raw({0, 0, 1}).Int(1), RC_PARSE_ERROR,
         nullptr},
    };
}

TEST(CWQProtectReq, DecodesIntegrationBodies)
{
    for (unsigned int id : {9027u, 9029u})
    {
        for (const DecodeCase& c : DecodeCases())
        {
            SCOPED_TRACE(std::string(c.name) + " as " + std::to_string(id));
            IntegrationBody body = c.fields.Body(c.present);
            // The suffix goes in raw, with no length of its own, so that its own Word calls supply
            // the length prefixes.
            body.Raw(c.suffix.Get());
            std::unique_ptr<CWQRequest> request = MakeRequest(id);
            // The frame's id does not matter: a request reads by its own table.
            CError error;
            ASSERT_EQ(request->Unpack(Frame(1, body), error), c.result);
            if (c.result == RC_SUCCESS)
            {
                Fields expected = c.fields;
                // The body carries all five bytes of "ab", zero, "cd", while the decoded name ends
                // at the zero byte. Going through c_str() cuts the expectation to "ab" in the same
                // way and leaves other names unchanged.
                expected.user = std::string(c.fields.user.c_str());
                ExpectRequest(*request, expected, c.present);
                EXPECT_EQ(request->GetHeader().GetMessageId(), 1u);
                continue;
            }
            // A request that fails to decode keeps the id it was constructed with, whereas a
            // successful one has taken over the frame's id, 1.
            EXPECT_EQ(request->GetHeader().GetMessageId(), id);
            if (c.missing)
            {
                EXPECT_EQ(error.GetErrorCode(), CError::eAttribute);
                PString text;
                error.GetMessage(text);
                // The message text stays empty; the element's name travels as the single
                // parameter.
                EXPECT_STREQ(text.c_str(), "");
                const std::deque<PString> parameters = error.GetParameterList();
                ASSERT_EQ(parameters.size(), 1u);
                EXPECT_STREQ(parameters[0].c_str(), c.missing);
            }
        }
    }
}

// A request decoded again holds what the second body says, also where its
// texts are empty or shorter than the first's.
TEST(CWQProtectReq, ADecodedRequestDecodedAgainHoldsTheSecondBody)
{
    // Most of these values are longer than those of the second body, so bytes left over from the
    // first decoding would show. With a 300-byte tweak first and a one-byte tweak second, a buffer
    // that was overwritten but not shortened would fail the comparison.
    Fields first;
    first.user = "a much longer user name than the second";
    first.dataElement = "FIRST_ELEMENT";
    first.oldIv = Bytes(40, 0x11);
    first.iv = {0x00, 0x01};
    first.oldTweak = {0x22};
    first.tweak = Bytes(300, 0x33);
    first.encoding = {0x44, 0x00};
    first.data = Bytes(100, 0x55);
    first.firstCall = 9;
    first.function = 9;
    first.dataType = 9;
    first.isNull = 1;
    // Absent optional elements keep what the member held.
    first.sc = 0;
    first.vendor = 0;
    for (const DecodeCase& c : DecodeCases())
    {
        if (c.result != RC_SUCCESS)
        {
            continue;
        }
        SCOPED_TRACE(c.name);
        CWQProtectReq request;
        CError error;
        ASSERT_EQ(request.Unpack(Frame(9027, first.Body()), error), RC_SUCCESS);
        IntegrationBody body = c.fields.Body(c.present);
        body.Raw(c.suffix.Get());
        ASSERT_EQ(request.Unpack(Frame(9027, body), error), RC_SUCCESS);
        Fields expected = c.fields;
        expected.user = std::string(c.fields.user.c_str());
        ExpectRequest(request, expected, c.present);
    }
}

TEST(CWQProtectReq, DecodesElementsWithoutTheirAttribute)
{
    // Through a translator whose elements may lack attributes, as a text
    // body can: a required one reads as empty or 0, an optional one keeps
    // the member as it was.
    CRecordingTranslator* translator = nullptr;
    // The factory hands the new translator to the message and also stores its address in the
    // local, so the test can fill it afterwards. It captures that local by reference and must
    // therefore be reset before the test returns.
    TestApplication().m_textTranslator = [&translator] { return translator = new CRecordingTranslator(); };
    CWQProtectReq request;
    request.SetUserName("before");
    request.SetFirstCall(5);
    request.SetVendor(6);
    request.SetSecurityCordinateID(7);
    // Asking for the translator makes the request obtain it from the factory. This has to come
    // before the reset below and before translator is dereferenced, which is null until then.
    ASSERT_NE(request.GetTranslator(), nullptr);
    TestApplication().ResetTextTranslator();
    // The vendor element is left out of the list, while the security coordinate is present without
    // its attribute. The test thus covers both ways an optional value can be lacking, and in both
    // the member keeps what was set above: 6 and 7.
    for (const char* element : {"member", "dataelement", "oldexternaliv", "newexternaliv", "oldexternaltweak",
                                "newexternaltweak", "plaintextencoding", "targetuserfirstcall", "function",
                                "datatype", "encryptdata", "isnull", "securitycoordinate"})
    {
        translator->m_elements[element] = CMessageAttributeList(PString(element));
    }
    CError error;
    // The buffer is empty because the values come from the elements placed in the recording
    // translator.
    ASSERT_EQ(request.Unpack(CByteBuffer(), error), RC_SUCCESS);
    EXPECT_STREQ(request.GetUserName().c_str(), "");
    EXPECT_EQ(request.GetFirstCall(), 0);
    EXPECT_EQ(request.GetSecurityCordinateID(), 7);
    EXPECT_EQ(request.GetVendor(), 6);

    // Any other failure of an optional element fails the request.
    translator->m_decodeFailures["databaseorapplicationvendor"] = RC_PARSE_ERROR;
    EXPECT_EQ(request.Unpack(CByteBuffer(), error), RC_PARSE_ERROR);
    EXPECT_EQ(error.GetErrorCode(), CError::eAttribute);
    ASSERT_EQ(error.GetParameterList().size(), 1u);
    EXPECT_STREQ(error.GetParameterList()[0].c_str(), "databaseorapplicationvendor");
}

TEST(CWQProtectReq, EncodingWritesWhatDecodingRead)
{
    Fields f;
    f.function = 0xFFFFFFFF;
    CWQProtectReq request;
    CError error;
    ASSERT_EQ(request.Unpack(Frame(9027, f.Body()), error), RC_SUCCESS);

    // Written under a response id the same lists come out with a status
    // field ahead; past it the bytes are the request body.
    CResponse response(9027);
    response.SetRequestInfo(ContentType(2));
    ASSERT_EQ(request.Pack(response), RC_SUCCESS);
    const Bytes written = BufferBytes(response.GetContent());
    const Bytes expected = f.Body().Get();
    // The extra eight bytes are the status field: four of length and four of value.
    ASSERT_EQ(written.size(), expected.size() + 8);
    EXPECT_EQ(Bytes(written.begin() + 8, written.end()), expected);
}

TEST(CWQProtectReq, ByteSettersAndGetters)
{
    CWQUnProtectReq request;
    const unsigned char bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(request.SetData(CByteBuffer(bytes, 2)), RC_SUCCESS);
    // An empty buffer is refused and the earlier bytes stay, as the read below confirms.
    EXPECT_EQ(request.SetData(CByteBuffer()), RC_INVALID_PARAMETER);
    CByteBuffer out;
    EXPECT_EQ(request.GetData(out), RC_SUCCESS);
    EXPECT_EQ(BufferBytes(out), Bytes({0x0A, 0xFF}));
    // Never set: an empty text empties the caller's buffer.
    CByteBuffer iv(bytes, 2);
    EXPECT_EQ(request.GetExternalIV(iv), RC_FAILED);
    EXPECT_EQ(iv.GetCount(), 0u);
    EXPECT_EQ(request.GetHeader().GetMessageId(), 9029u);
}

// The bytes a request reads from an integration body are those that the
// body's hexadecimal text stands for, with the same results, into an empty
// and a used buffer, and its body written again is the body read.
TEST(CWQProtectReq, BinaryValuesReadAsTheirTextWouldBe)
{
    Bytes everyByte(256);
    // The counter is wider than a byte because an unsigned char could never reach 256 and the loop
    // would not end.
    for (unsigned int i = 0; i < everyByte.size(); ++i)
    {
        everyByte[i] = static_cast<unsigned char>(i);
    }
    const struct
    {
        const char* name;
        Bytes value;
    } cases[] = {
        {"empty", {}},
        {"one zero byte", {0x00}},
        {"zeros inside", {0x41, 0x00, 0x00, 0x42}},
        {"every byte", everyByte},
        {"the largest answer", Bytes(16906, 0x00)},
        {"longer than any answer", Bytes(70000, 0xC3)},
    };
    using Getter = int (CWQRequest::*)(CByteBuffer&) const;
    const struct
    {
        const char* element;
        Getter getter;
    } values[] = {
        {"oldexternaliv", &CWQRequest::GetOldExternalIV},
        {"newexternaliv", &CWQRequest::GetExternalIV},
        {"oldexternaltweak", &CWQRequest::GetOldExternalTweak},
        {"newexternaltweak", &CWQRequest::GetExternalTweak},
        {"plaintextencoding", &CWQRequest::GetPlainTextEncoding},
        {"encryptdata", &CWQRequest::GetData},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fields f;
        // The same value goes into six fields, so one frame exercises every getter in the table
        // above.
        f.oldIv = f.iv = f.oldTweak = f.tweak = f.encoding = f.data = c.value;
        const CRequest frame = Frame(9027, f.Body());
        CWQProtectReq request;
        CError error;
        ASSERT_EQ(request.Unpack(frame, error), RC_SUCCESS);
        // A second, independent reading of the same frame. It yields the attribute as hexadecimal
        // text, which serves as the reference for the bytes the request returns.
        CIntegrationTranslator text;
        ASSERT_EQ(text.LoadData(frame), RC_SUCCESS);
        for (const auto& v : values)
        {
            SCOPED_TRACE(v.element);
            PString hex;
            bool found = false;
            ASSERT_EQ(text.DecodeAttribute(v.element, "data", hex, found), RC_SUCCESS);
            ASSERT_TRUE(found);
            const unsigned char used[] = {0x77, 0x66, 0x55};
            // The used buffer holds three bytes that would remain visible if a getter appended or
            // failed to shorten, for instance when the value read is empty or a single byte.
            for (const CByteBuffer& start : {CByteBuffer(0u), CByteBuffer(used, 3)})
            {
                CByteBuffer fromText(start);
                CByteBuffer read(start);
                // The two return codes are compared with each other and not with RC_SUCCESS, since
                // reading an empty value need not count as success.
                EXPECT_EQ((request.*v.getter)(read), fromText.ToByte(hex));
                EXPECT_EQ(BufferBytes(read), BufferBytes(fromText));
                // Comparing with the original value as well keeps the two readings from agreeing
                // on the same wrong bytes.
                EXPECT_EQ(BufferBytes(read), c.value);
            }
        }
        CResponse response(9027);
        response.SetRequestInfo(ContentType(2));
        ASSERT_EQ(request.Pack(response), RC_SUCCESS);
        const Bytes written = BufferBytes(response.GetContent());
        const Bytes expected = f.Body().Get();
        ASSERT_EQ(written.size(), expected.size() + 8);
        EXPECT_EQ(Bytes(written.begin() + 8, written.end()), expected);
    }
}

// The info text, null indicator and no-access operation are deliberately left unset, so the golden
// bytes also fix what their defaults look like on the wire.
CWQProtectRsp GoldenResponse()
{
    CWQProtectRsp response;
    response.SetCodeType(1);
    response.SetReturnCode(3);
    const unsigned char data[] = {0x01, 0x02};
    response.SetData(CByteBuffer(data, 2));
    return response;
}

// Packs a message into a frame of content type 2 and returns the content bytes. The checks are
// EXPECT and not ASSERT because a Google Test ASSERT returns without a value and cannot be used in
// a function that returns one. Packing must also leave the frame's response id as it was.
Bytes PackForListener(CBaseMessage& message, unsigned int responseId)
{
    TestApplication();
    CResponse frame(responseId);
    frame.SetRequestInfo(ContentType(2));
    EXPECT_EQ(message.Pack(frame), RC_SUCCESS);
    EXPECT_EQ(frame.GetHeader().GetMessageId(), responseId);
    return BufferBytes(frame.GetContent());
}

TEST(CWQProtectRsp, PacksTheGoldenBody)
{
    CWQProtectRsp response = GoldenResponse();
    // In order: status 1, code type 1, return code 3, an info text of length 0, data of length 2
    // holding 1 and 2, then the null indicator and the no-access operation, both 0. An integer
    // takes eight bytes, so 00 00 00 04 00 00 00 03 is the return code.
    const Bytes golden = {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 3, 0,
                          0, 0, 0, 0, 0, 0, 2, 1, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(PackForListener(response, 9028), golden);
}

TEST(CWQProtectRsp, AfterSetErrorPacksTheErrorBody)
{
    CWQProtectRsp response = GoldenResponse();
    CError error;
    error.SetMessage(CError::eService, PString("Encrypt operation failed: no access"));
    error.SetReturnCode(-6);
    error.AddParameter(PString("never sent"));
    response.SetError(error);
    // After SetError the body shrinks to three fields: status 0, the return code and the message.
    // The code type and data set earlier are not sent, and neither is the error's parameter. The
    // code -6 travels as FF FF FF FA and is also worked into the text's ending.
    EXPECT_EQ(PackForListener(response, 9028),
              IntegrationBody()
                  .Int(0)
                  .Int(0xFFFFFFFA)
                  .Text("Encrypt operation failed: no access [ Access denied(-6)]")
                  .Get());
}

// Data set as bytes is kept as bytes; it reads, writes and records as the
// hexadecimal text of those bytes did.
TEST(CWQProtectRsp, DataSetAsBytesAnswersAsItsText)
{
    // The samples contain zero bytes and bytes below 0x10, which need their leading zero digit in
    // text: 0A 0B 00 must become "0A0B00".
    const Bytes values[] = {{0x00}, {0x0A, 0x0B, 0x00}, Bytes(300, 0xFF)};
    for (const Bytes& value : values)
    {
        SCOPED_TRACE(value.size());
        const CByteBuffer bytes(value.data(), static_cast<unsigned int>(value.size()));
        PString hex;
        ASSERT_EQ(bytes.ToHex(hex), RC_SUCCESS);
        CWQProtectRsp asBytes = GoldenResponse();
        // Both responses start with the golden data already set as bytes, so the text setter has
        // to displace older bytes here too.
        CWQProtectRsp asText = GoldenResponse();
        ASSERT_EQ(asBytes.SetData(bytes), RC_SUCCESS);
        asText.SetHexData(hex);
        EXPECT_STREQ(asBytes.GetHexData().c_str(), hex.c_str());
        CByteBuffer fromBytes;
        CByteBuffer fromText;
        EXPECT_EQ(asBytes.GetData(fromBytes), asText.GetData(fromText));
        EXPECT_EQ(BufferBytes(fromBytes), value);
        EXPECT_EQ(BufferBytes(fromText), value);
        // An empty buffer keeps the data; a copy keeps it too.
        EXPECT_EQ(asBytes.SetData(CByteBuffer()), RC_INVALID_PARAMETER);
        const CWQProtectRsp copy = asBytes;
        EXPECT_STREQ(copy.GetHexData().c_str(), hex.c_str());
        EXPECT_EQ(PackForListener(asBytes, 9028), PackForListener(asText, 9028));

        // Pass 0 sets the data as bytes and pass 1 as text; the recorded translator calls must
        // then be identical.
        std::vector<std::string> logs[2];
        for (int i = 0; i < 2; ++i)
        {
            CRecordingTranslator* translator = nullptr;
            // The factory is installed before the response is created and refers to a local of
            // this pass, so it is reset before the pass ends.
            TestApplication().m_textTranslator = [&translator] { return translator = new CRecordingTranslator(); };
            CWQProtectRsp response = GoldenResponse();
            if (i == 0)
            {
                response.SetData(bytes);
            }
            else
            {
                response.SetHexData(hex);
            }
            CByteBuffer out;
            response.Pack(out);
            TestApplication().ResetTextTranslator();
            ASSERT_NE(translator, nullptr);
            // The log is copied out while the response that used the translator is still alive.
            logs[i] = translator->m_log;
        }
        EXPECT_EQ(logs[0], logs[1]);
        // Two empty logs would also be equal, so this makes sure that something was recorded.
        EXPECT_FALSE(logs[0].empty());
    }
    // Text set after bytes replaces them.
    CWQProtectRsp response = GoldenResponse();
    // Three digits do not make whole bytes, so reading them as data fails while the text itself is
    // still returned unchanged. A success here would mean the golden bytes had survived.
    response.SetHexData(PString("ABC"));
    CByteBuffer out;
    EXPECT_EQ(response.GetData(out), RC_FAILED);
    EXPECT_STREQ(response.GetHexData().c_str(), "ABC");
}

TEST(CWQProtectRsp, ValuesAndDefaults)
{
    CWQUnProtectRsp response;
    response.SetInfoText(PString("warn"));
    response.SetNullIndicator(1);
    response.SetNoAccessOperation(2);
    response.SetCodeType(1);
    // The largest unsigned value checks that all 32 bits reach the wire, as FF FF FF FF.
    response.SetReturnCode(4294967295u);
    // Data never set travels as an empty field.
    EXPECT_EQ(PackForListener(response, 9030),
              IntegrationBody().Int(1).Int(1).Int(0xFFFFFFFF).Text("warn").Word(0).Int(1).Int(2).Get());

    CWQProtectRsp other;
    other.SetHexData(PString("0A0B"));
    const unsigned char none = 0;
    // The pointer is valid but the count is 0, which is refused just like a default buffer.
    EXPECT_EQ(other.SetData(CByteBuffer(&none, 0)), RC_INVALID_PARAMETER);
    EXPECT_STREQ(other.GetHexData().c_str(), "0A0B");
    CByteBuffer out;
    EXPECT_EQ(other.GetData(out), RC_SUCCESS);
    EXPECT_EQ(BufferBytes(out), Bytes({0x0A, 0x0B}));
    other.SetHexData(PString("ABC"));
    EXPECT_EQ(other.GetData(out), RC_FAILED);
    // A failed conversion leaves the caller's buffer as it was, so it still holds the bytes from
    // the successful read. This differs from reading a value never set, which empties the buffer.
    EXPECT_EQ(BufferBytes(out), Bytes({0x0A, 0x0B}));
    CError error;
    // Decoding succeeds although this response was never given a body.
    EXPECT_EQ(other.Decode(error), RC_SUCCESS);
    EXPECT_EQ(other.GetHeader().GetMessageId(), 9028u);
    EXPECT_EQ(response.GetHeader().GetMessageId(), 9030u);
}
} // namespace
