/*
 * Tests the translator between attribute lists and the binary integration body, in both
 * directions. For reading, LoadData takes a framed body, picks the field table by message id, and
 * Decode then returns the list of a named element. For writing, Encode collects lists, and
 * GetResult writes them in the order of the table for the given id and forgets them.
 * IntegrationBody builds the input and the expected bytes: each field is a four-byte length
 * followed by its data, so an integer takes 8 bytes. The last test covers the store that holds the
 * field tables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cintegrationtranslator.h"
#include "creturncode.h"
#include "integrationbody.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// The id matters as much as the body, because it decides how the same bytes are read.
CRequest Frame(unsigned int id, const IntegrationBody& body)
{
    CRequest request(id);
    request.SetContent(body.Buffer());
    return request;
}

// Fields 1 to n of a protect request with distinct values.
IntegrationBody ProtectFields(unsigned int n)
{
    IntegrationBody body;
    // The steps are stored as functions so that only the first n append to the body. Their order
    // is the wire order of the fields, and a test that asks for 11 fields relies on DE AD being
    // the eleventh.
    const std::vector<std::function<void()>> fields = {
        [&] { body.Text("alice"); },
        [&] { body.Text("CC_NUMBER"); },
        [&] { body.Bytes({0x01}); },
        [&] {
            body.Bytes({0x02, 0x03});
        },
        [&] { body.Bytes({0x04}); },
        [&] { body.Bytes({0x05}); },
        [&] {
            body.Bytes({0xAB, 0xCD});
        },
        [&] { body.Int(1); },
        [&] { body.Int(2); },
        [&] { body.Int(3); },
        [&] {
            body.Bytes({0xDE, 0xAD});
        },
        [&] { body.Int(0); },
        [&] { body.Int(7); },
        [&] { body.Int(8); },
    };
    // n must not exceed 14, since the index is not checked.
    for (unsigned int i = 0; i < n; ++i)
    {
        fields[i]();
    }
    return body;
}

// One attribute to look up after decoding. When value is null the attribute name is not used, and
// the whole element must be missing.
struct Expected
{
    const char* element;
    const char* attribute;
    const char* value; // nullptr: the element is absent
};

// One body and what LoadData makes of it. Cases with a failing result leave expected empty, as
// there is nothing to decode.
struct DecodeCase
{
    const char* name;
    unsigned int id;
    IntegrationBody body;
    int result;
    std::vector<Expected> expected;
};

std::vector<DecodeCase> DecodeCases()
{
    // The fourteen values of ProtectFields as text: binary fields as hexadecimal digits, integers
    // as decimal numbers. Both the 9027 and the 9029 case use this list, which pins down that the
    // two ids share one layout.
    const std::vector<Expected> allProtect = {
        {"member", "username", "alice"},       {"dataelement", "name", "CC_NUMBER"},
        {"oldexternaliv", "data", "01"},       {"newexternaliv", "data", "0203"},
        {"oldexternaltweak", "data", "04"},    {"newexternaltweak", "data", "05"},
        {"plaintextencoding", "data", "ABCD"}, {"targetuserfirstcall", "firstcall", "1"},
        {"function", "functiontype", "2"},     {"datatype", "datatype", "3"},
        {"encryptdata", "data", "DEAD"},       {"isnull", "nullindicator", "0"},
        {"securitycoordinate", "sc_id", "7"},  {"databaseorapplicationvendor", "vendor", "8"},
    };
    // The cases separate three kinds of ending. A body may stop between fields, or inside a length
    // word as after "alice" with two bytes left, and the remaining elements are then absent. A
    // zero length is an empty field in the middle, but absent when it is the last four bytes. A
    // length that exceeds the rest, such as 4 with "abc" left, is a parse error. In the integer
    // case of length 2 the following Int(5) keeps enough bytes in the body, so that only the wrong
    // integer size can cause the error.
    return {
        {"whole protect body", 9027, ProtectFields(14), RC_SUCCESS, allProtect},
        {"unprotect reads the same layout", 9029, ProtectFields(14), RC_SUCCESS, allProtect},
        {"ends after field 11",
         9027,
         ProtectFields(11),
         RC_SUCCESS,
         {{"encryptdata", "data", "DEAD"},
          {"isnull", nullptr, nullptr},
          {"securitycoordinate", nullptr, nullptr}}},
        {"zero length word in the last 4 bytes is the end",
         9027,
         ProtectFields(13).Word(0),
         RC_SUCCESS,
         {{"securitycoordinate", "sc_id", "7"}, {"databaseorapplicationvendor", nullptr, nullptr}}},
        {"zero length field in the middle is empty",
         9027,
         IntegrationBody().Text("alice").Word(0).Bytes({0x01}).Word(0),
         RC_SUCCESS,
         {{"dataelement", "name", ""}, {"oldexternaliv", "data", "01"}, {"newexternaliv", nullptr, nullptr}}},
        {"body that ends inside a length word",
         9027,
         IntegrationBody().Text("alice").Raw({0, 0}),
         RC_SUCCESS,
         {{"member", "username", "alice"}, {"dataelement", nullptr, nullptr}}},
        {"text is cut at a zero byte",
         9052,
         IntegrationBody().Bytes({0x61, 0x62, 0x00, 0x63, 0x64}),
         RC_SUCCESS,
         {{"dataelement", "name", "ab"}}},
        {"binary is upper-case hexadecimal",
         9054,
         IntegrationBody().Text("DE").Bytes({0x01, 0xAB}),
         RC_SUCCESS,
         {{"encryptdata", "data", "01AB"}}},
        {"integer FF FF FF FF",
         9027,
         ProtectFields(8).Int(0xFFFFFFFF),
         RC_SUCCESS,
         {{"function", "functiontype", "4294967295"}}},
        {"field that fills the body exactly",
         9052,
         IntegrationBody().Word(3).Raw({'a', 'b', 'c'}),
         RC_SUCCESS,
         {{"dataelement", "name", "abc"}}},
        {"bytes behind the last row are ignored",
         9052,
         IntegrationBody().Text("x").Raw({1, 2, 3, 4, 5, 6}),
         RC_SUCCESS,
         {{"dataelement", "name", "x"}}},
        {"empty body", 9027, IntegrationBody(), RC_SUCCESS, {{"member", nullptr, nullptr}}},
        {"length one past the end", 9052, IntegrationBody().Word(4).Raw({'a', 'b', 'c'}), RC_PARSE_ERROR, {}},
        {"length FF FF FF FF",
         9027,
         IntegrationBody().Text("alice").Word(0xFFFFFFFF).Raw({1, 2, 3, 4}),
         RC_PARSE_ERROR,
         {}},
        {"integer of length 2", 9027, ProtectFields(7).Word(2).Raw({0, 1}).Int(5), RC_PARSE_ERROR, {}},
        {"no table for the id", 9033, ProtectFields(14), RC_FAILED, {}},
        {"rows of one element make one list",
         1000,
         IntegrationBody().Text("admin").Text("secret").Text("127.0.0.1"),
         RC_SUCCESS,
         {{"login", "name", "admin"}, {"login", "password", "secret"}, {"login", "ipaddress", "127.0.0.1"}}},
        {"reprotect has the old data element second",
         9004,
         IntegrationBody().Text("bob").Text("OLD").Text("NEW"),
         RC_SUCCESS,
         {{"olddataelement", "name", "OLD"}, {"dataelement", "name", "NEW"}}},
        {"default data element ends with the policy",
         9014,
         ProtectFields(10).Text("P1").Int(9),
         RC_SUCCESS,
         {{"policy", "name", "P1"}, {"isnull", nullptr, nullptr}}},
        {"check access carries the access type as text",
         9016,
         ProtectFields(10).Text("1010").Int(0),
         RC_SUCCESS,
         {{"accesstype", "accesstype", "1010"}, {"encryptdata", nullptr, nullptr}}},
    };
}

TEST(CIntegrationTranslator, DecodesBodiesByTheFieldTable)
{
    for (const DecodeCase& c : DecodeCases())
    {
        SCOPED_TRACE(c.name);
        CIntegrationTranslator translator;
        // The expected code is compared first. An ASSERT that fails ends the whole loop, so later
        // cases are not run.
        ASSERT_EQ(translator.LoadData(Frame(c.id, c.body)), c.result);
        for (const Expected& e : c.expected)
        {
            // The name given to the list is the request: Decode looks for that element and fills
            // in its attributes.
            CMessageAttributeList list{PString(e.element)};
            if (e.value == nullptr)
            {
                EXPECT_EQ(translator.Decode(list), RC_NOT_FOUND) << e.element;
                continue;
            }
            ASSERT_EQ(translator.Decode(list), RC_SUCCESS) << e.element;
            CMessageAttribute attribute;
            ASSERT_EQ(list.Find(PString(e.attribute), attribute), RC_SUCCESS) << e.element;
            EXPECT_STREQ(attribute.GetValue().c_str(), e.value) << e.element;
        }
    }
}

TEST(CIntegrationTranslator, DecodeGivesTheSameListAgainAndKeepsThePosition)
{
    CIntegrationTranslator translator;
    ASSERT_EQ(translator.LoadData(Frame(9052, IntegrationBody().Text("DE"))), RC_SUCCESS);
    CMessageAttributeList list{PString("dataelement")};
    // Put in so that the count of 1 below proves that Decode replaces the content. If it appended,
    // two calls would leave three attributes.
    list.Add(CMessageAttribute(PString("stale"), PString("x")));
    ASSERT_EQ(translator.Decode(list), RC_SUCCESS);
    ASSERT_EQ(translator.Decode(list), RC_SUCCESS);
    EXPECT_EQ(list.GetCount(), 1u);
    int status = 0;
    // The body has one text field and no status, yet the call succeeds with 1. Starting from 0
    // shows that the value was written.
    EXPECT_EQ(translator.DecodeStatus(status), RC_SUCCESS);
    EXPECT_EQ(status, 1);
}

TEST(CIntegrationTranslator, AFailedLoadNamesTheFieldButNotItsBytes)
{
    CIntegrationTranslator translator;
    const IntegrationBody body =
        IntegrationBody().Text("admin").Text("s3cret-pw").Word(50).Raw({'1', '2', '7'});
    // The third length claims 50 bytes where 3 are left, so loading fails at the address after
    // name and password were read. The message has to name that field and the id, but must not
    // carry the values already read, or a password would end up wherever errors are printed.
    ASSERT_EQ(translator.LoadData(Frame(1000, body)), RC_PARSE_ERROR);
    PString text;
    translator.GetError().GetMessage(text);
    const std::string message = text.c_str();
    EXPECT_NE(message.find("login.ipaddress"), std::string::npos) << message;
    EXPECT_NE(message.find("1000"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("admin"), std::string::npos) << message;
}

TEST(CIntegrationTranslator, AReusedTranslatorForgetsTheEarlierBody)
{
    CIntegrationTranslator translator;
    ASSERT_EQ(translator.LoadData(Frame(9054, IntegrationBody().Text("FIRST").Bytes({1}))), RC_SUCCESS);
    // The second body stops after its first field. If anything survived from the first load,
    // encryptdata would still be found below.
    ASSERT_EQ(translator.LoadData(Frame(9054, IntegrationBody().Text("SECOND"))), RC_SUCCESS);
    CMessageAttributeList name{PString("dataelement")};
    ASSERT_EQ(translator.Decode(name), RC_SUCCESS);
    CMessageAttribute value;
    name.Find(PString("name"), value);
    EXPECT_STREQ(value.GetValue().c_str(), "SECOND");
    CMessageAttributeList data{PString("encryptdata")};
    EXPECT_EQ(translator.Decode(data), RC_NOT_FOUND);

    // Two whole protect bodies one after the other fit: 14 lists each.
    ASSERT_EQ(translator.LoadData(Frame(9027, ProtectFields(14))), RC_SUCCESS);
    // Kept together, the two bodies would make 28 lists, more than the twenty Encode accepts, so
    // lists must not pile up from load to load.
    ASSERT_EQ(translator.LoadData(Frame(9027, ProtectFields(14))), RC_SUCCESS);
}

// The lists a protect response writes, one attribute each.
void EncodeResponse(CIntegrationTranslator& translator, const char* data = "0102", bool withIsNull = true)
{
    // The attributes of returnvalue are handed over in separate lists of the same name. GetResult
    // must therefore look through all lists of an element for the attribute a row asks for.
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("logtype"), 1u)));
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 3u)));
    translator.Encode(CMessageAttributeList(PString("returnvalue"),
                                            CMessageAttribute(PString("errormessage"), PString(""))));
    translator.Encode(
        CMessageAttributeList(PString("encryptdata"), CMessageAttribute(PString("data"), PString(data))));
    // Leaving this list out creates a gap before the last field, which the test for missing rows
    // uses.
    if (withIsNull)
    {
        translator.Encode(
            CMessageAttributeList(PString("isnull"), CMessageAttribute(PString("nullindicator"), 0)));
    }
    translator.Encode(CMessageAttributeList(PString("noaccessdataelement"),
                                            CMessageAttribute(PString("noaccessoperation"), 0)));
}

// The request serves only to carry the id that selects the table. A wrong code is reported but
// does not stop the helper, so the bytes written so far are returned even when a failure is
// expected.
Bytes Result(CIntegrationTranslator& translator, unsigned int id, int expected = RC_SUCCESS)
{
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest(id)), expected);
    return BufferBytes(out);
}

// In order: status 1, log type 1, return code 3, an empty error message, the data 01 02, and two
// zero integers. That makes 8 + 8 + 8 + 4 + 6 + 8 + 8 = 50 bytes, and the offsets used in later
// tests follow from it.
const Bytes kGoldenProtectResponse =
    IntegrationBody().Int(1).Int(1).Int(3).Word(0).Bytes({0x01, 0x02}).Int(0).Int(0).Get();

TEST(CIntegrationTranslator, WritesAResponseWithItsStatusField)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    EncodeResponse(translator);
    EXPECT_EQ(Result(translator, 9028), kGoldenProtectResponse);
    EXPECT_EQ(kGoldenProtectResponse.size(), 50u);
}

TEST(CIntegrationTranslator, EachBodyStartsFromNothing)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    EncodeResponse(translator);
    EXPECT_EQ(Result(translator, 9028), kGoldenProtectResponse);
    // Nothing is reset in between: GetResult itself has to drop the lists it wrote. Otherwise the
    // old data would be found before the new.
    translator.EncodeStatus(1);
    EncodeResponse(translator, "0304");
    const Bytes second = Result(translator, 9028);
    ASSERT_EQ(second.size(), 50u);
    // The data begins at offset 32: 28 bytes for status, log type, return code and empty message,
    // then 4 for its own length. 03 is the first byte of "0304".
    EXPECT_EQ(second[32], 0x03);
    // Nothing stored: the first row is missing.
    Result(translator, 9028, RC_NOT_FOUND);
}

TEST(CIntegrationTranslator, WritesByTheTableOfTheGivenId)
{
    CIntegrationTranslator translator;

    // 9009 and 9011 have no status field and carry their data as text.
    for (unsigned int id : {9009u, 9011u})
    {
        // Set although these tables have no place for it; the expected bytes show that it is left
        // out.
        translator.EncodeStatus(1);
        translator.Encode(
            CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 5u)));
        translator.Encode(
            CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("rowid"), 6u)));
        translator.Encode(CMessageAttributeList(PString("returnvalue"),
                                                CMessageAttribute(PString("errormessage"), PString("m"))));
        translator.Encode(
            CMessageAttributeList(PString("encryptdata"), CMessageAttribute(PString("data"), PString("AB"))));
        // "AB" has to appear as two characters here. In the 9028 layout the same text would be
        // read as hexadecimal and give the single byte AB.
        EXPECT_EQ(Result(translator, id), IntegrationBody().Int(5).Int(6).Text("m").Text("AB").Get()) << id;
    }

    // The error layout (id 0); "parameter" lists have no row and are not written.
    translator.EncodeStatus(0);
    // Added in the order id, description, retcode, but written with retcode before description,
    // because the table decides the order. The id 600 has no row in this layout and does not
    // appear.
    CMessageAttributeList error{PString("error")};
    error.Add(CMessageAttribute(PString("id"), 600u));
    error.Add(CMessageAttribute(PString("description"), PString("bad")));
    // As an unsigned number this is 4294967288, which is written as FF FF FF F8.
    error.Add(CMessageAttribute(PString("retcode"), static_cast<unsigned int>(-8)));
    translator.Encode(error);
    translator.Encode(
        CMessageAttributeList(PString("parameter"), CMessageAttribute(PString("parameter"), PString("p"))));
    EXPECT_EQ(Result(translator, 0), IntegrationBody().Int(0).Int(0xFFFFFFF8).Text("bad").Get());

    // Integers are written from their text: -1 is FF FF FF FF, a text too
    // long for a 32-bit number 0.
    const struct
    {
        const char* text;
        std::uint32_t written;
    } numbers[] = {{"-1", 0xFFFFFFFF},         {"12345678901", 0}, {"-2147483648", 0x80000000},
                   {"4294967295", 0xFFFFFFFF}, {"x", 0},           {"-21474836480", 0}};
    // Both -1 and 4294967295 give FF FF FF FF, so signed and unsigned texts are accepted. A text
    // that is no number or lies outside 32 bits becomes 0 without an error, and GetResult still
    // reports success.
    for (const auto& n : numbers)
    {
        translator.EncodeStatus(1);
        translator.Encode(
            CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 2u)));
        translator.Encode(
            CMessageAttributeList(PString("dataelement"), CMessageAttribute(PString("id"), PString(n.text))));
        EXPECT_EQ(Result(translator, 9053), IntegrationBody().Int(1).Int(2).Int(n.written).Get()) << n.text;
    }
}

TEST(CIntegrationTranslator, BinaryFieldsThatAreNotWholeHexBytesAreEmpty)
{
    // "1AB" has an odd number of digits and cannot be split into bytes. It is treated like the
    // empty text, and no error is returned.
    for (const char* text : {"1AB", ""})
    {
        CIntegrationTranslator translator;
        translator.EncodeStatus(1);
        EncodeResponse(translator, text);
        const Bytes body = Result(translator, 9028);
        // Two bytes fewer than the full response, since the data is gone but its length word
        // stays.
        ASSERT_EQ(body.size(), 48u) << text;
        // Offset 28 is the length word of the data field, directly behind the empty error message.
        EXPECT_EQ(Bytes(body.begin() + 28, body.begin() + 32), Bytes({0, 0, 0, 0})) << text;
    }
}

TEST(CIntegrationTranslator, TheFirstListThatHoldsTheAttributeGivesTheValue)
{
    CIntegrationTranslator translator;
    // This list has the right element but not the attribute, so it has to be passed over and not
    // end the search.
    translator.Encode(CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("other"), 9u)));
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 4u)));
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 5u)));
    // 4 wins over the later 5. No status was set, and the leading field is then 0.
    EXPECT_EQ(Result(translator, 1001), IntegrationBody().Int(0).Int(4).Get());
}

TEST(CIntegrationTranslator, AMissingRowStopsWritingWithNotFound)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    // Without isnull the sixth field has no source. The list behind it is present but must not be
    // written, because a reader would take it for the missing one.
    EncodeResponse(translator, "0102", false);
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest(9028)), RC_NOT_FOUND);
    // The fields before the gap are written.
    EXPECT_EQ(out.GetCount(), 34u);

    EXPECT_EQ(translator.GetResult(out, CRequest(9033)), RC_FAILED);
    // The buffer still held 34 bytes from the call before. With an id that has no table, GetResult
    // has to empty it and not leave the old body to be sent.
    EXPECT_EQ(out.GetCount(), 0u);
}

TEST(CIntegrationTranslator, HoldsAtMostTwentyLists)
{
    CIntegrationTranslator translator;
    for (unsigned int i = 0; i < 20; ++i)
    {
        // The values run from 10 to 29, so that the result below shows which list was used.
        ASSERT_EQ(translator.Encode(CMessageAttributeList(PString("returnvalue"),
                                                          CMessageAttribute(PString("retcode"), i + 10))),
                  RC_SUCCESS);
    }
    EXPECT_EQ(translator.Encode(CMessageAttributeList(PString("x"))), RC_BUFFER_TOO_SMALL);
    // The limit also holds for a whole sequence of lists, not just for a single one.
    EXPECT_EQ(translator.Encode(std::deque<CMessageAttributeList>(2)), RC_BUFFER_TOO_SMALL);
    // The first list is still in place with its 10, so the refused calls did not push anything
    // out.
    EXPECT_EQ(Result(translator, 1001), IntegrationBody().Int(0).Int(10).Get());

    // An empty sequence is written as nothing.
    EXPECT_EQ(translator.Encode(std::deque<CMessageAttributeList>()), RC_SUCCESS);
}

TEST(CIntegrationTranslator, NestedFormsAreNotSupported)
{
    CIntegrationTranslator translator;
    CMessageAttributeList list;
    CMessagePosition position;
    std::deque<CMessageAttributeList> lists;
    PString text;
    // The body is a flat row of fields, so the calls for nested or already encoded content answer
    // with a fixed code. They are made on a translator that has loaded nothing.
    EXPECT_EQ(translator.DecodeSubLevel(list, position), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.Decode(lists, PString("x")), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.Decode(lists, position, PString("x")), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.AddPreEncoded(PString("<x/>")), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.GetPreEncoded(text), RC_NOT_SUPPORTED);
    // Terminate is the one call here that succeeds, even though nothing was loaded or encoded.
    EXPECT_EQ(translator.Terminate(), RC_SUCCESS);
}

TEST(CIntegrationTranslatorMapping, StoresFiftyTablesAndFindsTheFirstOfAnId)
{
    CIntegrationTranslatorMapping mapping;
    stTranslatorFieldTag_ row = {"a", "b", eFieldText};
    stTranslatorFieldTag_* rows = nullptr;
    unsigned int count = 0;
    // A null target is reported before the lookup: no table is stored yet, so a lookup would have
    // given RC_FAILED, as the next line shows.
    EXPECT_EQ(mapping.GetFields(1, count, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(mapping.GetFields(1, count, &rows), RC_FAILED);
    ASSERT_EQ(mapping.SetFields(1, 1, &row), RC_SUCCESS);
    // A second table for id 1 is accepted and takes up a place of its own. It has no rows, which
    // makes it possible to tell the two apart.
    ASSERT_EQ(mapping.SetFields(1, 0, &row), RC_SUCCESS);
    // The two tables of id 1 and the 48 added here make 50, which fills the store.
    for (unsigned int id = 2; id <= 49; ++id)
    {
        ASSERT_EQ(mapping.SetFields(id, 1, &row), RC_SUCCESS);
    }
    // The fifty-first table is refused, and the last check confirms that id 99 was not stored.
    EXPECT_EQ(mapping.SetFields(99, 1, &row), RC_FAILED);
    ASSERT_EQ(mapping.GetFields(1, count, &rows), RC_SUCCESS);
    // One row means that the first table was found; the second would have given 0.
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(rows[0].m_szAttributeName, "b");
    EXPECT_EQ(mapping.GetFields(99, count, &rows), RC_FAILED);
}
} // namespace
