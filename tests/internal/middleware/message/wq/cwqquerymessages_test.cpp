/*
 * Sends the query messages through Pack and Unpack in two body forms: a binary integration body
 * (content type 2) and a text/xml body (content type 0). The helpers frame a body as a request, or
 * pack a message and hand back plain text or bytes that can be compared with a literal. Unpack is
 * judged by three things together: the return code, the field values and the parameter list of the
 * CError. RC_NOT_FOUND comes in two kinds: with a parameter that names the missing piece, or with
 * an empty list when an optional last attribute is absent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "creturncode.h"
#include "cwqcheckaccessreq.h"
#include "cwqcheckaccessrsp.h"
#include "cwqgetcurrentkeyidreq.h"
#include "cwqgetcurrentkeyidrsp.h"
#include "cwqgetdefaultdataelementreq.h"
#include "cwqgetdefaultdataelementrsp.h"
#include "cwqgetkeyidreq.h"
#include "cwqgetkeyidrsp.h"
#include "cwqreencryptreq.h"
#include "cwqreencryptrsp.h"
#include "integrationbody.h"
#include "messagetestapplication.h"

namespace
{
using Bytes = std::vector<unsigned char>;
// Xml() puts this in front of the bodies it builds and PackedXml() strips it again, so it has to
// match what Pack writes byte for byte.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// The content type decides which form Pack and Unpack use: the helpers pass 2 for an integration
// body and 0 for text/xml. Pack needs it as well, so PackedXml frames an empty buffer just to
// carry the type.
CRequest Frame(unsigned int id, const CByteBuffer& content, unsigned int contentType)
{
    TestApplication();
    CRequest frame(id);
    CRequestInfo info;
    info.SetContentType(contentType);
    frame.SetRequestInfo(info);
    frame.SetContent(content);
    return frame;
}

CRequest Integration(unsigned int id, const IntegrationBody& body)
{
    return Frame(id, body.Buffer(), 2);
}

// The caller gives only the elements; the declaration and the root with status 1 are added here.
// The frame id is 1 for each message class, so text bodies are decoded without the id matching the
// class, while the integration tests pass the real one, such as 9004.
CRequest Xml(const std::string& elements)
{
    const std::string text = kDeclaration + "<message status=\"1\">" + elements + "</message>";
    return Frame(1, CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size())),
                 0);
}

// Copies the parameters in their order into plain strings, which gtest can compare and print. An
// empty result means that Unpack named no missing element or attribute.
std::vector<std::string> Parameters(const CError& error)
{
    std::vector<std::string> out;
    for (const PString& parameter : error.GetParameterList())
    {
        out.push_back(parameter.c_str());
    }
    return out;
}

std::string Text(const CByteBuffer& buffer)
{
    const unsigned char* data = buffer.GetData();
    // A std::string must not be built from a null pointer, so a buffer without data becomes the
    // empty string.
    return data ? std::string(reinterpret_cast<const char*>(data), buffer.GetCount()) : std::string();
}

// Packs a message as a text/xml body and gives the elements inside the root.
std::string PackedXml(CBaseMessage& message)
{
    CRequest frame = Frame(1, CByteBuffer(), 0);
    EXPECT_EQ(message.Pack(frame), RC_SUCCESS);
    const std::string text = Text(frame.GetContent());
    const std::string open = kDeclaration + "<message status=\"1\">";
    // Text with another opening is returned whole, so that the failing comparison in the test
    // shows what was really written.
    if (text.rfind(open, 0) != 0)
    {
        return text;
    }
    // The closing tag is cut off by its length, ten characters, so what is left is the text
    // between the root tags.
    return text.substr(open.size(), text.size() - open.size() - std::string("</message>").size());
}

// Packs a response as an integration body under its own id.
Bytes PackedIntegration(CBaseMessage& message)
{
    TestApplication();
    // The id comes from the message itself, because a response knows its own id; the content type
    // on the frame selects the binary form.
    CResponse frame(message.GetHeader().GetMessageId());
    CRequestInfo info;
    info.SetContentType(2);
    frame.SetRequestInfo(info);
    EXPECT_EQ(message.Pack(frame), RC_SUCCESS);
    return BufferBytes(frame.GetContent());
}

// The fifteen fields of a reprotect request in body order.
struct ReprotectFields
{
    // The three names differ from each other, and so do the byte fields and the numbers. Two
    // fields of one kind that change places are therefore noticed, for instance oldIv 01 against
    // oldTweak 04.
    std::string user = "alice";
    std::string oldName = "OLD_DE";
    std::string newName = "NEW_DE";
    Bytes oldIv = {0x01};
    Bytes iv = {0x02, 0x03};
    Bytes oldTweak = {0x04};
    Bytes tweak = {0x05};
    Bytes encoding = {0xAB};
    std::uint32_t firstCall = 1;
    std::uint32_t function = 0xFFFFFFFF;
    std::uint32_t dataType = 3;
    Bytes data = {0xDE, 0xAD};
    std::uint32_t isNull = 0;
    std::uint32_t sc = 7;
    std::uint32_t vendor = 8;

    // Writes the first n fields and leaves out the rest, which gives a body cut off at a field
    // boundary: Body(3) holds the user and both names. n may be at most 15, the number of writers.
    // The writers refer to the local body and to this object, so they must run before the function
    // returns.
    IntegrationBody Body(unsigned int n = 15) const
    {
        IntegrationBody body;
        const std::function<void()> writers[] = {
            [&] { body.Text(user); },    [&] { body.Text(oldName); },   [&] { body.Text(newName); },
            [&] { body.Bytes(oldIv); },  [&] { body.Bytes(iv); },       [&] { body.Bytes(oldTweak); },
            [&] { body.Bytes(tweak); },  [&] { body.Bytes(encoding); }, [&] { body.Int(firstCall); },
            [&] { body.Int(function); }, [&] { body.Int(dataType); },   [&] { body.Bytes(data); },
            [&] { body.Int(isNull); },   [&] { body.Int(sc); },         [&] { body.Int(vendor); },
        };
        for (unsigned int i = 0; i < n; ++i)
        {
            writers[i]();
        }
        return body;
    }
};

// Calls a getter of the base class CWQRequest through a member pointer, so one helper serves all
// the byte fields. The getter's return code is dropped; the tests judge the bytes alone.
Bytes Get(const CWQReencryptReq& request, int (CWQRequest::*getter)(CByteBuffer&) const)
{
    CByteBuffer out;
    (request.*getter)(out);
    return BufferBytes(out);
}

// The old name travels before the new one. OLD_DE and NEW_DE are told apart by their getters, so a
// decoder that took them the other way round would fail here.
TEST(CWQReencryptReq, DecodesTheFifteenFieldsWithTheOldNameSecond)
{
    ReprotectFields f;
    CWQReencryptReq request;
    CError error;
    // A failed decode ends the test at once, since the field checks below would then say nothing.
    ASSERT_EQ(request.Unpack(Integration(9004, f.Body()), error), RC_SUCCESS);
    EXPECT_EQ(request.GetUserName(), PString("alice"));
    EXPECT_EQ(request.GetOldDataElementName(), PString("OLD_DE"));
    EXPECT_EQ(request.GetNewDataElementName(), PString("NEW_DE"));
    EXPECT_EQ(Get(request, &CWQRequest::GetOldExternalIV), f.oldIv);
    EXPECT_EQ(Get(request, &CWQRequest::GetExternalIV), f.iv);
    EXPECT_EQ(Get(request, &CWQRequest::GetOldExternalTweak), f.oldTweak);
    EXPECT_EQ(Get(request, &CWQRequest::GetExternalTweak), f.tweak);
    EXPECT_EQ(Get(request, &CWQRequest::GetPlainTextEncoding), f.encoding);
    EXPECT_EQ(Get(request, &CWQRequest::GetData), f.data);
    EXPECT_EQ(request.GetFirstCall(), 1);
    // FF FF FF FF travels as the text 4294967295 and reads back as -1.
    EXPECT_EQ(request.GetFunctionType(), -1);
    EXPECT_EQ(request.GetDataType(), 3);
    EXPECT_EQ(request.GetNullIndicator(), 0);
    EXPECT_EQ(request.GetSecurityCordinateID(), 7);
    EXPECT_EQ(request.GetVendor(), 8);

    // An empty old name is a value, not a missing element.
    f.oldName = "";
    // A new request and a new error object, so that neither OLD_DE nor a parameter from the first
    // decode can carry over.
    CWQReencryptReq empty;
    CError none;
    ASSERT_EQ(empty.Unpack(Integration(9004, f.Body()), none), RC_SUCCESS);
    EXPECT_EQ(empty.GetOldDataElementName(), PString(""));
    EXPECT_EQ(empty.GetNewDataElementName(), PString("NEW_DE"));
    EXPECT_TRUE(Parameters(none).empty());
}

// Cuts the body after a growing number of fields and expects the error to name the first one that
// is gone. With present = 3 the user and both names are there, and the error names
// "oldexternaliv".
TEST(CWQReencryptReq, EveryElementIsRequired)
{
    // In body order, so that names[present] is the first missing field. A binary body is reported
    // with the element names of the text form.
    const char* const names[] = {"member",           "olddataelement",     "dataelement",
                                 "oldexternaliv",    "newexternaliv",      "oldexternaltweak",
                                 "newexternaltweak", "plaintextencoding",  "targetuserfirstcall",
                                 "function",         "datatype",           "encryptdata",
                                 "isnull",           "securitycoordinate", "databaseorapplicationvendor"};
    ReprotectFields f;
    // Stops at 14 fields, because a body with all 15 is complete and decodes.
    for (unsigned int present = 0; present < 15; ++present)
    {
        CWQReencryptReq request;
        CError error;
        EXPECT_EQ(request.Unpack(Integration(9004, f.Body(present)), error), RC_NOT_FOUND) << present;
        EXPECT_EQ(error.GetErrorCode(), CError::eAttribute);
        // Exactly one name: decoding stops at the first gap. With present = 0 all fifteen fields
        // are missing and only "member" is reported.
        EXPECT_EQ(Parameters(error), std::vector<std::string>{names[present]});
        // The rows before the missing one were taken.
        EXPECT_EQ(request.GetUserName(), PString(present > 0 ? "alice" : ""));
    }
}

TEST(CWQReencryptReq, TextBodiesConvertNumbersAndEndWithTheVendorLookup)
{
    // Holds everything but the vendor. Numbers are converted leniently: "12abc" gives 12, "abc"
    // gives 0 and " -3" gives -3. 4294967288 is 2^32 - 8 and reads back as -8. The
    // oldexternaltweak element has no data attribute, and this is no error either.
    const std::string head =
        "<member username=\"bob\"/><olddataelement name=\"O\"/><dataelement name=\"N\"/>"
        "<oldexternaliv data=\"\"/><newexternaliv data=\"0A\"/><oldexternaltweak/>"
        "<newexternaltweak data=\"\"/><plaintextencoding data=\"\"/>"
        "<targetuserfirstcall firstcall=\"12abc\"/><function functiontype=\"abc\"/>"
        "<datatype datatype=\" -3\"/><encryptdata data=\"FF\"/><isnull nullindicator=\"1\"/>"
        "<securitycoordinate sc_id=\"4294967288\"/>";
    struct stCase
    {
        const char* vendor;
        int result;
        int value;
    };
    const stCase cases[] = {
        {"<databaseorapplicationvendor vendor=\"9\"/>", RC_SUCCESS, 9},
        // Without the last attribute everything is read and the result is -8, no error.
        {"<databaseorapplicationvendor/>", RC_NOT_FOUND, 0},
    };
    for (const stCase& c : cases)
    {
        CWQReencryptReq request;
        // A value set beforehand shows that a missing attribute resets the vendor to 0 and does
        // not keep the 5.
        request.SetVendor(5);
        CError error;
        EXPECT_EQ(request.Unpack(Xml(head + c.vendor), error), c.result) << c.vendor;
        EXPECT_TRUE(Parameters(error).empty());
        EXPECT_EQ(request.GetVendor(), c.value);
        // These hold for both cases: a missing vendor attribute changes the result of the call but
        // not the fields read before it.
        EXPECT_EQ(request.GetUserName(), PString("bob"));
        EXPECT_EQ(request.GetOldDataElementName(), PString("O"));
        EXPECT_EQ(request.GetFirstCall(), 12);
        EXPECT_EQ(request.GetFunctionType(), 0);
        EXPECT_EQ(request.GetDataType(), -3);
        EXPECT_EQ(request.GetSecurityCordinateID(), -8);
        EXPECT_EQ(Get(request, &CWQRequest::GetExternalIV), Bytes{0x0A});
        EXPECT_EQ(Get(request, &CWQRequest::GetData), Bytes{0xFF});
    }
}

// Sets three fields and expects all fifteen elements. Unset ones are written empty or as 0 and are
// not left out, which matters because Unpack fails on a missing element. The function type is
// written with its sign, as -2.
TEST(CWQReencryptReq, EncodesInBodyOrderAndReadsItsOwnText)
{
    CWQReencryptReq request;
    request.SetUserName("u");
    request.SetNewDataElementName("N");
    request.SetFunctionType(-2);
    EXPECT_EQ(
        PackedXml(request),
        "<member username=\"u\" /><olddataelement name=\"\" /><dataelement name=\"N\" />"
        "<oldexternaliv data=\"\" /><newexternaliv data=\"\" /><oldexternaltweak data=\"\" />"
        "<newexternaltweak data=\"\" /><plaintextencoding data=\"\" /><targetuserfirstcall firstcall=\"0\" />"
        "<function functiontype=\"-2\" /><datatype datatype=\"0\" /><encryptdata data=\"\" />"
        "<isnull nullindicator=\"0\" /><securitycoordinate sc_id=\"0\" />"
        "<databaseorapplicationvendor vendor=\"0\" />");
}

TEST(CWQReencryptRsp, WritesTheProtectAnswerUnderItsIdAndReadsNothing)
{
    CWQReencryptRsp response;
    EXPECT_EQ(response.GetHeader().GetMessageId(), 9005u);
    response.SetReturnCode(3);
    response.SetCodeType(1);
    CByteBuffer data(Bytes{0x01, 0x02}.data(), 2);
    response.SetData(data);
    // After the leading 1 come the code type 1, the return code 3, the empty info text, the data
    // and two zeros. The leading 1 and the code type look alike here; the test of
    // CWQCheckAccessRsp uses code type 2 and tells them apart.
    EXPECT_EQ(PackedIntegration(response),
              IntegrationBody().Int(1).Int(1).Int(3).Text("").Bytes({1, 2}).Int(0).Int(0).Get());
    CError error;
    // No body was given to this object, and Decode still reports success.
    EXPECT_EQ(response.Decode(error), RC_SUCCESS);
}

// The policy name is the eleventh field. Ten others stand before it: two texts, five byte fields
// and three numbers. They have to be present to keep the positions, although no check looks at
// their values.
TEST(CWQGetDefaultDataelementReq, ReadsThePolicyNameAfterTheProtectLayout)
{
    IntegrationBody body;
    body.Text("user").Text("DE");
    for (int i = 0; i < 5; ++i)
    {
        body.Bytes({0x01});
    }
    body.Int(1).Int(2).Int(3).Text("POLICY");
    CWQGetDefaultDataelementReq request;
    CError error;
    ASSERT_EQ(request.Unpack(Integration(9014, body), error), RC_SUCCESS);
    EXPECT_EQ(request.GetPolicyName(), PString("POLICY"));

    // Without "name" the name is empty and the result -8, with no error.
    CWQGetDefaultDataelementReq text;
    // The old name must be gone after the failed read, not left in place.
    text.SetPolicyName(PString("old"));
    EXPECT_EQ(text.Unpack(Xml("<policy/>"), error), RC_NOT_FOUND);
    EXPECT_EQ(text.GetPolicyName(), PString(""));
    // Here the whole element is missing and not just its attribute. The return code is the same,
    // so only the parameter "policy" tells the two cases apart.
    CWQGetDefaultDataelementReq none;
    CError missing;
    EXPECT_EQ(none.Unpack(Xml("<other/>"), missing), RC_NOT_FOUND);
    EXPECT_EQ(Parameters(missing), std::vector<std::string>{"policy"});

    CWQGetDefaultDataelementReq written;
    written.SetPolicyName(PString("P1"));
    // The text form has the policy element alone, without the ten leading fields of the binary
    // form.
    EXPECT_EQ(PackedXml(written), "<policy name=\"P1\" />");
}

TEST(CWQGetDefaultDataelementRsp, TheNameTravelsAsData)
{
    CWQGetDefaultDataelementRsp response;
    const std::string name = "DE_DEFAULT";
    response.SetData(CByteBuffer(reinterpret_cast<const unsigned char*>(name.data()), unsigned(name.size())));
    // The name is set as raw bytes but expected through Text, in the place where the reencrypt
    // response has Bytes. The comparison holds only if both put the same form into the body.
    const Bytes expected = IntegrationBody().Int(1).Int(0).Int(0).Text("").Text(name).Int(0).Int(0).Get();
    EXPECT_EQ(PackedIntegration(response), expected);
    CError error;
    EXPECT_EQ(response.Decode(error), RC_SUCCESS);
}

TEST(CWQCheckAccessReq, ReadsItsFiveFieldsOfTheProtectLayout)
{
    struct stCase
    {
        const char* accessType;
        unsigned char expected;
    };
    // The access type arrives as text and is kept in one unsigned byte, so only the low eight bits
    // count: 260 - 256 = 4, and -1 becomes 255. Text without a number gives 0.
    const stCase cases[] = {{"3", 3}, {"260", 4}, {"abc", 0}, {"-1", 255}};
    for (const stCase& c : cases)
    {
        IntegrationBody body;
        body.Text("carol").Text("DE");
        for (int i = 0; i < 5; ++i)
        {
            body.Bytes({0x01});
        }
        // The access type stands where the protect layout has its data. The numbers 1, 2 and 3 and
        // the 0 after the access type only fill their places; 11 and 12 are the values checked
        // below.
        body.Int(1).Int(2).Int(3).Text(c.accessType).Int(0).Int(11).Int(12);
        CWQCheckAccessReq request;
        CError error;
        ASSERT_EQ(request.Unpack(Integration(9016, body), error), RC_SUCCESS) << c.accessType;
        EXPECT_EQ(request.GetUserName(), PString("carol"));
        EXPECT_EQ(request.GetDataElementName(), PString("DE"));
        EXPECT_EQ(request.GetAccessType(), c.expected) << c.accessType;
        EXPECT_EQ(request.GetSecurityCordinateID(), 11);
        EXPECT_EQ(request.GetVendor(), 12);
    }
}

TEST(CWQCheckAccessReq, TextBodiesInReadingOrder)
{
    // The data element has no name attribute. That leaves the name empty and does not stop the
    // reading, as the access type after it is still taken.
    const std::string head = "<member username=\"u\"/><dataelement/><accesstype accesstype=\"2\"/>"
                             "<securitycoordinate sc_id=\"1\"/>";
    CWQCheckAccessReq request;
    CError error;
    EXPECT_EQ(request.Unpack(Xml(head + "<databaseorapplicationvendor/>"), error), RC_NOT_FOUND);
    EXPECT_TRUE(Parameters(error).empty());
    EXPECT_EQ(request.GetDataElementName(), PString(""));
    EXPECT_EQ(request.GetAccessType(), 2);

    // Same return code as above, but now the element itself is missing and gets named. The error
    // object is used again, so this also needs the first call to have left no parameter in it.
    CWQCheckAccessReq missing;
    EXPECT_EQ(missing.Unpack(Xml(head), error), RC_NOT_FOUND);
    EXPECT_EQ(Parameters(error), std::vector<std::string>{"databaseorapplicationvendor"});

    CWQCheckAccessReq written;
    written.SetUserName("u");
    // 200 does not fit a signed byte, so the text "200" shows that the access type is written
    // unsigned, while the vendor keeps its sign as -1.
    written.SetAccessType(200);
    written.SetVendor(-1);
    EXPECT_EQ(PackedXml(written), "<member username=\"u\" /><dataelement name=\"\" />"
                                  "<accesstype accesstype=\"200\" /><securitycoordinate sc_id=\"0\" />"
                                  "<databaseorapplicationvendor vendor=\"-1\" />");
}

TEST(CWQCheckAccessRsp, WritesTheAccessTypeInPlaceOfTheData)
{
    CWQCheckAccessRsp response;
    response.SetCodeType(2);
    response.SetReturnCode(0xFFFFFFFF);
    response.SetInfoText(PString("denied"));
    response.SetAccessType(5);
    // Set, but never written.
    response.SetNullIndicator(1);
    response.SetNoAccessOperation(3);
    // The access type 5 goes out as the text "5", not as a number. The last two numbers stay 0
    // although 1 and 3 were set for the fields above.
    EXPECT_EQ(PackedIntegration(response),
              IntegrationBody().Int(1).Int(2).Int(0xFFFFFFFF).Text("denied").Text("5").Int(0).Int(0).Get());
}

TEST(CWQCheckAccessRsp, ReadsOneReturnValueAndTheAccessType)
{
    CWQCheckAccessRsp response;
    CError error;
    // The return code keeps the full unsigned range, while the access type is cut to one byte as
    // in the request: 260 becomes 4.
    EXPECT_EQ(response.Unpack(
                  Xml("<returnvalue logtype=\"1\" retcode=\"4294967295\"/><accesstype accesstype=\"260\"/>"),
                  error),
              RC_SUCCESS);
    EXPECT_EQ(response.GetCodeType(), 1u);
    EXPECT_EQ(response.GetReturnCode(), 0xFFFFFFFFu);
    EXPECT_EQ(response.GetAccessType(), 4);
    // Absent optional attributes read as 0, not as what the object held.
    CWQCheckAccessRsp bare;
    bare.SetCodeType(7);
    bare.SetReturnCode(9);
    bare.SetAccessType(3);
    EXPECT_EQ(bare.Unpack(Xml("<returnvalue/><accesstype/>"), error), RC_NOT_FOUND);
    EXPECT_TRUE(Parameters(error).empty());
    EXPECT_EQ(bare.GetCodeType(), 0u);
    EXPECT_EQ(bare.GetReturnCode(), 0u);
    EXPECT_EQ(bare.GetAccessType(), 0);
    // With the accesstype element gone altogether, the same return code comes with the element's
    // name in the error.
    CWQCheckAccessRsp none;
    EXPECT_EQ(none.Unpack(Xml("<returnvalue/>"), error), RC_NOT_FOUND);
    EXPECT_EQ(Parameters(error), std::vector<std::string>{"accesstype"});
}

TEST(CWQGetCurrentKeyIdReq, TheNameIsRequired)
{
    CWQGetCurrentKeyIdReq request;
    CError error;
    ASSERT_EQ(request.Unpack(Integration(9052, IntegrationBody().Text("DE1")), error), RC_SUCCESS);
    EXPECT_EQ(request.GetDataElement(), PString("DE1"));

    struct stCase
    {
        std::string body;
        const char* parameter;
    };
    // Unlike in CWQCheckAccessReq, the name attribute must be there. The error names the innermost
    // thing missing: "name" when the element exists without it, "dataelement" when there is no
    // such element, even if another element has a name.
    const stCase cases[] = {{"<dataelement/>", "name"}, {"<other name=\"x\"/>", "dataelement"}};
    for (const stCase& c : cases)
    {
        CWQGetCurrentKeyIdReq missing;
        CError failed;
        EXPECT_EQ(missing.Unpack(Xml(c.body), failed), RC_NOT_FOUND) << c.body;
        EXPECT_EQ(failed.GetErrorCode(), CError::eAttribute);
        EXPECT_EQ(Parameters(failed), std::vector<std::string>{c.parameter});
    }
    CWQGetCurrentKeyIdReq written;
    written.SetDataElement(PString("DE2"));
    EXPECT_EQ(PackedXml(written), "<dataelement name=\"DE2\" />");
}

TEST(CWQGetCurrentKeyIdRsp, ReturnCodeSignedKeyIdUnsigned)
{
    CWQGetCurrentKeyIdRsp response;
    EXPECT_EQ(response.GetHeader().GetMessageId(), 9053u);
    response.SetReturnCode(-1);
    response.SetKeyId(4294967295u);
    // Both values have the same 32 bits, so the binary form cannot show the difference in sign;
    // the text form below writes -1 and 4294967295. This response is short: a leading 1, the
    // return code and the key id, with no code type or info text.
    EXPECT_EQ(PackedIntegration(response), IntegrationBody().Int(1).Int(0xFFFFFFFF).Int(0xFFFFFFFF).Get());
    CWQGetCurrentKeyIdRsp text;
    text.SetReturnCode(-1);
    text.SetKeyId(4294967295u);
    EXPECT_EQ(PackedXml(text), "<returnvalue retcode=\"-1\" /><dataelement id=\"4294967295\" />");

    CWQGetCurrentKeyIdRsp read;
    CError error;
    ASSERT_EQ(
        read.Unpack(Xml("<returnvalue retcode=\"4294967295\"/><dataelement id=\"4294967295\"/>"), error),
        RC_SUCCESS);
    // The same digits were read into both fields; the signed one wraps to -1.
    EXPECT_EQ(read.GetReturnCode(), -1);
    EXPECT_EQ(read.GetKeyId(), 4294967295u);

    // The return code is optional: without retcode the 5 set before is replaced by 0 and the call
    // still succeeds.
    CWQGetCurrentKeyIdRsp noCode;
    noCode.SetReturnCode(5);
    ASSERT_EQ(noCode.Unpack(Xml("<returnvalue/><dataelement id=\"3\"/>"), error), RC_SUCCESS);
    EXPECT_EQ(noCode.GetReturnCode(), 0);
    EXPECT_EQ(noCode.GetKeyId(), 3u);

    // The id, in contrast, is required, and the error names the attribute.
    CWQGetKeyIdRsp withoutId;
    EXPECT_EQ(withoutId.GetHeader().GetMessageId(), 9055u);
    EXPECT_EQ(withoutId.Unpack(Xml("<returnvalue/><dataelement/>"), error), RC_NOT_FOUND);
    EXPECT_EQ(Parameters(error), std::vector<std::string>{"id"});
}

TEST(CWQGetKeyIdReq, HoldsTheValueAsBytes)
{
    CWQGetKeyIdReq request;
    CError error;
    ASSERT_EQ(request.Unpack(Integration(9054, IntegrationBody().Text("DE").Bytes({0x01, 0xAB})), error),
              RC_SUCCESS);
    EXPECT_EQ(request.GetDataElement(), PString("DE"));
    EXPECT_EQ(BufferBytes(request.GetData()), (Bytes{0x01, 0xAB}));
    CWQGetKeyIdReq written;
    written.SetDataElement(PString("DE"));
    written.SetData(request.GetData());
    // The bytes 01 AB appear as upper-case hexadecimal digits in text, two for each byte, whereas
    // the integration body carried them raw.
    EXPECT_EQ(PackedXml(written), "<dataelement name=\"DE\" /><encryptdata data=\"01AB\" />");

    CWQGetKeyIdReq empty;
    EXPECT_EQ(PackedXml(empty), "<dataelement name=\"\" /><encryptdata data=\"\" />");

    // Text that is not hexadecimal leaves the bytes as they were.
    CWQGetKeyIdReq odd;
    odd.SetData(CByteBuffer(Bytes{0x07}.data(), 1));
    // ABC has three digits and cannot be split into whole bytes. The call still succeeds, so the
    // return code does not tell that the 07 set earlier was kept.
    EXPECT_EQ(odd.Unpack(Xml("<dataelement name=\"D\"/><encryptdata data=\"ABC\"/>"), error), RC_SUCCESS);
    EXPECT_EQ(BufferBytes(odd.GetData()), Bytes{0x07});

    // A missing data attribute is an error, unlike text that cannot be converted.
    CWQGetKeyIdReq missing;
    EXPECT_EQ(missing.Unpack(Xml("<dataelement name=\"D\"/><encryptdata/>"), error), RC_NOT_FOUND);
    EXPECT_EQ(Parameters(error), std::vector<std::string>{"data"});
}
} // namespace
