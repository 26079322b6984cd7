/*
 * Takes the data element container through a real XML translator in both directions. Written
 * encodes an element inside a dataelementlist and strips the surrounding message, while ReadBack
 * wraps element text in such a list, loads it and decodes it. Since the output of one fits the
 * input of the other, a round trip is simply both in turn. The digest and key-creation tests work
 * on the container directly, without XML.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdataelementmdc.h"
#include "creturncode.h"
#include "cxmltranslator.h"
#include "xmlmessagebody.h"

namespace
{
// The state is given as a plain number and cast, which keeps the key lists in the tests short.
CDataElementKeyInfoMdc Key(int id, int state)
{
    CDataElementKeyInfoMdc key;
    key.SetKeyID(id);
    key.SetKeyState(static_cast<eP_KEY_STATE>(state));
    return key;
}

// The elements the data element writes at the top level of a document.
std::string Written(CDataElementMdc& element)
{
    CXmlTranslator translator;
    translator.EncodeStatus(1);
    CMessagePosition listAt;
    // Writing the list comes first because it yields the position under which the element is then
    // nested.
    EXPECT_EQ(translator.Encode(CMessageAttributeList(PString("dataelementlist")), listAt), RC_SUCCESS);
    EXPECT_EQ(element.Encode(&translator, listAt), RC_SUCCESS);
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest()), RC_SUCCESS);
    const std::string text = BufferText(out);
    const std::string open = XmlDeclaration() + "<message status=\"1\"><dataelementlist>";
    const std::string close = "</dataelementlist></message>";
    // The closing tags are cut off by length alone. If the start is not as expected the whole
    // document is returned, so a failed comparison shows all of it.
    return text.rfind(open, 0) == 0 ? text.substr(open.size(), text.size() - open.size() - close.size())
                                    : text;
}

int ReadBack(const std::string& elements, CDataElementMdc& element, CError& error)
{
    CXmlTranslator translator;
    EXPECT_EQ(translator.LoadData(XmlBodyFrame("<dataelementlist>" + elements + "</dataelementlist>")),
              RC_SUCCESS);
    std::deque<CMessageAttributeList> lists;
    EXPECT_EQ(translator.Decode(lists, PString("dataelementlist")), RC_SUCCESS);
    // Calling front() on an empty deque is undefined, so a document without a list ends here,
    // after the expectations above have recorded any translator failure.
    if (lists.empty())
    {
        return RC_FAILED;
    }
    return element.Decode(lists.front(), error, &translator);
}

std::string MessageOf(const CError& error)
{
    PString text;
    error.GetMessage(text);
    return text.c_str();
}

// What an untouched token element writes. The comparison is on the exact text, so the order and
// spacing of the attributes count, as do the defaults that are not zero or empty: tokenoption
// C:y:y, minlength 1 and maxlength 28.
const char* const kDefaultToken =
    "<tokenelement label=\"\" formatname=\"\" tokenizer=\"\" tokentype=\"\" tokenfromleft=\"0\" "
    "tokenfromright=\"0\" tokenlengthpreserving=\"0\" tokenallowseparators=\"0\" tokenoption=\"C:y:y\" "
    "minlength=\"1\" maxlength=\"28\" tokenvalueidentification=\"0\" tokenalphaindpos=\"0\" "
    "tokenizetime=\"0\" "
    "tokendistinguishabledate=\"0\" dateinclear=\"0\" integersize=\"0\" tokenallowshortdata=\"0\" />";
} // namespace

TEST(DataElementMdcTest, DefaultWritesIdFlagAndTokenElement)
{
    CDataElementMdc element;
    EXPECT_EQ(Written(element),
              std::string("<dataelement id=\"0\" allowcreatekey=\"0\">") + kDefaultToken + "</dataelement>");
}

TEST(DataElementMdcTest, MayCreateKeyFollowsFormatAndKeyStates)
{
    CDataElementMdc element;
    element.SetCipherFormat(PString("CT_HEADER_INSERT_KEYID_V1"));
    EXPECT_EQ(element.GetCanCreatekey(), 1);
    // Key 2 has state 0, and one such key is enough to turn the flag off although the format
    // allows creation. Replacing the list with key 1 alone, in state 1, turns it on again.
    element.SetKeyInfo({Key(1, 1), Key(2, 0)});
    EXPECT_EQ(element.GetCanCreatekey(), 0);
    element.SetKeyInfo({Key(1, 1)});
    EXPECT_EQ(element.GetCanCreatekey(), 1);
    // The key list from the last step is still in place and would allow creation, so here it is
    // the format alone that gives 0.
    for (const char* format : {"CT_HEADER_FORMAT_NONE", "CT_HEADER_FORMAT_INVALID", ""})
    {
        element.SetCipherFormat(PString(format));
        EXPECT_EQ(element.GetCanCreatekey(), 0) << format;
    }
}

TEST(DataElementMdcTest, RoundTripAppendsKeysAndRecomputesTheFlag)
{
    CDataElementMdc original;
    original.SetDataElementID(7);
    original.SetDataElementName(PString("de.one"));
    original.SetInitialKeyID(3);
    original.SetAlgorithm(PString("AES-256"));
    original.SetCipherFormat(PString("CT_HEADER_INSERT_KEYID_V1"));
    // Neither key has state 0, so the flag comes out as 1 after reading.
    original.SetKeyInfo({Key(1, 1), Key(2, 2)});
    const std::string text = Written(original);

    CDataElementMdc read;
    CError error;
    EXPECT_EQ(ReadBack(text, read, error), RC_SUCCESS) << text;
    EXPECT_EQ(read.GetDataElementID(), 7);
    EXPECT_EQ(read.GetDataElementName(), PString("de.one"));
    EXPECT_EQ(read.GetInitialKeyID(), 3);
    EXPECT_EQ(read.GetAlgorithm(), PString("AES-256"));
    EXPECT_EQ(read.GetCanCreatekey(), 1);
    ASSERT_EQ(read.GetKeyInfo().size(), 2u);
    EXPECT_EQ(read.GetKeyInfo()[1].GetKeyID(), 2);

    // Reading into the same object a second time adds to its key list instead of replacing it, so
    // two keys become four. A caller that wants only the new keys needs a fresh object.
    EXPECT_EQ(ReadBack(text, read, error), RC_SUCCESS);
    EXPECT_EQ(read.GetKeyInfo().size(), 4u);
}

TEST(DataElementMdcTest, ReadingFailures)
{
    struct Case
    {
        const char* element;
        int result;
        const char* message;
        const char* parameter;
    };
    // Each row breaks one thing and expects the error to name the attribute at fault. Names can
    // fail in two ways: "1a" starts with a digit and has a bad format, while the long one has a
    // bad length. An algorithm or format that is present but empty is refused, although both may
    // be left out. One incomplete key in the list, or one token element that cannot be read, fails
    // the whole data element.
    const Case cases[] = {
        {"<dataelement name=\"a\"/>", RC_NOT_FOUND, "", "id"},
        {"<dataelement id=\"-1\" name=\"a\"/>", RC_FAILED, "Invalid data element id", "id"},
        {"<dataelement id=\"1\"/>", RC_NOT_FOUND, "", "name"},
        {"<dataelement id=\"1\" name=\"1a\"/>", RC_INVALID_FORMAT, "Invalid data element name", "name"},
        {"<dataelement id=\"1\" name=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"/>",
         RC_INVALID_STRING_LENGTH, "Invalid data element name", "name"},
        {"<dataelement id=\"1\" name=\"a\" algorithm=\"\"/>", RC_INVALID_STRING_LENGTH, "Invalid algorithm",
         "algorithm"},
        {"<dataelement id=\"1\" name=\"a\" ciphertextformat=\"\"/>", RC_INVALID_FORMAT,
         "Invalid Ciphertext Format", "ciphertextformat"},
        {"<dataelement id=\"1\" name=\"a\"><dataelementkeylist><dataelementkey id=\"1\" createtime=\"0\" "
         "activatedtime=\"0\" keystate=\"0\"/><dataelementkey id=\"2\" createtime=\"0\" activatedtime=\"0\"/>"
         "</dataelementkeylist></dataelement>",
         RC_NOT_FOUND, "", "keystate"},
        {"<dataelement id=\"1\" name=\"a\"><tokenelement tokentype=\"creditcard\"/></dataelement>", RC_FAILED,
         "", "tokenalphaindpos"},
        {"<dataelement id=\"1\" name=\"a\"><tokenelement label=\"t\"/></dataelement>", RC_SUCCESS, "", ""},
    };
    for (const Case& c : cases)
    {
        CDataElementMdc element;
        CError error;
        EXPECT_EQ(ReadBack(c.element, element, error), c.result) << c.element;
        // An empty expected message means that the text is not compared, not that it must be
        // empty.
        if (*c.message != 0)
        {
            EXPECT_EQ(MessageOf(error), c.message) << c.element;
        }
        const std::deque<PString> parameters = error.GetParameterList();
        // Only the first parameter is compared, and "" requires that there is none.
        EXPECT_EQ(parameters.empty() ? std::string() : std::string(parameters[0].c_str()), c.parameter)
            << c.element;
    }
}

TEST(DataElementMdcTest, KeptAndOptionalKeys)
{
    CDataElementMdc element;
    element.SetInitialKeyID(9);
    element.SetDescription(PString("gone"));
    element.SetCipherFormat(PString("CT_HEADER_INSERT_KEYID_V1"));
    element.SetKeyInfo({Key(5, 0)});
    CError error;
    // The XML carries no initial key id, description or key list. The old id 9 and the key
    // survive, but the description is cleared. The flag is worked out again instead of being taken
    // from the text: it ends at 0 despite allowcreatekey="1", because key 5 has state 0.
    EXPECT_EQ(ReadBack("<dataelement id=\"1\" name=\"a\" allowcreatekey=\"1\"/>", element, error),
              RC_SUCCESS);
    EXPECT_EQ(element.GetInitialKeyID(), 9);
    EXPECT_EQ(element.GetDescription(), PString(""));
    EXPECT_EQ(element.GetKeyInfo().size(), 1u);
    EXPECT_EQ(element.GetCanCreatekey(), 0);
}

TEST(DataElementMdcTest, DigestCoversOnlyIdentifyingFields)
{
    CDataElementMdc plain;
    // Filled with four known bytes, to show that a refused digest leaves the caller's buffer as it
    // was.
    CByteBuffer digest(CByteBuffer(reinterpret_cast<const unsigned char*>("keep"), 4));
    EXPECT_EQ(plain.GetHash(digest), RC_INVALID_PARAMETER);
    EXPECT_EQ(BufferText(digest), "keep");

    // Giving the element a name is all it takes for the digest to be accepted.
    plain.SetDataElementName(PString("de"));
    // The copy then differs in cipher format, creation time, format name, keys and token settings.
    // None of these enter the digest, so two elements that differ only there cannot be told apart
    // by it.
    CDataElementMdc other = plain;
    other.SetCipherFormat(PString("CT_HEADER_INSERT_KEYID_V1"));
    other.SetCreatedTime(PString("now"));
    other.SetFormatName(PString("f"));
    other.SetKeyInfo({Key(1, 1)});
    CTokenElementMdc token;
    token.SetLabel(PString("t"));
    other.SetTokenProperty(token);
    CByteBuffer first;
    CByteBuffer second;
    EXPECT_EQ(plain.GetHash(first), RC_SUCCESS);
    EXPECT_EQ(other.GetHash(second), RC_SUCCESS);
    EXPECT_EQ(first.GetCount(), 20u);
    EXPECT_EQ(BufferText(first), BufferText(second));

    // The key lifetime does enter the digest, so changing it alone gives a different result. This
    // also shows that the equality above is not due to a constant digest.
    other.SetKeyLifeTime(1);
    EXPECT_EQ(other.GetHash(second), RC_SUCCESS);
    EXPECT_NE(BufferText(first), BufferText(second));
}
