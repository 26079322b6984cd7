/*
 * Holds CXmlTextWriter to the output of CXmlDocument: the same XML is built once as a document
 * tree and once by writer calls, and the two texts must be identical. The value table therefore
 * carries inputs without expected output, because the document's own printing is the reference.
 * The writer appends to a string the caller owns, and its calls must come in document order, with
 * attributes straight after the StartElement they belong to. The last test leaves the writer aside
 * and checks that already printed XML can be put into a tree and comes out unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cxmldocument.h"
#include "cxmlelement.h"
#include "cxmltextwriter.h"

namespace
{
struct stValueCase
{
    const char* why;
    std::string value;
};

// Zero is left out because PrintedByDocument hands the value over as a C string, which would end
// there. The result is 255 bytes long.
std::string AllBytesFrom1()
{
    std::string bytes;
    for (int c = 1; c < 256; ++c)
    {
        bytes += static_cast<char>(c);
    }
    return bytes;
}

// The value as an attribute of "e" under "w", printed by the document.
std::string PrintedByDocument(const std::string& value)
{
    CXmlDocument document;
    EXPECT_EQ(1, document.Parse("<w/>"));
    CXmlElement element(PString("e"));
    element.SetAttribute("k", value.c_str());
    CXmlElement added;
    EXPECT_EQ(1, document.GetRootElement()->AddChild(element, added));
    PString text;
    document.ToString(text);
    return text.c_str();
}

std::string PrintedByWriter(const std::string& value)
{
    std::string out;
    CXmlTextWriter writer(out);
    writer.StartElement("w");
    writer.StartElement("e");
    // The length is passed explicitly here, while the document gets c_str(). The two sides see the
    // same value only as long as no case contains a zero byte.
    writer.Attribute("k", value.data(), value.size());
    writer.EndElement();
    writer.EndElement();
    return out;
}

// To add a case, give a name and a value; the name is printed when the two outputs differ. The
// control character case states its length of 3, and the long case is 4000 + 1 + 4000 = 8001 bytes
// with its one escaped character in the middle.
const std::vector<stValueCase> kValues = {
    {"empty", ""},
    {"plain", "alice"},
    {"ampersand", "a&b"},
    {"character reference kept as text", "&#x41;z"},
    {"reference cut off at the end", "tail&#x"},
    {"reference with markup inside", "&#x<\"y"},
    {"decimal reference", "&#65;"},
    {"named entity as text", "&amp;&lt;"},
    {"less and greater", "<tag>"},
    {"double quote switches the quotes", "say \"hi\""},
    {"apostrophe alone", "it's"},
    {"both quotes", "a\"b'c"},
    {"tab, line feed, carriage return", "a\tb\nc\rd"},
    {"lowest control characters", std::string("\x01\x02\x1f", 3)},
    {"question marks of replaced controls", "a?b??"},
    {"delete byte", "\x7f"},
    {"two-byte UTF-8", "caf\xc3\xa9"},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80"},
    {"lone continuation byte", "\x80\xbf"},
    {"every byte from 1 to 255", AllBytesFrom1()},
    {"long name", std::string(4000, 'n') + "&" + std::string(4000, 'm')},
    {"spaces at both ends", "  x  "},
    {"equals and slash", "a=b/c"},
};
} // namespace

TEST(XmlTextWriter, AttributeValuesPrintAsTheDocumentPrintsThem)
{
    for (const stValueCase& c : kValues)
    {
        EXPECT_EQ(PrintedByWriter(c.value), PrintedByDocument(c.value)) << c.why;
    }
}

TEST(XmlTextWriter, NumbersPrintAsDecimalText)
{
    // The edges of signed and unsigned 32 bits: -2147483648, 2147483647 and 4294967295. The last
    // does not fit a signed 32-bit integer, so a narrowing on the way to the text would show.
    const long long values[] = {0, 1, -1, 2147483647LL, -2147483647LL - 1, 4294967295LL};
    for (long long value : values)
    {
        std::string out;
        CXmlTextWriter writer(out);
        writer.StartElement("e");
        writer.Attribute("n", value);
        writer.EndElement();
        EXPECT_EQ(out, "<e n=\"" + std::to_string(value) + "\" />");
    }
}

TEST(XmlTextWriter, NestingPrintsAsTheDocument)
{
    CXmlDocument document;
    ASSERT_EQ(1, document.Parse("<w/>"));
    CXmlElement* root = document.GetRootElement();
    CXmlElement list;
    // The second argument receives the element as it stands in the tree. Later children are added
    // through it, so that they end up in the document that is printed.
    ASSERT_EQ(1, root->AddChild(CXmlElement(PString("list")), list));
    CXmlElement first(PString("item"));
    first.SetAttribute("a", "1");
    first.SetAttribute("b", "x y");
    CXmlElement firstAt;
    ASSERT_EQ(1, list.AddChild(first, firstAt));
    CXmlElement inner;
    ASSERT_EQ(1, firstAt.AddChild(CXmlElement(PString("inner")), inner));
    CXmlElement leaf(PString("leaf"));
    leaf.SetAttribute("c", "2");
    CXmlElement leafAt;
    ASSERT_EQ(1, inner.AddChild(leaf, leafAt));
    CXmlElement second;
    ASSERT_EQ(1, list.AddChild(CXmlElement(PString("item")), second));
    CXmlElement empty;
    ASSERT_EQ(1, root->AddChild(CXmlElement(PString("empty")), empty));
    PString expected;
    document.ToString(expected);

    std::string out;
    CXmlTextWriter writer(out);
    writer.StartElement("w");
    writer.StartElement("list");
    writer.StartElement("item");
    writer.Attribute("a", "1", 1);
    writer.Attribute("b", "x y", 3);
    writer.StartElement("inner");
    writer.StartElement("leaf");
    // The numeric form has to print the same as the text "2" that was set on the document's leaf.
    writer.Attribute("c", 2);
    writer.EndElement();
    writer.EndElement();
    // leaf and inner are closed by now, which leaves w, list and item open.
    EXPECT_EQ(writer.GetDepth(), 3u);
    writer.EndElement();
    writer.StartElement("item");
    writer.EndElement();
    writer.EndElement();
    writer.StartElement("empty");
    writer.EndElement();
    writer.EndElement();
    EXPECT_EQ(writer.GetDepth(), 0u);
    writer.EndElement(); // nothing open: nothing written
    EXPECT_EQ(out, expected.c_str());
}

TEST(XmlTextWriter, PrintedChildKeepsItsPlaceAndText)
{
    const std::string printed = "<a k='x&quot;y'><b /></a><c />";
    CXmlDocument document;
    ASSERT_EQ(1, document.Parse("<w><before/></w>"));
    CXmlElement* root = document.GetRootElement();
    ASSERT_EQ(1, root->AddPrintedChild(printed));
    CXmlElement after;
    ASSERT_EQ(1, root->AddChild(CXmlElement(PString("after")), after));
    PString text;
    document.ToString(text);
    EXPECT_STREQ(text.c_str(), ("<w><before />" + printed + "<after /></w>").c_str());

    // Each of these lacks the opening '<', the closing '>' or both: "<a" has no end, "a>" no
    // start. They are refused with -1.
    const char* refused[] = {"", "<", "a>", "<a", ">"};
    for (const char* bad : refused)
    {
        EXPECT_EQ(-1, root->AddPrintedChild(bad)) << bad;
    }
    CXmlElement none;
    // An element that was never attached to a tree answers 0, which tells it apart from the -1 for
    // bad text.
    EXPECT_EQ(0, none.AddPrintedChild(printed));
}
