/*
 * Tests two containers that join one data element with a list of keys, CTargetKeyMdc and
 * CDataElementKeyMdc. Wrapper picks the surrounding list name by type, so the templates Written
 * and ReadBack serve both. The tests follow the data element and the keys through encoding and
 * decoding, check what is kept when decoding fails half way, and rebuild the container's digest
 * from the digests of its parts.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdataelementkeymdc.h"
#include "chash.h"
#include "creturncode.h"
#include "ctargetkeymdc.h"
#include "cxmltranslator.h"
#include "xmlmessagebody.h"

namespace
{
// Sets an algorithm, an id and a status description; keys built this way can be hashed, unlike a
// default CKeyMdc.
CKeyMdc Key(int id, const char* description)
{
    CKeyMdc key;
    key.SetAlgorithm(PString("AES"));
    key.SetKeyID(id);
    key.SetKeyStatusDescription(PString(description));
    return key;
}

// The argument is there for its type alone: overload resolution chooses the list name from it. A
// further container type needs its own overload before the templates below accept it.
std::string Wrapper(const CTargetKeyMdc&)
{
    return "targetkeylist";
}

std::string Wrapper(const CDataElementKeyMdc&)
{
    return "dataelementkeylist";
}

// Writes the container under the list element named after it and answers what lies inside.
template <typename T> std::string Written(T& container)
{
    const std::string wrapper = Wrapper(container);
    CXmlTranslator translator;
    translator.EncodeStatus(1);
    CMessagePosition at;
    EXPECT_EQ(translator.Encode(CMessageAttributeList(PString(wrapper.c_str())), at), RC_SUCCESS);
    EXPECT_EQ(container.Encode(&translator, at), RC_SUCCESS);
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest()), RC_SUCCESS);
    const std::string text = BufferText(out);
    const std::string open = XmlDeclaration() + "<message status=\"1\"><" + wrapper + ">";
    const std::string close = "</" + wrapper + "></message>";
    // Opening and closing text are removed only if the opening one is a prefix. Their lengths
    // depend on the wrapper name, so they are taken from the strings.
    return text.rfind(open, 0) == 0 ? text.substr(open.size(), text.size() - open.size() - close.size())
                                    : text;
}

template <typename T> int ReadBack(const std::string& elements, T& container, CError& error)
{
    const std::string wrapper = Wrapper(container);
    CXmlTranslator translator;
    EXPECT_EQ(translator.LoadData(XmlBodyFrame("<" + wrapper + ">" + elements + "</" + wrapper + ">")),
              RC_SUCCESS);
    std::deque<CMessageAttributeList> lists;
    EXPECT_EQ(translator.Decode(lists, PString(wrapper.c_str())), RC_SUCCESS);
    // Decoding needs the translator as well as the list, because the data element and the keys are
    // nested elements.
    return lists.empty() ? RC_FAILED : container.Decode(&translator, lists.front(), error);
}

// Uses the stored count, as digest bytes can include zeros.
std::string Bytes(const CByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
}
} // namespace

// Decoding adds to the keys already held: key 9 stays in front, followed by 1 and 2, which makes
// three.
TEST(TargetKeyMdcTest, RoundTripGivesEveryKeyItsOwnFields)
{
    CTargetKeyMdc original;
    original.SetDataElementID(4);
    original.SetDataElementName(PString("de"));
    original.AddKey(Key(1, "first"));
    original.AddKey(Key(2, ""));
    const std::string text = Written(original);
    EXPECT_EQ(
        text.rfind("<targetkey><dataelement id=\"4\" name=\"de\" ciphertextformat=\"\" /><keylist><key ", 0),
        0u)
        << text;

    CTargetKeyMdc read;
    read.AddKey(Key(9, "held"));
    CError error;
    EXPECT_EQ(ReadBack(text, read, error), RC_SUCCESS) << text;
    EXPECT_EQ(read.GetDataElementName(), PString("de"));
    const std::deque<CKeyMdc> keys = read.GetKeyList();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].GetKeyStatusDescription(), PString("first"));
    // A key without a status description does not take the one before it.
    EXPECT_EQ(keys[2].GetKeyID(), 2);
    EXPECT_EQ(keys[2].GetKeyStatusDescription(), PString(""));
}

// With no keys the key list element is omitted, and reading then fails with RC_NOT_FOUND. The data
// element is decoded first, so its name is already in place when that happens.
TEST(TargetKeyMdcTest, WithoutKeysThereIsNoListToReadBack)
{
    CTargetKeyMdc original;
    original.SetDataElementName(PString("de"));
    const std::string text = Written(original);
    EXPECT_EQ(text, "<targetkey><dataelement id=\"0\" name=\"de\" ciphertextformat=\"\" /></targetkey>");
    CTargetKeyMdc read;
    CError error;
    EXPECT_EQ(ReadBack(text, read, error), RC_NOT_FOUND);
    EXPECT_EQ(error.GetErrorCode(), CError::eMessageDecode);
    EXPECT_EQ(read.GetDataElementName(), PString("de"));

    CError targetError;
    // A fault in the data element is reported under its attribute name, whereas a missing data
    // element is reported under the element's own name.
    EXPECT_EQ(ReadBack("<targetkey><dataelement id=\"-1\"/></targetkey>", read, targetError), RC_FAILED);
    EXPECT_EQ(targetError.GetParameterList().at(0), PString("id"));
    CError missing;
    EXPECT_EQ(ReadBack("<targetkey/>", read, missing), RC_NOT_FOUND);
    EXPECT_EQ(missing.GetParameterList().at(0), PString("dataelement"));
}

// The container's digest is the hash of the joined digests, first that of the data element and
// then those of the keys in list order. The test builds the same stream by hand.
TEST(TargetKeyMdcTest, DigestChainsTargetAndKeyDigests)
{
    CTargetKeyMdc container;
    CByteBuffer digest;
    EXPECT_EQ(container.GetHash(digest), RC_INVALID_PARAMETER);
    container.SetDataElementName(PString("de"));
    container.AddKey(Key(1, ""));
    container.AddKey(Key(2, ""));
    ASSERT_EQ(container.GetHash(digest), RC_SUCCESS);

    // A CTargetMdc with the same name stands in for the container's data element part.
    CTargetMdc target;
    target.SetDataElementName(PString("de"));
    CByteBuffer part;
    std::string stream;
    target.GetHash(part);
    stream += Bytes(part);
    Key(1, "").GetHash(part);
    stream += Bytes(part);
    Key(2, "").GetHash(part);
    stream += Bytes(part);
    CByteBuffer expected;
    // The length 60 is three digests of 20 bytes, one target and two keys; another key in the test
    // would need a larger number.
    ASSERT_EQ(CHash(45).Hash(reinterpret_cast<const unsigned char*>(stream.data()), 60, expected),
              RC_SUCCESS);
    EXPECT_EQ(Bytes(digest), Bytes(expected));

    // The same keys in the other order must give another digest.
    CTargetKeyMdc swapped;
    swapped.SetDataElementName(PString("de"));
    swapped.AddKey(Key(2, ""));
    swapped.AddKey(Key(1, ""));
    ASSERT_EQ(swapped.GetHash(part), RC_SUCCESS);
    EXPECT_NE(Bytes(part), Bytes(digest));

    // A single key that cannot be hashed makes the whole container fail, even though the earlier
    // keys are complete.
    container.AddKey(CKeyMdc());
    EXPECT_EQ(container.GetHash(part), RC_INVALID_PARAMETER);
}

// Name, description and keys survive the round trip, and the second key keeps its empty status
// description, not the "first" of its neighbour.
TEST(DataElementKeyMdcTest, RoundTripAndClear)
{
    CDataElementKeyMdc original;
    original.SetDataElementID(3);
    original.SetDataElementName(PString("de"));
    original.SetDataelementDescription(PString("text"));
    CKeyMdc first = Key(1, "first");
    CKeyMdc second = Key(2, "");
    original.AddKey(first);
    original.AddKey(second);
    const std::string text = Written(original);

    CDataElementKeyMdc read;
    CError error;
    ASSERT_EQ(ReadBack(text, read, error), RC_SUCCESS) << text;
    EXPECT_EQ(read.GetDataElementName(), PString("de"));
    EXPECT_EQ(read.GetDataelementDescription(), PString("text"));
    ASSERT_EQ(read.GetKeyList().size(), 2u);
    EXPECT_EQ(read.GetKeyList()[1].GetKeyStatusDescription(), PString(""));

    // Clear empties the name and the key list but leaves the data element id at 3, so a reused
    // object still carries the old id.
    read.Clear();
    EXPECT_EQ(read.GetDataElementName(), PString(""));
    EXPECT_EQ(read.GetDataElementID(), 3);
    EXPECT_TRUE(read.GetKeyList().empty());

    // Without keys there is no list to find, and the error carries a message for it, with
    // "keylist" as the last parameter.
    CDataElementKeyMdc bare;
    bare.SetDataElementName(PString("de"));
    CError missing;
    EXPECT_EQ(ReadBack(Written(bare), read, missing), RC_NOT_FOUND);
    PString message;
    missing.GetMessage(message);
    EXPECT_EQ(message, PString("Attribute list missing"));
    EXPECT_EQ(missing.GetParameterList().back(), PString("keylist"));
}
