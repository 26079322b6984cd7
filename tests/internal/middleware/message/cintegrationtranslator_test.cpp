/*
 * Checks that CIntegrationTranslator reads and writes flat bodies in which each field is a
 * four-byte big-endian length followed by its bytes, with the message id choosing the table of
 * fields. Reading loads a body first and then asks for values by element and attribute; writing
 * sets the status, stores values by name and lets GetResult lay them out in table order. The later
 * tests compare faster paths, such as in-place reads and numbers stored as they are, with the list
 * path and the interface's own forms. Recorded digests pin the list path, so both sides of a
 * comparison cannot drift together unnoticed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cintegrationtranslator.h"
#include "creturncode.h"
#include "integrationbody.h"
#include "integrationtranslatorcases.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// The id matters as much as the bytes: LoadData picks the field table by it, so the same body
// under another id may read differently or fail to load.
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
    // Each entry appends one field when it is called, which lets a caller cut the body after any
    // field. The entries hold body by reference and run before it is returned. There are 14 of
    // them and the index is not checked, so n must not exceed 14.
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
    for (unsigned int i = 0; i < n; ++i)
    {
        fields[i]();
    }
    return body;
}

// One question to a loaded translator. When value is null the element must be answered with
// RC_NOT_FOUND and attribute is not looked at, so it may be null too.
struct Expected
{
    const char* element;
    const char* attribute;
    const char* value; // nullptr: the element is absent
};

// The result is that of LoadData. Elements not listed in expected are not checked, and the list
// stays empty for a body that must not load.
struct DecodeCase
{
    const char* name;
    unsigned int id;
    IntegrationBody body;
    int result;
    std::vector<Expected> expected;
};

// The cases cover where a body may end, which lengths are refused, how each kind of field becomes
// text, and how the tables of different ids order their rows.
std::vector<DecodeCase> DecodeCases()
{
    // Values are compared as texts whatever their kind: binary fields as upper-case hexadecimal,
    // so 02 03 gives "0203", and integers as decimal numbers. Text fields come out as their
    // characters.
    const std::vector<Expected> allProtect = {
        {"member", "username", "alice"},       {"dataelement", "name", "CC_NUMBER"},
        {"oldexternaliv", "data", "01"},       {"newexternaliv", "data", "0203"},
        {"oldexternaltweak", "data", "04"},    {"newexternaltweak", "data", "05"},
        {"plaintextencoding", "data", "ABCD"}, {"targetuserfirstcall", "firstcall", "1"},
        {"function", "functiontype", "2"},     {"datatype", "datatype", "3"},
        {"encryptdata", "data", "DEAD"},       {"isnull", "nullindicator", "0"},
        {"securitycoordinate", "sc_id", "7"},  {"databaseorapplicationvendor", "vendor", "8"},
    };
    // A field is read while more than four bytes remain. In "zero length field in the middle" the
    // body has 9 + 4 + 5 + 4 = 22 bytes: at 9 there are 13 left, so the name is present and empty;
    // at 18 only the last length word is left, so newexternaliv is absent. Two stray bytes after
    // "alice" end the body in the same way. A length beyond the remaining bytes, such as 4 before
    // "abc", is a parse error instead.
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
        // For a case that must not load the results agree and the loop below has nothing to ask.
        // For the others a wrong result stops the test before values are read.
        ASSERT_EQ(translator.LoadData(Frame(c.id, c.body)), c.result);
        for (const Expected& e : c.expected)
        {
            // The list is question and answer at once: its name selects the element, and Decode
            // fills in the attributes.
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

// A body that was loaded can be asked repeatedly, in contrast to a reader that moves on with each
// call. After a good load the status reads as 1, although a request body has no field for it.
TEST(CIntegrationTranslator, DecodeGivesTheSameListAgainAndKeepsThePosition)
{
    CIntegrationTranslator translator;
    ASSERT_EQ(translator.LoadData(Frame(9052, IntegrationBody().Text("DE"))), RC_SUCCESS);
    CMessageAttributeList list{PString("dataelement")};
    // A leftover attribute shows whether Decode replaces the list's content or adds to it; the
    // count of 1 below means it was replaced.
    list.Add(CMessageAttribute(PString("stale"), PString("x")));
    ASSERT_EQ(translator.Decode(list), RC_SUCCESS);
    ASSERT_EQ(translator.Decode(list), RC_SUCCESS);
    EXPECT_EQ(list.GetCount(), 1u);
    int status = 0;
    EXPECT_EQ(translator.DecodeStatus(status), RC_SUCCESS);
    EXPECT_EQ(status, 1);
}

// A login body carries a password, so an error text may name the field and the message id but must
// not quote bytes of the body. The error text is the one a failed unpack hands to its caller.
TEST(CIntegrationTranslator, AFailedLoadNamesTheFieldButNotItsBytes)
{
    CIntegrationTranslator translator;
    const IntegrationBody body =
        IntegrationBody().Text("admin").Text("s3cret-pw").Word(50).Raw({'1', '2', '7'});
    ASSERT_EQ(translator.LoadData(Frame(1000, body)), RC_PARSE_ERROR);
    PString text;
    translator.GetError().GetMessage(text);
    const std::string message = text.c_str();
    EXPECT_NE(message.find("login.ipaddress"), std::string::npos) << message;
    EXPECT_NE(message.find("1000"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("admin"), std::string::npos) << message;
}

// The second body is shorter than the first. Its encryptdata must be absent, not the byte left
// from the body before, and its data element must be the new one.
TEST(CIntegrationTranslator, AReusedTranslatorForgetsTheEarlierBody)
{
    CIntegrationTranslator translator;
    ASSERT_EQ(translator.LoadData(Frame(9054, IntegrationBody().Text("FIRST").Bytes({1}))), RC_SUCCESS);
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
    // If the second load added to the first there would be 28 lists, more than the 20 a translator
    // holds, and this load would fail.
    ASSERT_EQ(translator.LoadData(Frame(9027, ProtectFields(14))), RC_SUCCESS);
}

// A translator made after others were deleted on the same thread (their
// storage is used again) knows nothing of their bodies, read or written.
TEST(CIntegrationTranslator, ANewTranslatorForgetsTheBodiesOfDeletedOnes)
{
    {
        // Both translators are destroyed at the end of this block, so the loop below can get their
        // storage again. One has read a full protect body and the other holds a value that was
        // never written out.
        auto read = std::make_unique<CIntegrationTranslator>();
        ASSERT_EQ(read->LoadData(Frame(9027, ProtectFields(14))), RC_SUCCESS);
        auto written = std::make_unique<CIntegrationTranslator>();
        written->EncodeStatus(1);
        ASSERT_EQ(written->EncodeNumber("isnull", "nullindicator", 5), RC_SUCCESS);
    }
    // Each round deletes two translators of its own, so later rounds also run on storage that
    // earlier rounds have used.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        auto translator = std::make_unique<CIntegrationTranslator>();
        ASSERT_EQ(translator->LoadData(Frame(9054, IntegrationBody().Text("SECOND"))), RC_SUCCESS);
        PString value;
        bool found = false;
        ASSERT_EQ(translator->DecodeAttribute("dataelement", "name", value, found), RC_SUCCESS);
        EXPECT_STREQ(value.c_str(), "SECOND");
        long long number = 0;
        // The earlier translator stored 5 under exactly this name, and the earlier protect body
        // held 0 there. Either one showing up here would mean that the storage was handed on
        // without being cleared.
        EXPECT_EQ(translator->DecodeNumber("isnull", "nullindicator", number, found), RC_NOT_FOUND);
        CByteBuffer bytes;
        EXPECT_EQ(translator->DecodeBytes("encryptdata", "data", bytes, found), RC_NOT_FOUND);

        auto answer = std::make_unique<CIntegrationTranslator>();
        answer->EncodeStatus(1);
        CByteBuffer out;
        EXPECT_EQ(answer->GetResult(out, CRequest(9028)), RC_NOT_FOUND) << "no value of an earlier answer";
    }
}

// Names handed in as the translator's own texts and as copies of them read
// and write the same values: only the comparison of the characters is saved.
TEST(CIntegrationTranslatorEquivalence, TableNamesAnswerAsCopiesOfTheNames)
{
    EXPECT_STREQ(CIntegrationTranslator::TableName("encryptdata"), "encryptdata");
    const char* unknown = "notatablename";
    // These are pointers to characters, so the comparison is one of addresses: a name the tables
    // do not know comes back as the very pointer that was passed in. Callers can therefore pass
    // any name through TableName without a check.
    EXPECT_EQ(CIntegrationTranslator::TableName(unknown), unknown);
    for (const auto& layout : integrationcases::Layouts())
    {
        SCOPED_TRACE(layout.first);
        // A body whose every field is filled, read through both kinds of names.
        IntegrationBody body;
        for (const integrationcases::stRow& row : layout.second)
        {
            // The kind of a row decides how its field must be built. An integer row needs a field
            // of length 4, or the load is refused; a text row gets its own attribute name, so a
            // value read from the wrong row is noticed.
            if (row.kind == 'i')
            {
                body.Int(42);
            }
            else if (row.kind == 'b')
            {
                body.Bytes({0x0A, 0xB1});
            }
            else
            {
                body.Text(std::string("v-") + row.attribute);
            }
        }
        CIntegrationTranslator byTable;
        CIntegrationTranslator byCopy;
        // The result is only required to be the same for both translators, so a layout whose body
        // does not load is compared as well.
        const int loaded = byTable.LoadData(Frame(layout.first, body));
        ASSERT_EQ(byCopy.LoadData(Frame(layout.first, body)), loaded);
        // Twice over the rows, and once more in reverse, so that every
        // lookup order is asked.
        std::vector<integrationcases::stRow> asked = layout.second;
        asked.insert(asked.end(), layout.second.rbegin(), layout.second.rend());
        for (const integrationcases::stRow& row : asked)
        {
            SCOPED_TRACE(std::string(row.element) + "." + row.attribute);
            // The copies have the same characters at another address, so a lookup that compares
            // pointers first has to fall back on comparing the texts.
            const std::string element = row.element;
            const std::string attribute = row.attribute;
            const char* tableElement = CIntegrationTranslator::TableName(row.element);
            const char* tableAttribute = CIntegrationTranslator::TableName(row.attribute);
            PString a;
            PString b;
            bool foundA = false;
            bool foundB = false;
            EXPECT_EQ(byTable.DecodeAttribute(tableElement, tableAttribute, a, foundA),
                      byCopy.DecodeAttribute(element.c_str(), attribute.c_str(), b, foundB));
            EXPECT_EQ(foundA, foundB);
            EXPECT_STREQ(a.c_str(), b.c_str());
            // Both start from the same value, so a read that leaves its output alone still
            // compares equal, and a difference shows if just one side writes to it.
            long long numberA = -1;
            long long numberB = -1;
            EXPECT_EQ(byTable.DecodeNumber(tableElement, tableAttribute, numberA, foundA),
                      byCopy.DecodeNumber(element.c_str(), attribute.c_str(), numberB, foundB));
            EXPECT_EQ(numberA, numberB);
            CByteBuffer bytesA;
            CByteBuffer bytesB;
            EXPECT_EQ(byTable.DecodeBytes(tableElement, tableAttribute, bytesA, foundA),
                      byCopy.DecodeBytes(element.c_str(), attribute.c_str(), bytesB, foundB));
            EXPECT_EQ(BufferBytes(bytesA), BufferBytes(bytesB));
        }
        // Written back under the same id through both kinds of names.
        CIntegrationTranslator writeTable;
        CIntegrationTranslator writeCopy;
        writeTable.EncodeStatus(1);
        writeCopy.EncodeStatus(1);
        for (const integrationcases::stRow& row : layout.second)
        {
            const std::string element = row.element;
            const std::string attribute = row.attribute;
            // The number goes into every row, whatever its kind. In a binary row it counts as the
            // text "7", which is not a whole number of hexadecimal bytes and so is written as an
            // empty field; the two outputs must agree there too.
            EXPECT_EQ(writeTable.EncodeNumber(CIntegrationTranslator::TableName(row.element),
                                              CIntegrationTranslator::TableName(row.attribute), 7),
                      writeCopy.EncodeNumber(element.c_str(), attribute.c_str(), 7));
        }
        CByteBuffer outTable;
        CByteBuffer outCopy;
        EXPECT_EQ(writeTable.GetResult(outTable, CRequest(layout.first)),
                  writeCopy.GetResult(outCopy, CRequest(layout.first)));
        EXPECT_EQ(BufferBytes(outTable), BufferBytes(outCopy));
    }
}

// The lists a protect response writes, one attribute each.
void EncodeResponse(CIntegrationTranslator& translator, const char* data = "0102", bool withIsNull = true)
{
    // The results of the Encode calls are not looked at. A value that was refused shows up later,
    // when GetResult finds no entry for its row.
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("logtype"), 1u)));
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 3u)));
    translator.Encode(CMessageAttributeList(PString("returnvalue"),
                                            CMessageAttribute(PString("errormessage"), PString(""))));
    translator.Encode(
        CMessageAttributeList(PString("encryptdata"), CMessageAttribute(PString("data"), PString(data))));
    // Leaving this list out makes a gap in the middle of the 9028 table, which the test of a
    // missing row needs.
    if (withIsNull)
    {
        translator.Encode(
            CMessageAttributeList(PString("isnull"), CMessageAttribute(PString("nullindicator"), 0)));
    }
    translator.Encode(CMessageAttributeList(PString("noaccessdataelement"),
                                            CMessageAttribute(PString("noaccessoperation"), 0)));
}

// The result is checked with EXPECT, so the bytes are handed back on a failure too. Each call uses
// up what was stored: asking again without new values finds no first row.
Bytes Result(CIntegrationTranslator& translator, unsigned int id, int expected = RC_SUCCESS)
{
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest(id)), expected);
    return BufferBytes(out);
}

// Status 1, log type 1, return code 3, an empty error message as a bare zero length word, two data
// bytes, and two integers of 0. An integer takes 4 + 4 bytes, so the size is 3 * 8 + 4 + 6 + 2 * 8
// = 50.
const Bytes kGoldenProtectResponse =
    IntegrationBody().Int(1).Int(1).Int(3).Word(0).Bytes({0x01, 0x02}).Int(0).Int(0).Get();

// The values go in as numbers, texts and hexadecimal digits and come out in the kind each row asks
// for: the text "0102" becomes the two bytes 01 02. The status is not stored as a list but still
// takes the first field.
TEST(CIntegrationTranslator, WritesAResponseWithItsStatusField)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    EncodeResponse(translator);
    EXPECT_EQ(Result(translator, 9028), kGoldenProtectResponse);
    EXPECT_EQ(kGoldenProtectResponse.size(), 50u);
}

// The second answer has the same size as the first, so values appended to the earlier ones would
// show in its length, and values not replaced would show in its data byte.
TEST(CIntegrationTranslator, EachBodyStartsFromNothing)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    EncodeResponse(translator);
    EXPECT_EQ(Result(translator, 9028), kGoldenProtectResponse);
    translator.EncodeStatus(1);
    EncodeResponse(translator, "0304");
    const Bytes second = Result(translator, 9028);
    ASSERT_EQ(second.size(), 50u);
    // The first data byte lies behind three integers of 8 bytes, the empty message of 4 and the
    // data's own length word of 4: 24 + 4 + 4 = 32. It would be 01 if the first answer's data had
    // survived.
    EXPECT_EQ(second[32], 0x03);
    // Nothing stored: the first row is missing.
    Result(translator, 9028, RC_NOT_FOUND);
}

// A translator reset after any use (as a connection keeps one between its
// requests) answers every question as a new one does.
TEST(CIntegrationTranslator, AResetTranslatorAnswersAsANewOne)
{
    // The last length word claims 50 bytes and one follows, so the load fails and leaves an error
    // text for Reset to remove.
    const IntegrationBody badLogin = IntegrationBody().Text("admin").Text("pw").Word(50).Raw({'1'});
    // Each use leaves something different behind: an error text, a loaded body, fields read from a
    // frame that is gone by the time of the reset, or a started answer with status 0 and values
    // that were not fetched.
    const std::vector<std::pair<std::string, std::function<void(CIntegrationTranslator&)>>> uses = {
        {"failed load", [&](CIntegrationTranslator& t) { t.LoadData(Frame(1000, badLogin)); }},
        {"read body", [](CIntegrationTranslator& t) { t.LoadData(Frame(9027, ProtectFields(14))); }},
        {"fields read in place",
         [](CIntegrationTranslator& t)
         {
             const CRequest frame = Frame(9054, IntegrationBody().Text("FIRST").Bytes({1}));
             // ReadFields fills an array of the caller's, so it is given room for the largest
             // table. The frame must stay alive while the fields are used, because they point into
             // its content.
             CIntegrationTranslator::stBodyField fields[CIntegrationTranslatorMapping::m_ui4MaxRows];
             unsigned int read = 0;
             t.ReadFields(9054, frame.GetContent(), fields, CIntegrationTranslatorMapping::m_ui4MaxRows, read);
         }},
        {"answer being written",
         [](CIntegrationTranslator& t)
         {
             t.EncodeStatus(0);
             EncodeResponse(t);
         }},
    };
    // Turns error text, status, a lookup and a result into one string, so a single comparison
    // covers them all. Results are joined with their outputs, which shows a changed output even
    // when the result is the same. GetResult comes last because it uses up the stored values.
    const auto observe = [](CIntegrationTranslator& t)
    {
        std::string seen = t.GetErrorText().c_str();
        // Starts from a value that is no status in these tests, so a DecodeStatus that leaves its
        // output alone can be told from one that sets it.
        int status = 7;
        seen += "|" + std::to_string(t.DecodeStatus(status)) + ":" + std::to_string(status);
        PString value;
        bool found = false;
        seen += "|" + std::to_string(t.DecodeAttribute("dataelement", "name", value, found)) + value.c_str();
        CByteBuffer out;
        seen += "|" + std::to_string(t.GetResult(out, CRequest(9028))) + ":" + std::to_string(out.GetCount());
        return seen;
    };
    CIntegrationTranslator fresh;
    // What a new translator answers is taken from one and not written down here, so this test does
    // not need to change when those answers do.
    const std::string expected = observe(fresh);
    for (const auto& use : uses)
    {
        SCOPED_TRACE(use.first);
        CIntegrationTranslator translator;
        use.second(translator);
        translator.Reset();
        EXPECT_EQ(observe(translator), expected);
    }
}

// A translator that a connection keeps holds no more than 64 KiB of body
// storage after a reset, however large the request it read.
TEST(CIntegrationTranslator, AResetKeepsAtMostTheKeptBodySize)
{
    // One size lies well below the limit of 65536 bytes and one far above it at 8388608, so a
    // storage that is simply kept would fail in the second round.
    for (size_t size : {size_t{100}, size_t{8u * 1024u * 1024u}})
    {
        SCOPED_TRACE(size);
        CIntegrationTranslator translator;
        const std::vector<unsigned char> value(size, 0x5A);
        ASSERT_EQ(translator.LoadData(Frame(9054, IntegrationBody().Text("AES256").Bytes(value))), 1);
        // Before the reset the translator holds at least the value itself, which shows that
        // KeptBodyBytes does count the body and the limit below is not met by a constant 0.
        EXPECT_GE(translator.KeptBodyBytes(), size);
        translator.Reset();
        EXPECT_LE(translator.KeptBodyBytes(), 64u * 1024u);
    }
}

// The same stored lists can give different bodies, because the table of the id passed to GetResult
// decides which values are written, in which order and as what kind.
TEST(CIntegrationTranslator, WritesByTheTableOfTheGivenId)
{
    CIntegrationTranslator translator;

    // 9009 and 9011 have no status field and carry their data as text.
    for (unsigned int id : {9009u, 9011u})
    {
        translator.EncodeStatus(1);
        translator.Encode(
            CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 5u)));
        translator.Encode(
            CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("rowid"), 6u)));
        translator.Encode(CMessageAttributeList(PString("returnvalue"),
                                                CMessageAttribute(PString("errormessage"), PString("m"))));
        translator.Encode(
            CMessageAttributeList(PString("encryptdata"), CMessageAttribute(PString("data"), PString("AB"))));
        // The expected body begins with the return code, so the status 1 set above is not written
        // for these ids. The data goes out as the two characters "AB" with length 2, where a
        // binary row would write the single byte AB.
        EXPECT_EQ(Result(translator, id), IntegrationBody().Int(5).Int(6).Text("m").Text("AB").Get()) << id;
    }

    // The error layout (id 0); "parameter" lists have no row and are not written.
    translator.EncodeStatus(0);
    // One list may hold several attributes, and its order does not decide the output: the return
    // code is written before the description, and the id 600 is not written at all, since the body
    // goes from status to return code.
    CMessageAttributeList error{PString("error")};
    error.Add(CMessageAttribute(PString("id"), 600u));
    error.Add(CMessageAttribute(PString("description"), PString("bad")));
    // The cast gives 4294967288, which is written as FF FF FF F8, the same four bytes as the
    // signed -8.
    error.Add(CMessageAttribute(PString("retcode"), static_cast<unsigned int>(-8)));
    translator.Encode(error);
    translator.Encode(
        CMessageAttributeList(PString("parameter"), CMessageAttribute(PString("parameter"), PString("p"))));
    EXPECT_EQ(Result(translator, 0), IntegrationBody().Int(0).Int(0xFFFFFFF8).Text("bad").Get());

    // Integers are written from their text: -1 is FF FF FF FF, a text of
    // more than 10 characters 0, signed or not.
    const struct
    {
        // The sign counts as a character: "-1000000000" has 11 and gives 0, while "-999999999" has
        // 10 and gives 4294967296 - 999999999 = 3294967297, which is C4653601. "4294967295" has 10
        // characters and is written in full.
        const char* text;
        std::uint32_t written;
    } numbers[] = {{"-1", 0xFFFFFFFF},         {"12345678901", 0},         {"-2147483648", 0},
                   {"-1000000000", 0},         {"-999999999", 0xC4653601}, {"4294967295", 0xFFFFFFFF},
                   {"x", 0},                   {"-21474836480", 0}};
    for (const auto& n : numbers)
    {
        // GetResult used up the values of the round before, so status and return code are stored
        // again for each number.
        translator.EncodeStatus(1);
        translator.Encode(
            CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 2u)));
        translator.Encode(
            CMessageAttributeList(PString("dataelement"), CMessageAttribute(PString("id"), PString(n.text))));
        EXPECT_EQ(Result(translator, 9053), IntegrationBody().Int(1).Int(2).Int(n.written).Get()) << n.text;
    }
}

// "1AB" has an odd number of digits, so it is neither cut to one byte nor padded; the field is
// written empty, exactly as for an empty text, and the answer is still a success.
TEST(CIntegrationTranslator, BinaryFieldsThatAreNotWholeHexBytesAreEmpty)
{
    for (const char* text : {"1AB", ""})
    {
        CIntegrationTranslator translator;
        translator.EncodeStatus(1);
        EncodeResponse(translator, text);
        const Bytes body = Result(translator, 9028);
        // The usual 50 bytes less the two data bytes. Bytes 28 to 31 are the data's length word,
        // behind three integers and the empty message.
        ASSERT_EQ(body.size(), 48u) << text;
        EXPECT_EQ(Bytes(body.begin() + 28, body.begin() + 32), Bytes({0, 0, 0, 0})) << text;
    }
}

// The first list has the right element name but not the attribute, so the search goes on past it.
// The second gives 4 and the third is not used. EncodeStatus is not called here, so the status
// field is written as 0.
TEST(CIntegrationTranslator, TheFirstListThatHoldsTheAttributeGivesTheValue)
{
    CIntegrationTranslator translator;
    translator.Encode(CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("other"), 9u)));
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 4u)));
    translator.Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), 5u)));
    EXPECT_EQ(Result(translator, 1001), IntegrationBody().Int(0).Int(4).Get());
}

// Writing goes row by row and stops at the first one without a value, here isnull. The caller gets
// RC_NOT_FOUND together with a partial body, so it has to check the result before using the
// buffer.
TEST(CIntegrationTranslator, AMissingRowStopsWritingWithNotFound)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    EncodeResponse(translator, "0102", false);
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest(9028)), RC_NOT_FOUND);
    // The fields before the gap are written.
    EXPECT_EQ(out.GetCount(), 34u);

    // An id without a table fails before a row is written, and the buffer is emptied, so the 34
    // bytes from the call before do not remain in it.
    EXPECT_EQ(translator.GetResult(out, CRequest(9033)), RC_FAILED);
    EXPECT_EQ(out.GetCount(), 0u);
}

// A refused list or sequence must not harm what is already stored: after both refusals the first
// of the twenty still gives the value.
TEST(CIntegrationTranslator, HoldsAtMostTwentyLists)
{
    CIntegrationTranslator translator;
    for (unsigned int i = 0; i < 20; ++i)
    {
        // The values run from 10 to 29, so the expected 10 identifies the first list and no other.
        ASSERT_EQ(translator.Encode(CMessageAttributeList(PString("returnvalue"),
                                                          CMessageAttribute(PString("retcode"), i + 10))),
                  RC_SUCCESS);
    }
    EXPECT_EQ(translator.Encode(CMessageAttributeList(PString("x"))), RC_BUFFER_TOO_SMALL);
    // Two lists do not fit when all 20 places are taken. Their content does not matter, since they
    // have no name and no attribute.
    EXPECT_EQ(translator.Encode(std::deque<CMessageAttributeList>(2)), RC_BUFFER_TOO_SMALL);
    EXPECT_EQ(Result(translator, 1001), IntegrationBody().Int(0).Int(10).Get());

    // An empty sequence is written as nothing.
    EXPECT_EQ(translator.Encode(std::deque<CMessageAttributeList>()), RC_SUCCESS);
}

// A flat row of fields has no place for nested levels, sequences to be read or text encoded in
// advance, so these forms answer RC_NOT_SUPPORTED. Terminate has nothing to close here and
// succeeds.
TEST(CIntegrationTranslator, NestedFormsAreNotSupported)
{
    CIntegrationTranslator translator;
    CMessageAttributeList list;
    CMessagePosition position;
    std::deque<CMessageAttributeList> lists;
    PString text;
    EXPECT_EQ(translator.DecodeSubLevel(list, position), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.Decode(lists, PString("x")), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.Decode(lists, position, PString("x")), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.AddPreEncoded(PString("<x/>")), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.GetPreEncoded(text), RC_NOT_SUPPORTED);
    EXPECT_EQ(translator.Terminate(), RC_SUCCESS);
}

// Both tables given for id 1 take a place, so with ids 2 to 49 there are 2 + 48 = 50 and the next
// one is refused. A second table for an id does not replace the first: the lookup still gives the
// one with a row, not the empty one.
TEST(CIntegrationTranslatorMapping, StoresFiftyTablesAndFindsTheFirstOfAnId)
{
    CIntegrationTranslatorMapping mapping;
    stTranslatorFieldTag_ row = {"a", "b", eFieldText};
    stTranslatorFieldTag_* rows = nullptr;
    unsigned int count = 0;
    // Without a place for the rows the call is refused as a bad parameter, before the id is looked
    // for; with one, an id that was never set gives RC_FAILED.
    EXPECT_EQ(mapping.GetFields(1, count, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(mapping.GetFields(1, count, &rows), RC_FAILED);
    ASSERT_EQ(mapping.SetFields(1, 1, &row), RC_SUCCESS);
    // A table without rows is accepted and counts towards the fifty.
    ASSERT_EQ(mapping.SetFields(1, 0, &row), RC_SUCCESS);
    for (unsigned int id = 2; id <= 49; ++id)
    {
        ASSERT_EQ(mapping.SetFields(id, 1, &row), RC_SUCCESS);
    }
    // Fails because the places are used up, not because of the id; the lookup at the end confirms
    // that nothing was stored for it.
    EXPECT_EQ(mapping.SetFields(99, 1, &row), RC_FAILED);
    ASSERT_EQ(mapping.GetFields(1, count, &rows), RC_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(rows[0].m_szAttributeName, "b");
    EXPECT_EQ(mapping.GetFields(99, count, &rows), RC_FAILED);
}
} // namespace

namespace
{
// Folds a summary into 64 bits, one byte at a time, with unsigned arithmetic that wraps by
// definition. The recorded digests hold for exactly this start value, multiplier and order of
// steps, so a change to any of them makes both tables useless.
std::string Digest(const std::string& text)
{
    std::uint64_t h = 1469598103934665603ull;
    // Taken as unsigned, because a byte above 0x7F in a signed char would be extended with ones
    // and change the upper bits of h.
    for (const unsigned char c : text)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Sixteen digits and the closing zero. The width in the format keeps leading zeros, which the
    // comparison with the recorded texts needs: one of them begins with "003a".
    char out[17];
    snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// A recorded answer for one case. Entries are matched by position and the name is then compared,
// so the tables must keep the order in which the case functions give their cases.
struct stDigest
{
    const char* name;
    const char* digest;
};

// What the list path of the translator wrote and read for the cases of
// integrationtranslatorcases.h, digested (FNV-1a 64 of the summary text).
const stDigest kEncodeDigests[] = {
        {"9027 variant 0", "3f37db992e1cd82d"},
        {"9027 variant 1", "05d1ec9be0554218"},
        {"9027 variant 2", "e925368c6ecb0ed8"},
        {"9027 variant 3", "36f16d5ab78cdb92"},
        {"9027 variant 4", "19e651e4f7c9ef2b"},
        {"9027 variant 5", "80e2fa23a02abed7"},
        {"9029 variant 0", "3f37db992e1cd82d"},
        {"9029 variant 1", "05d1ec9be0554218"},
        {"9029 variant 2", "e925368c6ecb0ed8"},
        {"9029 variant 3", "36f16d5ab78cdb92"},
        {"9029 variant 4", "19e651e4f7c9ef2b"},
        {"9029 variant 5", "80e2fa23a02abed7"},
        {"9000 variant 0", "3f37db992e1cd82d"},
        {"9000 variant 1", "05d1ec9be0554218"},
        {"9000 variant 2", "e925368c6ecb0ed8"},
        {"9000 variant 3", "36f16d5ab78cdb92"},
        {"9000 variant 4", "19e651e4f7c9ef2b"},
        {"9000 variant 5", "80e2fa23a02abed7"},
        {"9004 variant 0", "61357066fca12abe"},
        {"9004 variant 1", "5c1df64be6e1b3b1"},
        {"9004 variant 2", "2e0fe11d1224d5b7"},
        {"9004 variant 3", "2cd19b0c04c399eb"},
        {"9004 variant 4", "8ad04c2d35ae88e3"},
        {"9004 variant 5", "67480f77f6c6ace9"},
        {"9006 variant 0", "3f37db992e1cd82d"},
        {"9006 variant 1", "05d1ec9be0554218"},
        {"9006 variant 2", "e925368c6ecb0ed8"},
        {"9006 variant 3", "36f16d5ab78cdb92"},
        {"9006 variant 4", "19e651e4f7c9ef2b"},
        {"9006 variant 5", "80e2fa23a02abed7"},
        {"9016 variant 0", "cf914b3b1ed51b76"},
        {"9016 variant 1", "fad72ac2b918d056"},
        {"9016 variant 2", "d66c835306ec74e5"},
        {"9016 variant 3", "0f887504e9106b4e"},
        {"9016 variant 4", "003a35a3c35e0bea"},
        {"9016 variant 5", "7381bcb57b38c6f8"},
        {"9014 variant 0", "89cb1ee12177b050"},
        {"9014 variant 1", "7e61a8932c4b5623"},
        {"9014 variant 2", "47f1dfc3256611c7"},
        {"9014 variant 3", "5b7bbb096ea11077"},
        {"9014 variant 4", "607d44dec61940ab"},
        {"9014 variant 5", "292c3f5e004319c5"},
        {"9008 variant 0", "4c580f801b382d9b"},
        {"9008 variant 1", "20c80f807855c8c5"},
        {"9008 variant 2", "6a5e5ecffcf07749"},
        {"9008 variant 3", "3d2cd1c510a01a0f"},
        {"9008 variant 4", "43c1f3a980b4bf20"},
        {"9008 variant 5", "bf614cdac34962d2"},
        {"9052 variant 0", "35aca4ac41969a53"},
        {"9052 variant 1", "7120cafc9079ec71"},
        {"9052 variant 2", "d66d1a82be5df7c5"},
        {"9052 variant 3", "26ec43e1287f9327"},
        {"9052 variant 4", "3bfcb088f106759c"},
        {"9052 variant 5", "8fa07a67008ae626"},
        {"9054 variant 0", "4cfc1e6b96682cf9"},
        {"9054 variant 1", "54616934f30a88a8"},
        {"9054 variant 2", "fc9a12a392757c22"},
        {"9054 variant 3", "2ba248051ee311e5"},
        {"9054 variant 4", "1679b21553333ab7"},
        {"9054 variant 5", "b5380b2851490ee1"},
        {"1000 variant 0", "b0e3e0c14069f327"},
        {"1000 variant 1", "38a0324a9f0c18cc"},
        {"1000 variant 2", "efd2179c52fe0682"},
        {"1000 variant 3", "1db2256a83b4385b"},
        {"1000 variant 4", "5e0556aa8549163d"},
        {"1000 variant 5", "6309a438e9cb4e51"},
        {"0 variant 0", "1a44a9464e948b33"},
        {"0 variant 1", "7aa77bf1a8a3fdd8"},
        {"0 variant 2", "9e84b62c64b3db4f"},
        {"0 variant 3", "b6a25bcd2197f4df"},
        {"0 variant 4", "39fca614cceb1048"},
        {"0 variant 5", "a30904991ca6d2a1"},
        {"9028 variant 0", "4ac70a1190ba9f41"},
        {"9028 variant 1", "cc18a01b100a710e"},
        {"9028 variant 2", "ca9c83486c294d49"},
        {"9028 variant 3", "82cc82a098430f26"},
        {"9028 variant 4", "76d85594409bac25"},
        {"9028 variant 5", "5b8ed7e07c16baa4"},
        {"9001 variant 0", "4ac70a1190ba9f41"},
        {"9001 variant 1", "cc18a01b100a710e"},
        {"9001 variant 2", "ca9c83486c294d49"},
        {"9001 variant 3", "82cc82a098430f26"},
        {"9001 variant 4", "76d85594409bac25"},
        {"9001 variant 5", "5b8ed7e07c16baa4"},
        {"9017 variant 0", "1401e5e355b410ca"},
        {"9017 variant 1", "b27182d2f10628ce"},
        {"9017 variant 2", "b3a9c914ead81de4"},
        {"9017 variant 3", "c65ccb965213a865"},
        {"9017 variant 4", "fbf8db75d71b124f"},
        {"9017 variant 5", "a774493fd72fa199"},
        {"9009 variant 0", "9e94703ba53964bc"},
        {"9009 variant 1", "77093c782cfad2ad"},
        {"9009 variant 2", "7a59eaf397700a51"},
        {"9009 variant 3", "c4c69175daab136c"},
        {"9009 variant 4", "d05dbbac8825da58"},
        {"9009 variant 5", "d787769e9e3fe203"},
        {"9011 variant 0", "9e94703ba53964bc"},
        {"9011 variant 1", "77093c782cfad2ad"},
        {"9011 variant 2", "7a59eaf397700a51"},
        {"9011 variant 3", "c4c69175daab136c"},
        {"9011 variant 4", "d05dbbac8825da58"},
        {"9011 variant 5", "d787769e9e3fe203"},
        {"9053 variant 0", "67ee395e768d7273"},
        {"9053 variant 1", "960ef6ab8fa2ebf3"},
        {"9053 variant 2", "470700e996c729f2"},
        {"9053 variant 3", "960ef6ab8fa2ebf3"},
        {"9053 variant 4", "f00316a1fb21fa96"},
        {"9053 variant 5", "f9f555e5d7bde3a0"},
        {"1001 variant 0", "fb4916a849834c3f"},
        {"1001 variant 1", "fb4916a849834c3f"},
        {"1001 variant 2", "2ec8ad15deee9659"},
        {"1001 variant 3", "fb4916a849834c3f"},
        {"1001 variant 4", "fb48e7a84982fc62"},
        {"1001 variant 5", "300809230fa9d7bc"},
        {"4242 variant 0", "9483a727cbad1e31"},
        {"4242 variant 1", "9483a727cbad1e31"},
        {"4242 variant 2", "9483a727cbad1e31"},
        {"4242 variant 3", "9483a727cbad1e31"},
        {"4242 variant 4", "9483a727cbad1e31"},
        {"4242 variant 5", "9483a727cbad1e31"},
        {"missing row", "8d1071dd429c1770"},
        {"first list with the attribute wins", "d058c82af5fe613f"},
        {"empty lists and unknown names", "dd28f854b49c9065"},
        {"twenty-one lists", "8a4299dc21ab2402"},
        {"twenty lists", "fb4915a849834a8c"},
};

// The same for reading, over whole bodies and bodies cut short. Cases that read alike have equal
// digests: all bodies under id 4242 share one, and the bodies cut to 0 bytes share another under
// the remaining ids. A change that alters one of such a group alone is therefore worth a second
// look.
const stDigest kDecodeDigests[] = {
        {"9027 whole 0", "9acdafa5def1041b"},
        {"9027 0 cut 0", "1f3efe504cc4bff0"},
        {"9027 0 cut 37", "a20a76d9efa9949c"},
        {"9027 0 cut 74", "46dfad0cdbc2562e"},
        {"9027 0 cut 111", "af1223d8a2eb0378"},
        {"9027 0 cut 148", "b6f9f809a8ead9bd"},
        {"9027 whole 1", "b34d30e046fa9425"},
        {"9027 whole 2", "6c28bccf466be16b"},
        {"9027 whole 3", "56cbae5901140212"},
        {"9027 3 cut 3", "1f3efe504cc4bff0"},
        {"9027 3 cut 52", "0deafefbd9f5cc9d"},
        {"9027 3 cut 101", "0deafefbd9f5cc9d"},
        {"9027 3 cut 150", "0deafefbd9f5cc9d"},
        {"9027 3 cut 199", "0deafefbd9f5cc9d"},
        {"9027 3 cut 248", "0deafefbd9f5cc9d"},
        {"9027 3 cut 297", "0deafefbd9f5cc9d"},
        {"9027 3 cut 346", "81ae419e8928f22a"},
        {"9027 3 cut 395", "799df5b5bbf0b3d7"},
        {"9027 3 cut 444", "cb11790bdb5a80e4"},
        {"9027 3 cut 493", "4fa54b802da57f8c"},
        {"9027 3 cut 542", "e860bb141ceae84c"},
        {"9027 3 cut 591", "a39ac04d4782c705"},
        {"9027 3 cut 640", "a39ac04d4782c705"},
        {"9029 whole 0", "9acdafa5def1041b"},
        {"9029 0 cut 0", "1f3efe504cc4bff0"},
        {"9029 0 cut 37", "a20a76d9efa9949c"},
        {"9029 0 cut 74", "46dfad0cdbc2562e"},
        {"9029 0 cut 111", "af1223d8a2eb0378"},
        {"9029 0 cut 148", "b6f9f809a8ead9bd"},
        {"9029 whole 1", "b34d30e046fa9425"},
        {"9029 whole 2", "6c28bccf466be16b"},
        {"9029 whole 3", "56cbae5901140212"},
        {"9029 3 cut 3", "1f3efe504cc4bff0"},
        {"9029 3 cut 52", "0deafefbd9f5cc9d"},
        {"9029 3 cut 101", "0deafefbd9f5cc9d"},
        {"9029 3 cut 150", "0deafefbd9f5cc9d"},
        {"9029 3 cut 199", "0deafefbd9f5cc9d"},
        {"9029 3 cut 248", "0deafefbd9f5cc9d"},
        {"9029 3 cut 297", "0deafefbd9f5cc9d"},
        {"9029 3 cut 346", "81ae419e8928f22a"},
        {"9029 3 cut 395", "799df5b5bbf0b3d7"},
        {"9029 3 cut 444", "cb11790bdb5a80e4"},
        {"9029 3 cut 493", "4fa54b802da57f8c"},
        {"9029 3 cut 542", "e860bb141ceae84c"},
        {"9029 3 cut 591", "a39ac04d4782c705"},
        {"9029 3 cut 640", "a39ac04d4782c705"},
        {"9000 whole 0", "9acdafa5def1041b"},
        {"9000 0 cut 0", "1f3efe504cc4bff0"},
        {"9000 0 cut 37", "a20a76d9efa9949c"},
        {"9000 0 cut 74", "46dfad0cdbc2562e"},
        {"9000 0 cut 111", "af1223d8a2eb0378"},
        {"9000 0 cut 148", "b6f9f809a8ead9bd"},
        {"9000 whole 1", "b34d30e046fa9425"},
        {"9000 whole 2", "6c28bccf466be16b"},
        {"9000 whole 3", "56cbae5901140212"},
        {"9000 3 cut 3", "1f3efe504cc4bff0"},
        {"9000 3 cut 52", "0deafefbd9f5cc9d"},
        {"9000 3 cut 101", "0deafefbd9f5cc9d"},
        {"9000 3 cut 150", "0deafefbd9f5cc9d"},
        {"9000 3 cut 199", "0deafefbd9f5cc9d"},
        {"9000 3 cut 248", "0deafefbd9f5cc9d"},
        {"9000 3 cut 297", "0deafefbd9f5cc9d"},
        {"9000 3 cut 346", "81ae419e8928f22a"},
        {"9000 3 cut 395", "799df5b5bbf0b3d7"},
        {"9000 3 cut 444", "cb11790bdb5a80e4"},
        {"9000 3 cut 493", "4fa54b802da57f8c"},
        {"9000 3 cut 542", "e860bb141ceae84c"},
        {"9000 3 cut 591", "a39ac04d4782c705"},
        {"9000 3 cut 640", "a39ac04d4782c705"},
        {"9004 whole 0", "680d5a2d93b6d166"},
        {"9004 0 cut 0", "1f3efe504cc4bff0"},
        {"9004 0 cut 37", "520503b5e248df28"},
        {"9004 0 cut 74", "0f305dbe34ac7929"},
        {"9004 0 cut 111", "05761c88099ed6b7"},
        {"9004 0 cut 148", "b757c0515c9160a6"},
        {"9004 0 cut 185", "de39f2de31648b5b"},
        {"9004 whole 1", "fa650810a26d7df6"},
        {"9004 whole 2", "c303bcf98fd6075f"},
        {"9004 whole 3", "48ac058b20ef6c9e"},
        {"9004 3 cut 3", "1f3efe504cc4bff0"},
        {"9004 3 cut 52", "0deafefbd9f5cc9d"},
        {"9004 3 cut 101", "0deafefbd9f5cc9d"},
        {"9004 3 cut 150", "0deafefbd9f5cc9d"},
        {"9004 3 cut 199", "0deafefbd9f5cc9d"},
        {"9004 3 cut 248", "0deafefbd9f5cc9d"},
        {"9004 3 cut 297", "0deafefbd9f5cc9d"},
        {"9004 3 cut 346", "0911d69a7a743f64"},
        {"9004 3 cut 395", "7ba6a2331e278907"},
        {"9004 3 cut 444", "7ba6a2331e278907"},
        {"9004 3 cut 493", "61c4a27a62ff83d9"},
        {"9004 3 cut 542", "d9cfa595322e113a"},
        {"9004 3 cut 591", "5fe3337c3e93e090"},
        {"9004 3 cut 640", "7fb8f40f90ffd57b"},
        {"9004 3 cut 689", "7fb8f40f90ffd57b"},
        {"9006 whole 0", "72ef586ebbf740f7"},
        {"9006 0 cut 0", "1f3efe504cc4bff0"},
        {"9006 0 cut 37", "a20a76d9efa9949c"},
        {"9006 0 cut 74", "46dfad0cdbc2562e"},
        {"9006 0 cut 111", "af1223d8a2eb0378"},
        {"9006 0 cut 148", "0041dcf325005ef1"},
        {"9006 whole 1", "f7d973eb70ff9265"},
        {"9006 whole 2", "070ff81fdfa57cf7"},
        {"9006 whole 3", "7fd397a1c7d24d3e"},
        {"9006 3 cut 3", "1f3efe504cc4bff0"},
        {"9006 3 cut 52", "0deafefbd9f5cc9d"},
        {"9006 3 cut 101", "0deafefbd9f5cc9d"},
        {"9006 3 cut 150", "0deafefbd9f5cc9d"},
        {"9006 3 cut 199", "0deafefbd9f5cc9d"},
        {"9006 3 cut 248", "0deafefbd9f5cc9d"},
        {"9006 3 cut 297", "0deafefbd9f5cc9d"},
        {"9006 3 cut 346", "81ae419e8928f22a"},
        {"9006 3 cut 395", "799df5b5bbf0b3d7"},
        {"9006 3 cut 444", "cb11790bdb5a80e4"},
        {"9006 3 cut 493", "4fa54b802da57f8c"},
        {"9006 3 cut 542", "e860bb141ceae84c"},
        {"9006 3 cut 591", "a39ac04d4782c705"},
        {"9006 3 cut 640", "a39ac04d4782c705"},
        {"9016 whole 0", "55f80cfb12f25ee9"},
        {"9016 0 cut 0", "1f3efe504cc4bff0"},
        {"9016 0 cut 37", "a20a76d9efa9949c"},
        {"9016 0 cut 74", "46dfad0cdbc2562e"},
        {"9016 0 cut 111", "af1223d8a2eb0378"},
        {"9016 whole 1", "7fdce0d0eeae7c19"},
        {"9016 whole 2", "d080c653c4ea934f"},
        {"9016 whole 3", "99e6fc2dbd369b32"},
        {"9016 3 cut 3", "1f3efe504cc4bff0"},
        {"9016 3 cut 52", "0deafefbd9f5cc9d"},
        {"9016 3 cut 101", "0deafefbd9f5cc9d"},
        {"9016 3 cut 150", "0deafefbd9f5cc9d"},
        {"9016 3 cut 199", "0deafefbd9f5cc9d"},
        {"9016 3 cut 248", "0deafefbd9f5cc9d"},
        {"9016 3 cut 297", "0deafefbd9f5cc9d"},
        {"9016 3 cut 346", "81ae419e8928f22a"},
        {"9016 3 cut 395", "799df5b5bbf0b3d7"},
        {"9016 3 cut 444", "cb11790bdb5a80e4"},
        {"9016 3 cut 493", "4fa54b802da57f8c"},
        {"9016 3 cut 542", "e860bb141ceae84c"},
        {"9016 3 cut 591", "a39ac04d4782c705"},
        {"9014 whole 0", "adcb086d4b18c125"},
        {"9014 0 cut 0", "1f3efe504cc4bff0"},
        {"9014 0 cut 37", "a20a76d9efa9949c"},
        {"9014 0 cut 74", "46dfad0cdbc2562e"},
        {"9014 0 cut 111", "af1223d8a2eb0378"},
        {"9014 whole 1", "55d156b6f81c703e"},
        {"9014 whole 2", "f57488377b6708e6"},
        {"9014 whole 3", "9cf0ab931cb7c8f0"},
        {"9014 3 cut 3", "1f3efe504cc4bff0"},
        {"9014 3 cut 52", "0deafefbd9f5cc9d"},
        {"9014 3 cut 101", "0deafefbd9f5cc9d"},
        {"9014 3 cut 150", "0deafefbd9f5cc9d"},
        {"9014 3 cut 199", "0deafefbd9f5cc9d"},
        {"9014 3 cut 248", "0deafefbd9f5cc9d"},
        {"9014 3 cut 297", "0deafefbd9f5cc9d"},
        {"9014 3 cut 346", "81ae419e8928f22a"},
        {"9014 3 cut 395", "799df5b5bbf0b3d7"},
        {"9014 3 cut 444", "cb11790bdb5a80e4"},
        {"9014 3 cut 493", "4fa54b802da57f8c"},
        {"9014 3 cut 542", "e860bb141ceae84c"},
        {"9014 3 cut 591", "a39ac04d4782c705"},
        {"9008 whole 0", "0b95cf1cfbe0981c"},
        {"9008 0 cut 0", "1f3efe504cc4bff0"},
        {"9008 0 cut 37", "adf9470803e35251"},
        {"9008 0 cut 74", "adf9470803e35251"},
        {"9008 0 cut 111", "adf9470803e35251"},
        {"9008 0 cut 148", "adf9470803e35251"},
        {"9008 0 cut 185", "adf9470803e35251"},
        {"9008 0 cut 222", "adf9470803e35251"},
        {"9008 0 cut 259", "adf9470803e35251"},
        {"9008 0 cut 296", "adf9470803e35251"},
        {"9008 0 cut 333", "6a55f0d98c3bc049"},
        {"9008 whole 1", "59f19280988ede1c"},
        {"9008 whole 2", "ce26a0fda37b9dce"},
        {"9008 whole 3", "ea7035abda8c101e"},
        {"9008 3 cut 3", "1f3efe504cc4bff0"},
        {"9008 3 cut 52", "0deafefbd9f5cc9d"},
        {"9008 3 cut 101", "0deafefbd9f5cc9d"},
        {"9008 3 cut 150", "0deafefbd9f5cc9d"},
        {"9008 3 cut 199", "0deafefbd9f5cc9d"},
        {"9008 3 cut 248", "0deafefbd9f5cc9d"},
        {"9008 3 cut 297", "0deafefbd9f5cc9d"},
        {"9052 whole 0", "1f3efe504cc4bff0"},
        {"9052 0 cut 0", "1f3efe504cc4bff0"},
        {"9052 whole 1", "d85bfeefc0298cd2"},
        {"9052 whole 2", "7679d0514648d2a6"},
        {"9052 whole 3", "293fce9cc5d87786"},
        {"9052 3 cut 3", "1f3efe504cc4bff0"},
        {"9052 3 cut 52", "0deafefbd9f5cc9d"},
        {"9052 3 cut 101", "0deafefbd9f5cc9d"},
        {"9052 3 cut 150", "0deafefbd9f5cc9d"},
        {"9052 3 cut 199", "0deafefbd9f5cc9d"},
        {"9052 3 cut 248", "0deafefbd9f5cc9d"},
        {"9052 3 cut 297", "0deafefbd9f5cc9d"},
        {"9054 whole 0", "0f8e639428bad88a"},
        {"9054 0 cut 0", "1f3efe504cc4bff0"},
        {"9054 whole 1", "48e6e1c69cc06201"},
        {"9054 whole 2", "99fcd2af5dfe392b"},
        {"9054 whole 3", "293fce9cc5d87786"},
        {"9054 3 cut 3", "1f3efe504cc4bff0"},
        {"9054 3 cut 52", "0deafefbd9f5cc9d"},
        {"9054 3 cut 101", "0deafefbd9f5cc9d"},
        {"9054 3 cut 150", "0deafefbd9f5cc9d"},
        {"9054 3 cut 199", "0deafefbd9f5cc9d"},
        {"9054 3 cut 248", "0deafefbd9f5cc9d"},
        {"9054 3 cut 297", "0deafefbd9f5cc9d"},
        {"1000 whole 0", "d2fda09d50c0408a"},
        {"1000 0 cut 0", "1f3efe504cc4bff0"},
        {"1000 whole 1", "e59821a6e8cbe558"},
        {"1000 whole 2", "e1b5bd1736735266"},
        {"1000 whole 3", "f3b42664dffff2d6"},
        {"1000 3 cut 3", "1f3efe504cc4bff0"},
        {"1000 3 cut 52", "0deafefbd9f5cc9d"},
        {"1000 3 cut 101", "0deafefbd9f5cc9d"},
        {"1000 3 cut 150", "0deafefbd9f5cc9d"},
        {"1000 3 cut 199", "0deafefbd9f5cc9d"},
        {"1000 3 cut 248", "0deafefbd9f5cc9d"},
        {"1000 3 cut 297", "0deafefbd9f5cc9d"},
        {"0 whole 0", "eae2afc27245e8e8"},
        {"0 0 cut 0", "1f3efe504cc4bff0"},
        {"0 whole 1", "ca6f28146567a3a4"},
        {"0 whole 2", "f9e1b6aeec130623"},
        {"0 whole 3", "6370bb796b2241f2"},
        {"0 3 cut 3", "1f3efe504cc4bff0"},
        {"9028 whole 0", "c8149ce3624eac64"},
        {"9028 0 cut 0", "1f3efe504cc4bff0"},
        {"9028 0 cut 37", "02d3838941e5f412"},
        {"9028 whole 1", "40efc0b25287d53f"},
        {"9028 whole 2", "9e485ddb44f33c8a"},
        {"9028 whole 3", "e2f656c4e4a2429b"},
        {"9028 3 cut 3", "1f3efe504cc4bff0"},
        {"9028 3 cut 52", "7ee322822db0df3f"},
        {"9028 3 cut 101", "78704cf10389a57d"},
        {"9001 whole 0", "c8149ce3624eac64"},
        {"9001 0 cut 0", "1f3efe504cc4bff0"},
        {"9001 0 cut 37", "02d3838941e5f412"},
        {"9001 whole 1", "40efc0b25287d53f"},
        {"9001 whole 2", "9e485ddb44f33c8a"},
        {"9001 whole 3", "e2f656c4e4a2429b"},
        {"9001 3 cut 3", "1f3efe504cc4bff0"},
        {"9001 3 cut 52", "7ee322822db0df3f"},
        {"9001 3 cut 101", "78704cf10389a57d"},
        {"9017 whole 0", "12c710ac30c213ab"},
        {"9017 0 cut 0", "1f3efe504cc4bff0"},
        {"9017 0 cut 37", "02d3838941e5f412"},
        {"9017 0 cut 74", "02d3838941e5f412"},
        {"9017 0 cut 111", "02d3838941e5f412"},
        {"9017 0 cut 148", "02d3838941e5f412"},
        {"9017 0 cut 185", "02d3838941e5f412"},
        {"9017 0 cut 222", "02d3838941e5f412"},
        {"9017 0 cut 259", "02d3838941e5f412"},
        {"9017 0 cut 296", "02d3838941e5f412"},
        {"9017 0 cut 333", "02d3838941e5f412"},
        {"9017 whole 1", "7205bc30d1d77fef"},
        {"9017 whole 2", "07285864584eef48"},
        {"9017 whole 3", "4f71fec19d2faf71"},
        {"9017 3 cut 3", "1f3efe504cc4bff0"},
        {"9009 whole 0", "b3ceca18e9a7e0a5"},
        {"9009 0 cut 0", "1f3efe504cc4bff0"},
        {"9009 0 cut 37", "8bc11e328e97c1ff"},
        {"9009 0 cut 74", "8bc11e328e97c1ff"},
        {"9009 0 cut 111", "8bc11e328e97c1ff"},
        {"9009 0 cut 148", "8bc11e328e97c1ff"},
        {"9009 0 cut 185", "8bc11e328e97c1ff"},
        {"9009 0 cut 222", "8bc11e328e97c1ff"},
        {"9009 0 cut 259", "8bc11e328e97c1ff"},
        {"9009 0 cut 296", "8bc11e328e97c1ff"},
        {"9009 0 cut 333", "8bc11e328e97c1ff"},
        {"9009 whole 1", "9405450f5fd6cecd"},
        {"9009 whole 2", "8889ffcaeab0fc4f"},
        {"9009 whole 3", "e17fb3545a3d63d5"},
        {"9009 3 cut 3", "1f3efe504cc4bff0"},
        {"9011 whole 0", "b3ceca18e9a7e0a5"},
        {"9011 0 cut 0", "1f3efe504cc4bff0"},
        {"9011 0 cut 37", "8bc11e328e97c1ff"},
        {"9011 0 cut 74", "8bc11e328e97c1ff"},
        {"9011 0 cut 111", "8bc11e328e97c1ff"},
        {"9011 0 cut 148", "8bc11e328e97c1ff"},
        {"9011 0 cut 185", "8bc11e328e97c1ff"},
        {"9011 0 cut 222", "8bc11e328e97c1ff"},
        {"9011 0 cut 259", "8bc11e328e97c1ff"},
        {"9011 0 cut 296", "8bc11e328e97c1ff"},
        {"9011 0 cut 333", "8bc11e328e97c1ff"},
        {"9011 whole 1", "9405450f5fd6cecd"},
        {"9011 whole 2", "8889ffcaeab0fc4f"},
        {"9011 whole 3", "e17fb3545a3d63d5"},
        {"9011 3 cut 3", "1f3efe504cc4bff0"},
        {"9053 whole 0", "4240dc39171f1f7e"},
        {"9053 0 cut 0", "1f3efe504cc4bff0"},
        {"9053 whole 1", "226704050ac66794"},
        {"9053 whole 2", "fdef6eaec759dcf0"},
        {"9053 whole 3", "e34fb08637a4104b"},
        {"9053 3 cut 3", "1f3efe504cc4bff0"},
        {"1001 whole 0", "75ada4749f2588fd"},
        {"1001 0 cut 0", "1f3efe504cc4bff0"},
        {"1001 whole 1", "cb902fd2bc7e8554"},
        {"1001 whole 2", "00057ae99165ac2c"},
        {"1001 whole 3", "664c2c406b3e94db"},
        {"1001 3 cut 3", "1f3efe504cc4bff0"},
        {"4242 whole 0", "589c45d72d22d2bb"},
        {"4242 0 cut 0", "589c45d72d22d2bb"},
        {"4242 0 cut 37", "589c45d72d22d2bb"},
        {"4242 whole 1", "589c45d72d22d2bb"},
        {"4242 whole 2", "589c45d72d22d2bb"},
        {"4242 whole 3", "589c45d72d22d2bb"},
        {"4242 3 cut 3", "589c45d72d22d2bb"},
        {"4242 3 cut 52", "589c45d72d22d2bb"},
        {"4242 3 cut 101", "589c45d72d22d2bb"},
        {"binary of three bytes", "f4e6c3509e2266ff"},
        {"integer of length 5", "508af50b1a8c8944"},
        {"length past the end", "49ee45b67ba61b2e"},
        {"length FF FF FF FF", "0deafefbd9f5cc9d"},
        {"trailing bytes", "435b070bc85c7496"},
};

// Runs each case and compares the digest of its summary with the recorded one. The array is taken
// by reference so that its length N is deduced and can be checked against the number of cases.
// Case has to be named by the caller, because it cannot be deduced from a plain function passed as
// a std::function.
template <typename Case, std::size_t N>
void ExpectDigests(const std::vector<Case>& cases, const stDigest (&digests)[N],
                   const std::function<std::string(const Case&)>& run)
{
    // Checked first because the loop uses one index for both; with unequal lengths it could run
    // past the end of cases.
    ASSERT_EQ(N, cases.size());
    for (std::size_t i = 0; i < N; ++i)
    {
        // A case that was added in the middle or moved stops here with the two names, instead of
        // reporting a wrong digest for every entry behind it.
        ASSERT_EQ(std::string(digests[i].name), cases[i].name);
        EXPECT_EQ(digests[i].digest, Digest(run(cases[i]))) << cases[i].name;
    }
}

// Tells whether a case can be written as single attributes. A list without attributes or with
// several has no such form. It is also the condition under which EncodeThroughAttributes may read
// attributes[0], which is not checked there. A case without any lists passes.
bool OneAttributeEach(const integrationcases::stEncodeCase& c)
{
    for (const integrationcases::stList& list : c.lists)
    {
        if (list.attributes.size() != 1)
        {
            return false;
        }
    }
    return true;
}

// The case written through EncodeAttribute, of this translator or of the
// interface's own form, in the summary form of EncodeThroughLists.
std::string EncodeThroughAttributes(const integrationcases::stEncodeCase& c, bool interfaceForm)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(c.status);
    // Holds 1, the success value, until a store fails and then keeps that first failure. Later
    // values are still offered, so the summary also shows what the translator does after a
    // refusal.
    int stored = 1;
    for (const integrationcases::stList& list : c.lists)
    {
        const char* element = list.element.c_str();
        const char* attribute = list.attributes[0].first.c_str();
        const PString value(list.attributes[0].second.c_str());
        // The qualified call runs the interface's form even though the translator has its own; the
        // plain call runs the translator's. Both store into the same object, so GetResult below
        // serves either.
        const int rc = interfaceForm ? translator.CMessageTranslator::EncodeAttribute(element, attribute, value)
                                     : translator.EncodeAttribute(element, attribute, value);
        if (rc != 1 && stored == 1)
        {
            stored = rc;
        }
    }
    CByteBuffer out;
    const int rc = translator.GetResult(out, CRequest(c.id));
    // The first failed store or 1, the result of GetResult, and the bytes in hexadecimal. The
    // layout must match the list path's summary character for character, since just the digests of
    // the two are compared.
    return std::to_string(stored) + "/" + std::to_string(rc) + ":" +
           integrationcases::Hex(out.GetData(), out.GetCount());
}
} // namespace

// The table answers were taken from the list path before values were
// stored flat; both paths still give them.
TEST(CIntegrationTranslatorEquivalence, ListPathsWriteAndReadAsBefore)
{
    // The case type is given explicitly so that the plain function can be converted to the
    // std::function parameter.
    ExpectDigests<integrationcases::stEncodeCase>(integrationcases::EncodeCases(), kEncodeDigests,
                                                  integrationcases::EncodeThroughLists);
    ExpectDigests<integrationcases::stDecodeCase>(integrationcases::DecodeCases(), kDecodeDigests,
                                                  integrationcases::DecodeThroughLists);
}

// Holds the two attribute forms against the digests recorded for lists, so storing a value alone
// must give the same bytes and the same results as wrapping it in a list of one.
TEST(CIntegrationTranslatorEquivalence, SingleAttributesWriteAsTheirLists)
{
    const std::vector<integrationcases::stEncodeCase> cases = integrationcases::EncodeCases();
    unsigned int checked = 0;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        if (!OneAttributeEach(cases[i]))
        {
            continue;
        }
        ++checked;
        // The index is that of the full set of cases, not of the ones checked, because the digest
        // table has an entry for the skipped ones as well. Its order is checked by the test of the
        // list paths.
        EXPECT_EQ(kEncodeDigests[i].digest, Digest(EncodeThroughAttributes(cases[i], false))) << cases[i].name;
        EXPECT_EQ(kEncodeDigests[i].digest, Digest(EncodeThroughAttributes(cases[i], true))) << cases[i].name;
    }
    // Guards the filter: if it let few cases through, or none, the loop would pass without having
    // compared much.
    EXPECT_GT(checked, 60u);
}

// LoadBody reads as LoadData; DecodeAttribute answers as Decode of the list
// and a lookup in it (the interface's own form) for every element and
// attribute name of the layouts and for unknown ones.
TEST(CIntegrationTranslatorEquivalence, InPlaceReadsAnswerAsListReads)
{
    // Begins with a name no layout is expected to have and with an empty one. Names that occur in
    // several layouts are added again each time, which costs repeated questions but changes no
    // answer.
    std::vector<std::string> attributes = {"unknown", ""};
    for (const auto& layout : integrationcases::Layouts())
    {
        for (const integrationcases::stRow& row : layout.second)
        {
            attributes.push_back(row.attribute);
        }
    }
    const std::vector<integrationcases::stDecodeCase> cases = integrationcases::DecodeCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const integrationcases::stDecodeCase& c = cases[i];
        const CByteBuffer content(c.body.data(), static_cast<unsigned int>(c.body.size()));
        CIntegrationTranslator translator;
        CHeader header;
        header.SetMessageId(c.id);
        // LoadBody takes header and content separately, where LoadData gets them in one frame. The
        // result is kept so that bodies which must be refused are compared too.
        const int loaded = translator.LoadBody(header, CRequestInfo(), content);
        CIntegrationTranslator reference;
        CRequest frame(c.id);
        frame.SetContent(content);
        ASSERT_EQ(reference.LoadData(frame), loaded) << c.name;
        for (const std::string& element : integrationcases::ProbeNames())
        {
            for (const std::string& attribute : attributes)
            {
                // Both values start with the same text and both flags with true, so an output that
                // one path clears on a failure and the other leaves alone is noticed.
                PString fast("untouched");
                PString slow("untouched");
                bool fastFound = true;
                bool slowFound = true;
                const int fastResult = translator.DecodeAttribute(element.c_str(), attribute.c_str(), fast, fastFound);
                // The qualified call goes through a decoded list and a search in it, and so serves
                // as the slow reference for the direct lookup.
                const int slowResult = reference.CMessageTranslator::DecodeAttribute(element.c_str(), attribute.c_str(),
                                                                                    slow, slowFound);
                const std::string where = c.name + " " + element + "." + attribute;
                ASSERT_EQ(slowResult, fastResult) << where;
                EXPECT_EQ(std::string(slow.c_str()), std::string(fast.c_str())) << where;
                // The found flag is compared just for successful reads; after a failure the two
                // forms may leave it different. The texts above are compared in either case.
                if (slowResult == 1)
                {
                    EXPECT_EQ(slowFound, fastFound) << where;
                }
            }
        }
    }
}

// Reading the fields in place accepts and refuses every body as loading it
// does, with the same error text, and hands out each field where it lies.
TEST(CIntegrationTranslatorEquivalence, FieldsReadInPlaceAsTheBodyLoads)
{
    for (const integrationcases::stDecodeCase& c : integrationcases::DecodeCases())
    {
        SCOPED_TRACE(c.name);
        const CByteBuffer content(c.body.data(), static_cast<unsigned int>(c.body.size()));
        CIntegrationTranslator loader;
        CHeader header;
        header.SetMessageId(c.id);
        const int loaded = loader.LoadBody(header, CRequestInfo(), content);
        CIntegrationTranslator reader;
        // Room for the largest table, so no id can need more entries than there are. The count of
        // fields in fact read comes back in read.
        CIntegrationTranslator::stBodyField fields[CIntegrationTranslatorMapping::m_ui4MaxRows];
        unsigned int read = 0;
        const int result = reader.ReadFields(c.id, content, fields, CIntegrationTranslatorMapping::m_ui4MaxRows, read);
        ASSERT_EQ(result, loaded);
        // Compared before the check for failure, because it is the refused bodies that give an
        // error text.
        EXPECT_EQ(std::string(reader.GetErrorText().c_str()), std::string(loader.GetErrorText().c_str()));
        // A refused body has no fields to walk, and its lengths may point past its end, which the
        // loop below relies on not happening.
        if (result != RC_SUCCESS)
        {
            continue;
        }
        // The number of rows for the id limits the walk, so bytes behind the last row are not
        // taken for further fields.
        const unsigned int rows = CIntegrationTranslator::FieldCount(c.id);
        std::size_t at = 0;
        unsigned int walked = 0;
        // Walks the body by the rule itself, without the translator: a field begins while more
        // than four bytes remain. Since the load accepted the body, each step stays within it and
        // the unsigned subtraction cannot wrap.
        while (walked < rows && c.body.size() - at > 4)
        {
            // The length is put together from the high byte down: 00 00 01 02 gives 256 + 2 = 258.
            // The bytes are widened to 32 bits unsigned first, because shifting one of 0x80 or
            // more by 24 does not fit a signed int.
            const std::uint32_t length = (std::uint32_t{c.body[at]} << 24) | (std::uint32_t{c.body[at + 1]} << 16) |
                                         (std::uint32_t{c.body[at + 2]} << 8) | c.body[at + 3];
            // Fields from read onwards were not filled in, so this must hold before they are
            // looked at.
            ASSERT_LT(walked, read);
            // An equal address, not just equal bytes, shows that the field was not copied. The
            // caller's content must therefore outlive the fields.
            EXPECT_EQ(fields[walked].m_pBytes, content.GetData() + at + 4) << walked;
            EXPECT_EQ(fields[walked].m_ui4Length, length) << walked;
            at += 4 + length;
            ++walked;
        }
        // The walk and the translator must also stop at the same field, which the checks inside
        // the loop cannot show when the translator has read more.
        EXPECT_EQ(read, walked);
    }
}

namespace
{
// Independent reference of a field's text: upper-case hexadecimal, decimal,
// or the text up to its first zero byte.
std::string UpperHex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char b : bytes)
    {
        // The upper four bits come first, so 0xAB gives "A" for 10 and then "B" for 11.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Gives n bytes that do not repeat soon: since 37 is odd, the first 256 values are all different.
// Byte 7 is 259 - 256 = 3. A zero stands at index 0 and again at 256, so a binary value cut at a
// zero byte would be noticed.
std::vector<unsigned char> Pattern(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        bytes[i] = static_cast<unsigned char>(i * 37); // zero bytes among them
    }
    return bytes;
}
} // namespace

// Values are read from the body's bytes when asked for: the same texts for
// every kind and edge length, also after the content is gone, into a value
// that held a longer text, and through the list path.
TEST(CIntegrationTranslatorEquivalence, ValuesReadLaterAnswerAsTheFieldsWere)
{
    // One protect body is built from each case. The text is the user name, data goes into two
    // binary fields and number into one or two integer fields, depending on withOptional.
    struct stCase
    {
        const char* name;
        std::string text;
        std::vector<unsigned char> data;
        std::uint32_t number;
        bool withOptional;
    };
    // The sizes 256 and 257 lie on both sides of an edge, and 5000 is far beyond it. 0x80000000
    // must read as 2147483648 and not as a negative number. The text with a zero byte is given its
    // length 5, because the literal alone would end at "ab".
    const std::vector<stCase> cases = {
        {"empty values", "", {}, 0, true},
        {"one byte", "a", {0x00}, 1, true},
        {"binary of 256 bytes", "bob", Pattern(256), 0xFFFFFFFF, true},
        {"binary of 257 bytes", "carol", Pattern(257), 0x80000000, true},
        {"binary of 5000 bytes", std::string(300, 'u'), Pattern(5000), 42, true},
        {"text with a zero byte", std::string("ab\0cd", 5), {0xAB}, 7, false},
        {"optional fields absent", "dave", Pattern(16), 9, false},
    };
    for (const stCase& c : cases)
    {
        IntegrationBody body;
        body.Text(c.text).Text("DE");
        // Fields 3 to 7 are binary. The first four stay empty and the fifth, plaintextencoding,
        // gets the data, so a value read from a neighbouring field would be empty and fail.
        for (int i = 0; i < 5; ++i)
        {
            body.Bytes(i == 4 ? c.data : std::vector<unsigned char>{});
        }
        body.Int(c.number).Int(2).Int(3).Bytes(c.data).Int(0);
        // Fields 13 and 14. Without them the body ends after isnull and both elements must be
        // reported as absent, not as empty or 0.
        if (c.withOptional)
        {
            body.Int(c.number).Int(8);
        }
        CIntegrationTranslator translator;
        {
            CHeader header;
            header.SetMessageId(9027);
            // The content is destroyed at the end of this block and the values are read after it,
            // so the translator must have kept its own bytes.
            const CByteBuffer content = body.Buffer();
            ASSERT_EQ(translator.LoadBody(header, CRequestInfo(), content), RC_SUCCESS) << c.name;
        }
        // A text field ends at its first zero byte. With no zero byte find gives npos, and substr
        // then takes the whole text.
        const std::string text = c.text.substr(0, c.text.find('\0'));
        const std::string number = std::to_string(c.number);
        const struct
        {
            const char* element;
            const char* attribute;
            std::string value;
            bool present;
        } expected[] = {
            {"member", "username", text, true},
            {"dataelement", "name", "DE", true},
            {"oldexternaliv", "data", "", true},
            {"plaintextencoding", "data", UpperHex(c.data), true},
            {"targetuserfirstcall", "firstcall", number, true},
            {"encryptdata", "data", UpperHex(c.data), true},
            {"isnull", "nullindicator", "0", true},
            {"securitycoordinate", "sc_id", number, c.withOptional},
            {"databaseorapplicationvendor", "vendor", "8", c.withOptional},
        };
        for (const auto& e : expected)
        {
            // Starts with 400 characters, longer than the 300 of the longest user name but shorter
            // than the 10000 digits of the largest binary value, so the value has to shrink in
            // some cases and to grow in others without leaving an old character.
            PString value(std::string(400, 'x').c_str());
            bool found = false;
            const int rc = translator.DecodeAttribute(e.element, e.attribute, value, found);
            if (!e.present)
            {
                EXPECT_EQ(rc, RC_NOT_FOUND) << c.name << " " << e.element;
                continue;
            }
            ASSERT_EQ(rc, RC_SUCCESS) << c.name << " " << e.element;
            EXPECT_TRUE(found) << c.name << " " << e.element;
            EXPECT_EQ(std::string(value.c_str()), e.value) << c.name << " " << e.element;
            // The length is compared separately, because c_str ends at the first zero and would
            // hide a length still left from the 400 characters.
            EXPECT_EQ(value.length(), e.value.size()) << c.name << " " << e.element;
        }
        // The list path turns every field into a value first; it still
        // answers, and the in-place read after it too.
        CMessageAttributeList list{PString("encryptdata")};
        ASSERT_EQ(translator.Decode(list), RC_SUCCESS) << c.name;
        CMessageAttribute attribute;
        ASSERT_EQ(list.Find(PString("data"), attribute), RC_SUCCESS) << c.name;
        EXPECT_EQ(std::string(attribute.GetValue().c_str()), UpperHex(c.data)) << c.name;
        PString user;
        bool found = false;
        // Asked again after the list read, because the fields are now held as values and no longer
        // just as bytes of the body; the direct lookup must work with both.
        ASSERT_EQ(translator.DecodeAttribute("member", "username", user, found), RC_SUCCESS) << c.name;
        EXPECT_EQ(std::string(user.c_str()), text) << c.name;
    }
}

namespace
{
// A response body with one value replaced: stored through `store` under the
// element and attribute of a row of the 9028 layout, all other rows texts.
std::string ResponseWith(const char* element, const char* attribute,
                         const std::function<int(CIntegrationTranslator&)>& store)
{
    // The six rows are offered in this order whatever is replaced, so the summaries of two calls
    // differ at most through the value that store puts in.
    const struct
    {
        const char* element;
        const char* attribute;
        const char* text;
    } rows[] = {
        {"returnvalue", "logtype", "1"},        {"returnvalue", "retcode", "6"},
        {"returnvalue", "errormessage", "txt"}, {"encryptdata", "data", "0A0B"},
        {"isnull", "nullindicator", "0"},       {"noaccessdataelement", "noaccessoperation", "2"},
    };
    CIntegrationTranslator translator;
    translator.EncodeStatus(1);
    std::string summary;
    for (const auto& row : rows)
    {
        // The characters are compared, not the pointers, since the caller's names need not be the
        // same literals. If they match no row, store is never run and the answer holds the default
        // texts.
        const bool replaced = std::strcmp(row.element, element) == 0 && std::strcmp(row.attribute, attribute) == 0;
        const int rc = replaced ? store(translator) : translator.EncodeAttribute(row.element, row.attribute,
                                                                                 PString(row.text));
        // Every result goes into the summary, so two ways of storing must agree in what they
        // refuse as well as in what they write.
        summary += std::to_string(rc) + ",";
    }
    // The stored values read back as their texts, then the body.
    PString text;
    bool found = false;
    // A translator that is writing can be asked for its stored values. This has to happen before
    // GetResult, which uses them up.
    summary += std::to_string(translator.DecodeAttribute(element, attribute, text, found));
    summary += std::string(found ? "+" : "-") + text.c_str() + ":";
    CByteBuffer out;
    summary += std::to_string(translator.GetResult(out, CRequest(9028))) + ":";
    return summary + integrationcases::Hex(out.GetData(), out.GetCount());
}
} // namespace

// Numbers and bytes stored as they are write and read as their texts do,
// into integer, text and binary fields alike; the texts of 32-bit numbers
// are those of the narrower number types.
TEST(CIntegrationTranslatorEquivalence, NumbersAndBytesWriteAsTheirTexts)
{
    // Chosen at the edges: the limits of signed and unsigned 32-bit integers, the first values
    // beyond them, and both sides of the ten-character limit, where -999999999 still has ten
    // characters and -1000000000 has eleven. The last is the largest 64-bit value.
    const long long numbers[] = {0,          1,          -1,           7,           2147483647LL,
                                 -2147483648LL, 4294967295LL, 4294967296LL, -2147483649LL, -999999999LL,
                                 -1000000000LL, 1234567890LL, 9223372036854775807LL};
    // From one zero byte to 5000 bytes, with 256 and 257 on either side of an edge. Each size is
    // stored as bytes and as the hexadecimal text of the same bytes.
    const std::vector<unsigned char> bytes[] = {{0x00}, {0x0A, 0x0B}, Pattern(16), Pattern(256), Pattern(257),
                                                Pattern(5000)};
    // One row of each kind in the 9028 table: an integer, a text and a binary field. Numbers and
    // bytes are stored in all three, so a number meets a binary row and bytes meet an integer row.
    const std::pair<const char*, const char*> rows[] = {
        {"returnvalue", "logtype"}, {"returnvalue", "errormessage"}, {"encryptdata", "data"}};
    for (const auto& row : rows)
    {
        for (const long long number : numbers)
        {
            const std::string where = std::string(row.second) + " " + std::to_string(number);
            // Three ways to store the same number: the translator's own form, the interface's
            // form, and the decimal text made by the standard library. The third does not depend
            // on how the translator or PString turns numbers into text.
            const std::string fast = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                                  { return t.EncodeNumber(row.first, row.second, number); });
            const std::string slow = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                                  { return t.CMessageTranslator::EncodeNumber(row.first, row.second, number); });
            const std::string text = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                                  { return t.EncodeAttribute(row.first, row.second,
                                                                             PString(std::to_string(number).c_str())); });
            EXPECT_EQ(fast, slow) << where;
            EXPECT_EQ(fast, text) << where;
        }
        for (const std::vector<unsigned char>& value : bytes)
        {
            const std::string where = std::string(row.second) + " " + std::to_string(value.size()) + " bytes";
            // The same three ways for bytes, with the independent hexadecimal text as the last. In
            // the integer row the digits are then read as a number's text, and in the text row
            // they are written as characters.
            const std::string fast = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                                  { return t.EncodeBytes(row.first, row.second, value.data(),
                                                                         static_cast<unsigned int>(value.size())); });
            const std::string slow = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                                  { return t.CMessageTranslator::EncodeBytes(
                                                        row.first, row.second, value.data(),
                                                        static_cast<unsigned int>(value.size())); });
            const std::string text = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                                  { return t.EncodeAttribute(row.first, row.second,
                                                                             PString(UpperHex(value).c_str())); });
            EXPECT_EQ(fast, slow) << where;
            EXPECT_EQ(fast, text) << where;
        }
        // No bytes at all may be passed as a null pointer with length 0 and must count as an empty
        // value, not as a failure or an absent row.
        const std::string none = ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                              { return t.EncodeBytes(row.first, row.second, nullptr, 0); });
        EXPECT_EQ(none, ResponseWith(row.first, row.second, [&](CIntegrationTranslator& t)
                                     { return t.EncodeAttribute(row.first, row.second, PString()); }));
    }
    // The smallest int is written as a subtraction, because 2147483648 does not fit an int and the
    // minus sign would be applied to a wider type.
    for (const int value : {0, 1, -1, 2147483647, -2147483647 - 1, -999999999, -1000000000})
    {
        EXPECT_STREQ(PString(static_cast<long long>(value)).c_str(), PString(value).c_str());
        // Gives the unsigned reading of the same bits, so -1 is also checked as 4294967295 and
        // must not come out as "-1" through the wider type.
        const unsigned int unsignedValue = static_cast<unsigned int>(value);
        EXPECT_STREQ(PString(static_cast<long long>(unsignedValue)).c_str(), PString(unsignedValue).c_str());
    }
}

// DecodeNumber answers as the text read and strtoll (the interface's own
// form) for every case, element and attribute; also once the body's values
// were turned into texts by a list read, and for values stored as numbers,
// bytes and texts.
TEST(CIntegrationTranslatorEquivalence, NumberReadsAnswerAsTheirTexts)
{
    std::vector<std::string> attributes = {"unknown", ""};
    for (const auto& layout : integrationcases::Layouts())
    {
        for (const integrationcases::stRow& row : layout.second)
        {
            attributes.push_back(row.attribute);
        }
    }
    // Asks one translator the same question in both ways. They share the object, so the slow form
    // could change what the fast one sees next; a difference there would show in a later question.
    const auto compare = [&](CIntegrationTranslator& translator, const std::string& name)
    {
        for (const std::string& element : integrationcases::ProbeNames())
        {
            for (const std::string& attribute : attributes)
            {
                // Both start at -5, which makes an output that was left alone visible, and at true
                // for the flags for the same reason.
                long long fast = -5;
                long long slow = -5;
                bool fastFound = true;
                bool slowFound = true;
                const int fastResult = translator.DecodeNumber(element.c_str(), attribute.c_str(), fast, fastFound);
                // The interface's form reads the value as text and converts it, and so defines
                // what a number read must give for texts, hexadecimal digits and empty values.
                const int slowResult = translator.CMessageTranslator::DecodeNumber(element.c_str(), attribute.c_str(),
                                                                                   slow, slowFound);
                const std::string where = name + " " + element + "." + attribute;
                ASSERT_EQ(slowResult, fastResult) << where;
                EXPECT_EQ(slow, fast) << where;
                if (slowResult == 1)
                {
                    EXPECT_EQ(slowFound, fastFound) << where;
                }
            }
        }
    };
    for (const integrationcases::stDecodeCase& c : integrationcases::DecodeCases())
    {
        const CByteBuffer content(c.body.data(), static_cast<unsigned int>(c.body.size()));
        CIntegrationTranslator translator;
        CHeader header;
        header.SetMessageId(c.id);
        // The result is not checked, because a translator whose load failed must answer the
        // questions alike in both forms too.
        translator.LoadBody(header, CRequestInfo(), content);
        compare(translator, c.name);
        // Reading any list turns the fields into texts. It does not matter whether the body has
        // this element, so the result is ignored, and the questions are then asked again from the
        // other form of storage.
        CMessageAttributeList list{PString("member")};
        translator.Decode(list);
        compare(translator, c.name + " after a list read");
    }
    // The values cover each way of storing: numbers, bytes and texts. For " -42abc" strtoll skips
    // the blank and stops where the number ends; the twenty nines do not fit 64 bits, so it gives
    // the largest value 9223372036854775807, and the direct read must do the same.
    CIntegrationTranslator written;
    written.EncodeStatus(1);
    written.EncodeNumber("returnvalue", "logtype", -1);
    written.EncodeNumber("returnvalue", "retcode", 4294967295LL);
    written.EncodeAttribute("returnvalue", "errormessage", PString(" -42abc"));
    const unsigned char bytes[] = {0x12, 0xAB};
    written.EncodeBytes("encryptdata", "data", bytes, 2);
    written.EncodeAttribute("isnull", "nullindicator", PString("99999999999999999999"));
    // Compared without a GetResult, so the values are still held in the form in which they were
    // stored.
    compare(written, "written values");
}
