/*
 * Compares CXmlDocument with TinyXML itself and feeds it texts that nest deeper or hold more
 * attributes than a plain parse should take. Two helpers reduce a parse to the same result, error
 * and compact print, so the outcomes can be matched field by field. Texts that could overflow a
 * recursing parser run through onDaemonStack. Fixed cases pin single rules, a seeded generator
 * looks for disagreements, and the file tests send the hidden nesting through Load too. A null
 * argument gives -1, a refused or broken text -7, something not found -8.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <tinyxml.h>
#include <vector>

#include "cxmldocument.h"
#include "cxmlextraattributes.h"
#include "fuzz/xml_check.h"
#include "pthreading.h"
#include "zavtestcorpus.h"
#include "zavtesttempdir.h"

namespace
{
std::string str(const PString& s)
{
    return std::string(s.c_str());
}

std::string repeat(const std::string& piece, unsigned int times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (unsigned int i = 0; i < times; ++i)
    {
        out += piece;
    }
    return out;
}

// Runs body on a thread made as the daemon makes its threads (1,000,000-byte
// stack), where a parser recursing too deep overflows instead of getting
// away with it on the larger stack of the test's main thread.
void onDaemonStack(const std::function<void()>& body)
{
    struct stJob
    {
        // Only a pointer is kept: the body belongs to the caller, who stays blocked in
        // onDaemonStack while it runs.
        const std::function<void()>* body;
        std::promise<void> done;
    } job{&body, {}};
    std::future<void> done = job.done.get_future();
    pthread_t handle = 0;
    stP_RETURNINFO info{};
    // If no thread could be made, this assertion returns before the wait below, which would
    // otherwise block for good on a promise that nobody fulfils.
    ASSERT_EQ(1, P_createThreadEx(
                     [](void* arg) -> void*
                     {
                         stJob* job = static_cast<stJob*>(arg);
                         (*job->body)();
                         job->done.set_value();
                         return nullptr;
                     },
                     &job, &handle, &info))
        << info.m_szMessage;
    done.get();
}

struct stOutcome
{
    int result;
    std::string error;
    std::string printed;
};

stOutcome parseWithWrapper(const std::string& text)
{
    CXmlDocument doc;
    stOutcome out{doc.Parse(text.c_str()), "", ""};
    unsigned int row = 0, column = 0;
    PString error;
    doc.GetError(row, column, error);
    // The error text is blanked after a success, so it equals the empty one parseWithTinyXml
    // gives. The tree is printed after a failure too, which lets callers compare partial trees.
    out.error = out.result == 1 ? "" : str(error);
    PString printed;
    doc.ToString(printed);
    out.printed = str(printed);
    return out;
}

// What TinyXML alone makes of a text (only for texts it survives).
stOutcome parseWithTinyXml(const std::string& text)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    TiXmlPrinter printer;
    // No indent and no line breaks: this is the compact form that CXmlDocument::ToString is
    // expected to produce.
    printer.SetIndent("");
    printer.SetLineBreak("");
    doc.Accept(&printer);
    // TinyXML's error flag is mapped to the wrapper's codes, -7 and 1, so that both outcomes
    // compare directly.
    return {doc.Error() ? -7 : 1, doc.Error() ? doc.ErrorDesc() : "", printer.CStr()};
}

const unsigned int kLevels = 5000; // far past what a 1,000,000-byte stack holds

// Texts in which TinyXML opens kLevels elements behind something a scan
// that guesses node ends reads differently.
struct stAttack
{
    const char* name;
    std::string text;
};

std::vector<stAttack> attacks()
{
    const std::string open = repeat("<a>", kLevels);
    // each block opens 200 levels and hides 199 end tags in a declaration's
    // quoted version, which TinyXML reads to its closing quote
    const std::string declarationBlock = repeat("<a>", 200) + "<?xml version='" + repeat("</a>", 200) + "'?>";
    // The declaration text has 5000 / 200 = 25 blocks. A scan that counts the quoted end tags
    // falls back to level 0 after each block and never sees more than 200, while the elements
    // really opened add up to 5000.
    return {
        {"plain nesting", open},
        {"end tags quoted in declarations", repeat(declarationBlock, kLevels / 200)},
        // '<' before a digit is an unknown node that ends at its first '>'
        {"quote in an unknown node", "<r><1 \">" + open + "\">"},
        {"quote in a processing instruction", "<r><?pi \"?>" + open + "\"?>"},
        {"quote in a document type", "<!DOCTYPE r \"><r>" + open + "\">"},
        // a character reference runs to the next ';', over the closing quote
        {"reference over a closing quote", "<r x=\"&#x\"x;\">" + open + "\"/>"},
        {"reference over a '<' in text", "<r>&#x<x\"x;" + open + "\"/>"},
        // a UTF-8 lead byte takes the next two bytes with it
        {"UTF-8 sequence over a closing quote",
         "<?xml version='1.0' encoding='UTF-8'?><r x=\"\xe0\"x\">" + open + "\"/>"},
        {"UTF-8 sequence over a '<' in text", "\xef\xbb\xbf<r>\xe0<x\"" + open + "\"/>"},
    };
}

TEST(XmlDocument, RefusesHiddenNestingOnTheDaemonStack)
{
    for (const stAttack& attack : attacks())
    {
        SCOPED_TRACE(attack.name);
        onDaemonStack(
            [&]
            {
                const stOutcome got = parseWithWrapper(attack.text);
                EXPECT_EQ(-7, got.result);
                EXPECT_EQ("Elements nested too deeply", got.error);
            });
    }
}

namespace
{
// Leaves the start tag open, so rest has to close it: wideElement(2, "/>") gives "<m a0='v0'
// a1='v1'/>". The value carries the same number as the name, which lets a test tell a mixed-up
// attribute from a right one.
std::string wideElement(unsigned int count, const std::string& rest)
{
    std::string text = "<m";
    for (unsigned int i = 0; i < count; ++i)
    {
        text += " a" + std::to_string(i) + "='v" + std::to_string(i) + "'";
    }
    return text + rest;
}

// Also hands out the library's own error flag, position and message, against which the wrapper's
// GetError is checked.
std::string printedByTinyXml(const std::string& text, int& error, int& row, int& column, std::string& why)
{
    TiXmlDocument raw;
    raw.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    error = raw.Error();
    row = raw.ErrorRow();
    column = raw.ErrorCol();
    why = raw.ErrorDesc();
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    raw.Accept(&printer);
    return printer.Str();
}
} // namespace

// Elements keep every attribute, beyond those the tree holds too: they read
// and print as the library reads and prints them, and a repeated name is
// refused where the library refuses it.
TEST(XmlDocument, ElementsKeepThousandsOfAttributes)
{
    const unsigned int kept = CXmlExtraAttributes::m_ui4InTree;
    // One below, at and one above the number kept in the tree, where an off-by-one would show, and
    // then a count far beyond it.
    for (unsigned int count : {kept - 1, kept, kept + 1, 3000u})
    {
        const std::string text = "<r>\n" + wideElement(count, " b='x &amp; &#x41;'\n c=\"it's\"><t>z</t></m><n/></r>");
        CXmlDocument doc;
        ASSERT_EQ(1, doc.Parse(text.c_str())) << count;
        CXmlElement m;
        ASSERT_EQ(1, doc.GetRootElement()->GetFirstChild("m", m));
        std::map<PString, PString> all;
        m.GetAttributes(all);
        // The two more are b and c, which come last and so lie beyond the tree's share in the
        // larger counts.
        EXPECT_EQ(count + 2, all.size());
        PString value;
        // First, middle and last: for 3000 these are a0, a1500 and a2999, so lookups reach both
        // places where attributes are kept.
        for (unsigned int i : {0u, count / 2, count - 1})
        {
            ASSERT_EQ(1, m.GetAttribute(("a" + std::to_string(i)).c_str(), value)) << i;
            EXPECT_EQ("v" + std::to_string(i), str(value));
        }
        ASSERT_EQ(1, m.GetAttribute("b", value));
        EXPECT_EQ("x & A", str(value));
        ASSERT_EQ(1, m.GetAttribute("c", value));
        EXPECT_EQ("it's", str(value));
        EXPECT_EQ(-8, m.GetAttribute("a99999", value));

        int error = 0, row = 0, column = 0;
        std::string why;
        const std::string printed = printedByTinyXml(text, error, row, column, why);
        ASSERT_EQ(0, error);
        PString mine;
        doc.ToString(mine);
        EXPECT_EQ(printed, str(mine)) << count;
        m.ToString(mine);
        // Cuts the text of m out of the whole print: 3 characters for "<r>" in front, and 9 for
        // "<n /></r>" behind.
        EXPECT_EQ(printed.substr(3, printed.size() - 3 - 9), str(mine)) << count;
    }
    // Far more than a message carries, up to what a frame can.
    CXmlDocument huge;
    ASSERT_EQ(1, huge.Parse(wideElement(100000, "/>").c_str()));
    std::map<PString, PString> all;
    huge.GetRootElement()->GetAttributes(all);
    EXPECT_EQ(100000u, all.size());

    struct stRepeat
    {
        const char* m_what;
        std::string m_text;
    };
    // The line break ahead of the wide element, and the one before a2 in the third text, make a
    // position counted without regard to line breaks differ from the library's.
    const stRepeat repeats[] = {
        {"among the kept ones", "<r>\n " + wideElement(kept + 20, " a3='x'/></r>").insert(6, " a1='y'")},
        {"beyond them", "<r>\n " + wideElement(kept + 20, " a70='x'/></r>")},
        {"behind the kept ones", "<r>\n " + wideElement(kept + 20, "\n a2='x'/></r>")},
    };
    for (const stRepeat& r : repeats)
    {
        int error = 0, row = 0, column = 0;
        std::string why;
        printedByTinyXml(r.m_text, error, row, column, why);
        // First makes sure that the library refuses the text at all; otherwise the comparisons
        // below would prove nothing.
        ASSERT_EQ(1, error) << r.m_what;
        CXmlDocument doc;
        EXPECT_EQ(-7, doc.Parse(r.m_text.c_str())) << r.m_what;
        unsigned int gotRow = 0, gotColumn = 0;
        PString text;
        doc.GetError(gotRow, gotColumn, text);
        EXPECT_EQ(why, str(text)) << r.m_what;
        EXPECT_EQ(unsigned(row), gotRow) << r.m_what;
        EXPECT_EQ(unsigned(column), gotColumn) << r.m_what;
    }
}

// Copies, changes and removals keep the attributes beside the tree in step.
TEST(XmlDocument, WideElementsCopyChangeAndGo)
{
    const unsigned int count = CXmlExtraAttributes::m_ui4InTree + 10;
    CXmlDocument doc;
    ASSERT_EQ(1, doc.Parse(("<r>" + wideElement(count, "/>") + "</r>").c_str()));
    CXmlElement m;
    ASSERT_EQ(1, doc.GetRootElement()->GetFirstChild("m", m));

    // The new values go to one attribute near the front and one far behind, and z is a new name,
    // so both replacing and appending are covered.
    m.SetAttribute("a70", "changed");
    m.SetAttribute("a1", "kept");
    m.SetAttribute("z", "new");
    PString value;
    ASSERT_EQ(1, m.GetAttribute("a70", value));
    EXPECT_EQ("changed", str(value));
    PString printed;
    m.ToString(printed);
    // The neighbouring name in the searched text shows that a changed attribute keeps its place in
    // the order.
    EXPECT_NE(std::string::npos, str(printed).find(" a1=\"kept\" a2="));
    EXPECT_NE(std::string::npos, str(printed).find(" a70=\"changed\" a71="));
    // The searched text is 11 characters long, so finding it at size - 11 means that z is printed
    // last, with nothing after it.
    EXPECT_EQ(str(printed).size() - 11, str(printed).find(" z=\"new\" />"));

    // A copy holds every attribute in its own element.
    CXmlElement holder(PString("h"));
    CXmlElement copy;
    ASSERT_EQ(1, holder.AddChild(m, copy));
    std::map<PString, PString> copied;
    copy.GetAttributes(copied);
    // One more than was parsed, for z.
    EXPECT_EQ(count + 1, copied.size());
    EXPECT_EQ(1, copy.GetAttribute("a73", value));
    PString copyPrinted;
    copy.ToString(copyPrinted);
    EXPECT_EQ(str(printed), str(copyPrinted));

    // A removed element leaves nothing behind for one made after it.
    ASSERT_EQ(1, doc.GetRootElement()->RemoveChild(m));
    // An allocator may give a new element the address of the removed one. Attributes filed under
    // an address and not dropped would then turn up here. Each added element stays in the
    // document, so the rounds try different addresses.
    for (int i = 0; i < 4; ++i)
    {
        CXmlElement fresh(PString("m"));
        CXmlElement added;
        ASSERT_EQ(1, doc.GetRootElement()->AddChild(fresh, added));
        std::map<PString, PString> none;
        added.GetAttributes(none);
        EXPECT_TRUE(none.empty());
    }
}

TEST(XmlDocument, LegitimateDocumentsParseAsTinyXmlReadsThem)
{
    // Exactly at the limit, which must still parse; one level more is refused in
    // RefusesDeepNestingBeforeParsing.
    const std::string deep = repeat("<a>", CXmlDocument::m_ui4MaxDepth) + repeat("</a>", CXmlDocument::m_ui4MaxDepth);
    // Broken texts are among them on purpose, such as an end tag of another name, a repeated
    // attribute and an unclosed quote. For these too the wrapper must pass on TinyXML's result,
    // message and partial tree unchanged.
    const std::string cases[] = {
        "<r a='>' b=\"<\" c='\"&gt;'><x y=\"'>'\"/></r>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r>\xc3\xa9</r>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe0<b/>\xe0</r>",
        "\xef\xbb\xbf<r>t\xef\xbb\xbf</r>",
        "<!-- <a> \"'--><r><!-- </r> --><![CDATA[</r> <a>]]></r><!--trailing-->",
        "<!DOCTYPE r><?pi target?><r><?xml version='</r>'?><e/></r>",
        "<r>&amp;&lt;&#65;&#x42;&#x263A;&unknown;</r>",
        "<r\n  a = \"1\"\r\n  b\t=\t'2'\n/>",
        "<r a=b c=d/>",
        "<a/><b></b>",
        "<r></r >",
        "<r></rr>",
        "<r a='1' a='2'/>",
        "<r><1 x></r>",
        "<r>text",
        "<r x='>",
        "<?xml version='1.0'?>",
        deep,
        "<?xml version='1.0' encoding='utf-8'?>" + deep,
    };
    for (const std::string& text : cases)
    {
        // Cut to 80 characters, since the deep texts would swamp the failure message.
        SCOPED_TRACE(text.substr(0, 80));
        const stOutcome expected = parseWithTinyXml(text);
        const stOutcome got = parseWithWrapper(text);
        EXPECT_EQ(expected.result, got.result);
        EXPECT_EQ(expected.error, got.error);
        EXPECT_EQ(expected.printed, got.printed);
    }
}

// Texts built from the pieces that decide where TinyXML's nodes end, some
// of them mangled: the guard refuses exactly those TinyXML would take
// deeper than the limit (or with more attributes), and leaves the rest to
// TinyXML unchanged. Deep ones stay short enough for TinyXML to survive.
TEST(XmlDocument, GuardAgreesWithTinyXmlOnGeneratedDocuments)
{
    const char* const pieces[] = {"<a>", "</a>", "<b x='>'>", "</b>", "<c a=\"1\" b='<'>", "</c>", "<e/>", "<f\n/>",
                                  "<?xml version='1.0'?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                  "<?xml encoding='latin1'?>", "<?xml version='</a></a>'?>", "<?xml v='>'?>",
                                  "<?pi x?>", "<!-- <a> -->", "<!--", "-->", "<![CDATA[<a>]]>", "<![CDATA[", "]]>",
                                  "<!DOCTYPE a>", "<!x \">", "<1 \">", "< a>", "<_u>", "</_u>", "\"", "'",
                                  "&#x\"x;", "&#x'x;", "&#\"#;", "&amp;", "&lt;", "&", "\xe0", "\xe0\"x",
                                  "\xc3\xa9", "\xef\xbb\xbf", "\xef\xbf\xbe", " ", "\n", "\r", "text", ">", "<",
                                  "/>", "=", "x=", "y='", "</"};
    const char mangle[] = "<>/?!-[]\"'=&#x;a_1 \n\t\r\xe0\xc3\xef\xbb\xbf\x80\xf0";
    // A fixed seed gives the same texts on every run, so the round number in a failure message is
    // enough to find the text again.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1. n must not be 0, which is why the mangling loop stops at an empty text.
    auto below = [&](unsigned int n) { return unsigned(random() % n); };
    // These three counts are checked at the end: without a lower bound, a change to the pieces
    // could leave a branch unvisited and the test would still pass.
    unsigned int refused = 0;
    unsigned int parsed = 0;
    unsigned int wide = 0;
    for (int round = 0; round < 4000; ++round)
    {
        std::string text = below(3) == 0 ? "<?xml version='1.0' encoding='utf-8'?>" : "";
        // Between 1 and 40 parts. Three of the ten cases below add long runs, the other seven a
        // single piece from the table.
        for (unsigned int part = below(40) + 1; part > 0; --part)
        {
            switch (below(10))
            {
            case 0:
                text += repeat("<d>", below(140));
                break;
            case 1:
                text += repeat("</d>", below(140));
                break;
            case 2:
                text += "<m";
                // Counting down gives each attribute of this run a name of its own, so wide
                // elements are not all refused for a repeated name.
                for (unsigned int i = below(300); i > 0; --i)
                {
                    text += " a" + std::to_string(i) + "='1'";
                }
                // About half of them stay open and add a level, so width and depth occur together.
                text += below(2) ? "/>" : ">";
                break;
            default:
                text += pieces[below(sizeof(pieces) / sizeof(pieces[0]))];
            }
        }
        // One round in four skips the mangling; the others get 0 to 7 changes of one character
        // each. Emptiness is tested before each change because erasing may have taken the last
        // character.
        for (unsigned int change = below(4) == 0 ? 0 : below(8); change > 0 && !text.empty(); --change)
        {
            const size_t at = below(unsigned(text.size()));
            // The - 1 leaves out the array's terminating zero, which would end the text early once
            // it is passed as a C string.
            const char c = mangle[below(sizeof(mangle) - 1)];
            switch (below(3))
            {
            case 0:
                text.insert(text.begin() + long(at), c);
                break;
            case 1:
                text[at] = c;
                break;
            default:
                text.erase(at, 1);
            }
        }
        const stOutcome got = parseWithWrapper(text);
        // The wrapper has already parsed the text by now, so it has to cope with these endings as
        // well. Only the runs of bare TinyXML below are skipped for them.
        if (XmlMayEndInsideACharacter(text))
        {
            continue;
        }
        TiXmlDocument raw;
        raw.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
        const stXmlShape shape = XmlShapeOf(raw);
        SCOPED_TRACE(::testing::Message() << "round " << round << ": depth " << shape.depth << ", attributes "
                                          << shape.attributes << ", TinyXML error " << raw.Error());
        if (got.error == "Elements nested too deeply")
        {
            ++refused;
            // A refusal is right if the tree is past the limit. It is also accepted when TinyXML
            // reports an error, because a tree cut short there need not show its full depth.
            EXPECT_TRUE(raw.Error() || shape.depth > CXmlDocument::m_ui4MaxDepth);
        }
        else if (got.error == "Too many attributes in one element")
        {
            ++refused;
            EXPECT_TRUE(raw.Error() || shape.attributes > CXmlDocument::m_ui4MaxAttributes);
        }
        else
        {
            parsed += got.result == 1;
            // True when some attributes have to live outside the tree, the case in which a failed
            // parse may print differently.
            const bool beside = shape.attributes > CXmlExtraAttributes::m_ui4InTree;
            wide += beside;
            // The one level more is for an empty element inside the deepest one allowed, which is
            // accepted, as RefusesDeepNestingBeforeParsing shows.
            EXPECT_LE(shape.depth, CXmlDocument::m_ui4MaxDepth + 1);
            EXPECT_LE(shape.attributes, CXmlDocument::m_ui4MaxAttributes);
            const stOutcome expected = parseWithTinyXml(text);
            EXPECT_EQ(expected.result, got.result);
            EXPECT_EQ(expected.error, got.error);
            // A name repeated beyond the attributes kept in the tree is
            // refused before parsing: no partial tree to print then.
            if (!(beside && got.result != 1))
            {
                EXPECT_EQ(expected.printed, got.printed);
            }
        }
    }
    // the generator reaches both sides of the depth limit, and elements
    // with attributes beside the tree
    EXPECT_GT(refused, 20u);
    EXPECT_GT(parsed, 1000u);
    EXPECT_GT(wide, 500u);
}

TEST(XmlDocument, RefusesACharacterCutOffByTheEnd)
{
    // Each text is UTF-8 by its byte order mark or its declaration and ends early in a character:
    // after one byte of three, two of four and one of two.
    for (const char* text : {"\xef\xbb\xbf<r>\xe0", "<?xml version='1.0'?><r a='\xf0\x9f", "\xef\xbb\xbf<r>\xc3"})
    {
        const stOutcome got = parseWithWrapper(text);
        EXPECT_EQ(-7, got.result);
        EXPECT_EQ("Character cut off by the end of the text", got.error);
    }
    // outside UTF-8 such bytes are characters of their own
    EXPECT_EQ(1, parseWithWrapper("<r/>\xe0").result);
}

class XmlFile : public ::testing::Test
{
protected:
    void Write(const std::string& content) { m_dir.Write("doc.xml", content); }

    // Must be declared before m_path, whose initializer uses it.
    CZavTestTempDir m_dir;
    const std::string m_path = m_dir / "doc.xml";
};

TEST(XmlDocument, ParseResults)
{
    CXmlDocument doc;
    EXPECT_EQ(-1, doc.Parse(nullptr));
    // An empty text is an error like a broken one, not an empty document.
    EXPECT_EQ(-7, doc.Parse(""));
    EXPECT_EQ(-7, doc.Parse("<a><b></a>"));
    unsigned int row = 0, column = 0;
    PString text;
    EXPECT_EQ(1, doc.GetError(row, column, text));
    EXPECT_EQ(1u, row);
    // Only a lower bound: positions count from 1, and the exact column is TinyXML's affair.
    EXPECT_GE(column, 1u);
    EXPECT_FALSE(str(text).empty());

    EXPECT_EQ(1, doc.Parse("<?xml version=\"1.0\"?>\n<root a=\"1\">\n  <child/>\n</root>"));
    ASSERT_NE(nullptr, doc.GetRootElement());
    EXPECT_EQ("root", str(doc.GetRootElement()->GetName()));
}

TEST(XmlDocument, RootWrapperIsCachedUntilTheNextParse)
{
    CXmlDocument doc;
    // Before the first parse there is no root, and callers have to expect null.
    EXPECT_EQ(nullptr, doc.GetRootElement());
    ASSERT_EQ(1, doc.Parse("<!-- note --><first/>"));
    CXmlElement* root = doc.GetRootElement();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(root, doc.GetRootElement());
    EXPECT_EQ("first", str(root->GetName()));
    // a second parse replaces the document rather than appending to it
    ASSERT_EQ(1, doc.Parse("<second/>"));
    // The root is fetched again here; the pointer from the first parse is not used once the
    // document has been replaced.
    EXPECT_EQ("second", str(doc.GetRootElement()->GetName()));
    PString all;
    doc.ToString(all);
    EXPECT_EQ("<second />", str(all));
}

TEST(XmlDocument, PrintsCompactly)
{
    CXmlDocument doc;
    // White space between the tags goes, while the text of b keeps its inner spaces and has its
    // "&" escaped again.
    ASSERT_EQ(1, doc.Parse("<a x=\"1\">\n  <b>t &amp; u</b>\n  <c>\n    <d/>\n  </c>\n</a>\n"));
    PString out;
    EXPECT_EQ(1, doc.ToString(out));
    EXPECT_EQ("<a x=\"1\"><b>t &amp; u</b><c><d /></c></a>", str(out));
    CXmlElement c;
    ASSERT_EQ(1, doc.GetRootElement()->GetFirstChild("c", c));
    EXPECT_EQ(1, c.ToString(out));
    EXPECT_EQ("<c><d /></c>", str(out));
}

TEST(XmlDocument, RefusesDeepNestingBeforeParsing)
{
    std::string deep;
    // One start tag more than the limit allows. The quoted '>' must not be taken for the end of
    // the tag.
    for (unsigned int i = 0; i < CXmlDocument::m_ui4MaxDepth + 1; ++i)
    {
        deep += "<a x='>'>";
    }
    CXmlDocument doc;
    // a declaration ends at its first '>', not at "?>"
    const std::string hidden = "<?xml version=\"1.0\"><!x>" + deep + "?>";
    unsigned int row = 0, column = 0;
    PString text;
    // The tags lie outside the declaration and count, although a scan looking for "?>" would skip
    // them all as part of it.
    EXPECT_EQ(-7, doc.Parse(hidden.c_str()));
    doc.GetError(row, column, text);
    EXPECT_EQ("Elements nested too deeply", str(text));
    EXPECT_EQ(-7, doc.Parse(deep.c_str()));
    doc.GetError(row, column, text);
    EXPECT_EQ("Elements nested too deeply", str(text));
    EXPECT_EQ(1u, row);
    // The error points at the first tag over the limit. Each "<a x='>'>" takes 9 columns, so the
    // tags within the limit fill 9 times the maximum and the refused one starts in the next
    // column.
    EXPECT_EQ(1u + 9u * CXmlDocument::m_ui4MaxDepth, column);

    // the limit itself, with comments, CDATA and empty elements between, parses
    std::string ok = "<?xml version=\"1.0\"?><!DOCTYPE a>";
    // The tags in the comment and the CDATA section must not count, or each round would add three
    // levels instead of one. The last <e/> stands below the deepest <a> and is still accepted, so
    // empty elements are not held to the limit.
    for (unsigned int i = 0; i < CXmlDocument::m_ui4MaxDepth; ++i)
    {
        ok += "<a><!-- <b> --><![CDATA[<c>]]><e/>";
    }
    for (unsigned int i = 0; i < CXmlDocument::m_ui4MaxDepth; ++i)
    {
        ok += "</a>";
    }
    EXPECT_EQ(1, doc.Parse(ok.c_str()));
}

TEST_F(XmlFile, LoadAndSave)
{
    CXmlDocument doc;
    EXPECT_EQ(-1, doc.Load(nullptr));
    EXPECT_EQ(-8, doc.Load("/nonexistent/dir/file.xml"));

    Write("<log>\n<entry>\n</log>");
    EXPECT_EQ(-7, doc.Load(m_path.c_str()));
    unsigned int row = 0;
    PString text;
    doc.GetError(row, text);
    EXPECT_GE(row, 1u);

    Write("<log>\r\n<entry n=\"1\"/>\r\n</log>\r\n");
    ASSERT_EQ(1, doc.Load(m_path.c_str()));
    CXmlElement entry;
    ASSERT_EQ(1, doc.GetRootElement()->GetFirstChild("entry", entry));
    int n = 0;
    EXPECT_EQ(1, entry.GetAttribute("n", n));
    EXPECT_EQ(1, n);

    // entry refers to the element inside doc and is no copy, so the change reaches the saved file
    // without being put back.
    entry.SetAttribute("n", 2);
    ASSERT_EQ(1, doc.Save(m_path.c_str()));
    CXmlDocument again;
    ASSERT_EQ(1, again.Load(m_path.c_str()));
    PString out;
    again.ToString(out);
    EXPECT_EQ("<log><entry n=\"2\" /></log>", str(out));
    // A file that cannot be written gives 0, unlike Load, which gives -8 for the same path.
    EXPECT_EQ(0, doc.Save("/nonexistent/dir/file.xml"));
    EXPECT_EQ(-1, doc.Save(nullptr));
}
TEST_F(XmlFile, LoadRefusesHiddenNestingOnTheDaemonStack)
{
    for (const stAttack& attack : attacks())
    {
        SCOPED_TRACE(attack.name);
        Write(attack.text);
        onDaemonStack(
            [&]
            {
                CXmlDocument doc;
                EXPECT_EQ(-7, doc.Load(m_path.c_str()));
                unsigned int row = 0;
                PString text;
                doc.GetError(row, text);
                EXPECT_EQ("Elements nested too deeply", str(text));
            });
    }
    // TinyXML reads a file's line ends as "\n": the guard checks that text
    // ("\r\n" inside the character would otherwise hide the '<')
    Write("<?xml version='1.0'?><r>\xe0\r\n<x\"" + repeat("<a>", kLevels) + "\"/>");
    // In the converted text the lead byte takes "\n" and '<' with it, so no tag x opens and the
    // <a> tags nest. In the raw bytes it would take "\r\n", and the quote after <x would seem to
    // hide them.
    onDaemonStack(
        [&]
        {
            CXmlDocument doc;
            EXPECT_EQ(-7, doc.Load(m_path.c_str()));
        });
}

// Seed inputs of the fuzz target; each must satisfy the same property here,
// on the stack the daemon's threads have.
TEST(XmlDocument, FuzzCorpusReplays)
{
    onDaemonStack([] { ReplayCorpus(ZAV_XML_CORPUS, XmlCheckOne); });
}
} // namespace
