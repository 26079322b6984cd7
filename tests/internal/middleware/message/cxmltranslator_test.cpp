/*
 * Exercises the text/xml translator in both directions and compares what it writes and reads as
 * plain strings. On the way out, encode calls grow a document under a message root until GetResult
 * prints it and takes it away. On the way in, LoadData parses a frame and Decode walks the root's
 * children with a cursor kept in the translator, while calls given a position work from that
 * element. Because of that cursor the order of decode calls within a test matters. The last tests
 * go through Pack and Unpack of whole messages instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbasemessage.h"
#include "cunsupportedmsg.h"
#include "cxmltranslator.h"
#include "messagetestapplication.h"

namespace
{
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

CRequest TextFrame(const std::string& text, unsigned int contentType = 0)
{
    // The byte count is passed along with the pointer, so text with a NUL inside reaches the frame
    // whole.
    CRequest frame(1);
    CRequestInfo info;
    info.SetContentType(contentType);
    frame.SetRequestInfo(info);
    frame.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<unsigned int>(text.size())));
    return frame;
}

std::string Text(const CByteBuffer& buffer)
{
    const unsigned char* data = buffer.GetData();
    // A null data pointer becomes an empty string, so a result without any bytes can be compared
    // with "".
    return data ? std::string(reinterpret_cast<const char*>(data), buffer.GetCount()) : std::string();
}

// "name{a=1,b=2}", attributes in list order.
std::string Describe(const CMessageAttributeList& list)
{
    std::string text = list.GetName().c_str();
    for (unsigned int i = 0; i < list.GetCount(); ++i)
    {
        text +=
            std::string(i == 0 ? "{" : ",") + list[i].GetName().c_str() + "=" + list[i].GetValue().c_str();
    }
    // The opening brace comes with the first attribute, so the closing one depends on the count:
    // an element b without attributes reads "b", not "b{}".
    return list.GetCount() ? text + "}" : text;
}

std::string Result(CXmlTranslator& translator)
{
    CByteBuffer out;
    // EXPECT_EQ rather than ASSERT_EQ, because the fatal form returns without a value and can't be
    // used in a function that returns a string.
    EXPECT_EQ(translator.GetResult(out, CRequest()), RC_SUCCESS);
    return Text(out);
}

CMessageAttributeList List(const char* name, std::vector<std::pair<const char*, const char*>> attributes = {})
{
    CMessageAttributeList list{PString(name)};
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first), PString(attribute.second)));
    }
    return list;
}

// GoogleTest builds a new fixture for each test, so the translator starts without a document;
// inside one test its document, cursor and error carry over from call to call.
class XmlTranslatorTest : public ::testing::Test
{
protected:
    // Loads "<message status="1">" + body + "</message>".
    int Load(const std::string& body)
    {
        return m_translator.LoadData(
            TextFrame(kDeclaration + "<message status=\"1\">" + body + "</message>"));
    }
    // Gives the decoded list as text, or the return code as a decimal number when nothing was
    // read; "-8" in the tests below is RC_NOT_FOUND.
    std::string Next(const char* name)
    {
        CMessageAttributeList list{PString(name)};
        const int result = m_translator.Decode(list);
        return result == RC_SUCCESS ? Describe(list) : std::to_string(result);
    }
    // The name of the element the next Decode(list) finds.
    std::string NextElement()
    {
        // The name "any" is ignored only once an earlier call has found an element; on a fresh
        // walk it would be searched for. The list keeps the name it was given, so the element's
        // own name is read through the position.
        CMessageAttributeList list{PString("any")};
        const int result = m_translator.Decode(list);
        return result == RC_SUCCESS ? list.GetPosition().GetPosition().GetName().c_str()
                                    : std::to_string(result);
    }

    CXmlTranslator m_translator;
};

TEST_F(XmlTranslatorTest, WritesTheDocumentOnOneLine)
{
    EXPECT_EQ(m_translator.EncodeStatus(1), RC_SUCCESS);
    EXPECT_EQ(Result(m_translator), kDeclaration + "<message status=\"1\" />");
    // The document went with the result; the next message starts afresh.
    EXPECT_EQ(Result(m_translator), "");
    EXPECT_EQ(m_translator.EncodeStatus(0), RC_SUCCESS);
    EXPECT_EQ(Result(m_translator), kDeclaration + "<message status=\"0\" />");

    // Repeated names collapse in place; the values are escaped, and one
    // holding a double quote is printed in single quotes.
    CMessageAttributeList list = List("a", {{"z", "1"}, {"b", "<&\">"}, {"z", "2"}});
    CMessagePosition a;
    // Encode fills a with the place of the new element, which the next call takes as its parent.
    ASSERT_EQ(m_translator.Encode(list, a), RC_SUCCESS);
    CMessagePosition b;
    ASSERT_EQ(m_translator.Encode(List("b", {{"x", "1"}}), a, b), RC_SUCCESS);
    // Without a position the element goes under the root, so c lands beside a although b was the
    // last one written.
    ASSERT_EQ(m_translator.Encode(List("c")), RC_SUCCESS);
    PString soFar;
    // Reads the text so far and leaves the document in place, which is why Result below still
    // gives the same string.
    ASSERT_EQ(m_translator.GetPreEncoded(soFar), RC_SUCCESS);
    const std::string expected =
        kDeclaration + "<message><a z=\"2\" b='&lt;&amp;&quot;&gt;'><b x=\"1\" /></a><c /></message>";
    EXPECT_EQ(soFar.c_str(), expected);
    EXPECT_EQ(Result(m_translator), expected);
    // GetResult took the document, so there is nothing left to print.
    EXPECT_EQ(m_translator.GetPreEncoded(soFar), RC_FAILED);
}

TEST_F(XmlTranslatorTest, AnAnswerIsNeverWrittenIntoTheReceivedDocument)
{
    ASSERT_EQ(Load("<request a=\"1\"/>"), RC_SUCCESS);
    EXPECT_EQ(Next("request"), "request{a=1}");
    // Encoding after a load starts a new document: the request element read above must not show up
    // in the answer.
    EXPECT_EQ(m_translator.EncodeStatus(1), RC_SUCCESS);
    EXPECT_EQ(m_translator.Encode(List("answer")), RC_SUCCESS);
    EXPECT_EQ(Result(m_translator), kDeclaration + "<message status=\"1\"><answer /></message>");
}

TEST_F(XmlTranslatorTest, WritesSequencesInAWrapperNamedAfterTheFirstMember)
{
    CMessagePosition added;
    // An empty sequence succeeds and writes no wrapper, as there is no first member to name it
    // after.
    EXPECT_EQ(m_translator.Encode(std::deque<CMessageAttributeList>(), added), RC_SUCCESS);
    EXPECT_EQ(
        m_translator.Encode(
            std::deque<CMessageAttributeList>{List("parameter", {{"parameter", "x"}}), List("other")}, added),
        RC_SUCCESS);
    // "parameter" plus "list" names the wrapper; the second member, other, goes into the same one
    // and has no say in the name.
    EXPECT_EQ(added.GetPosition().GetName(), PString("parameterlist"));
    CMessagePosition inner;
    // The wrapper just added serves as parent here, so loglist ends up inside parameterlist, after
    // its two members.
    EXPECT_EQ(m_translator.Encode(std::deque<CMessageAttributeList>{List("log")}, added, inner), RC_SUCCESS);
    EXPECT_EQ(Result(m_translator), kDeclaration +
                                        "<message><parameterlist><parameter parameter=\"x\" /><other />"
                                        "<loglist><log /></loglist></parameterlist></message>");
}

TEST_F(XmlTranslatorTest, ListsUnderAFreshPositionReachNoDocument)
{
    CMessagePosition fresh;
    CMessagePosition added;
    EXPECT_EQ(m_translator.EncodeStatus(1), RC_SUCCESS);
    // A position that was not filled by an earlier call belongs to no element. The call still
    // reports success, but the new element hangs outside the document and is missing from the
    // result.
    EXPECT_EQ(m_translator.Encode(List("lost"), fresh, added), RC_SUCCESS);
    EXPECT_EQ(m_translator.Encode(std::deque<CMessageAttributeList>{List("lost")}, fresh, added), RC_SUCCESS);
    EXPECT_EQ(Result(m_translator), kDeclaration + "<message status=\"1\" />");
}

TEST_F(XmlTranslatorTest, RefusesNamelessElementsAndAttributes)
{
    EXPECT_EQ(m_translator.Encode(List("")), RC_INVALID_PARAMETER);
    EXPECT_EQ(m_translator.Encode(List("a", {{"", "1"}})), RC_INVALID_PARAMETER);
    EXPECT_EQ(m_translator.Encode(std::deque<CMessageAttributeList>{List("")}), RC_INVALID_PARAMETER);
    // The refused calls leave the bare root and no half-written element, not even a, whose own
    // name was valid.
    EXPECT_EQ(Result(m_translator), kDeclaration + "<message />");
}

TEST_F(XmlTranslatorTest, DecodeWalksTheRootsChildrenFromTheFirstOfTheName)
{
    ASSERT_EQ(Load("<x/><log a=\"1\"/><other b=\"2\"/><log a=\"3\"/>"), RC_SUCCESS);
    EXPECT_EQ(Next("log"), "log{a=1}");
    // After the first find, the names are no longer compared.
    EXPECT_EQ(Next("log"), "log{b=2}");
    EXPECT_EQ(Next("log"), "log{a=3}");
    EXPECT_EQ(Next("log"), "-8");

    // A miss or an empty name on the first search leaves it at the root.
    ASSERT_EQ(Load("<a/><b/>"), RC_SUCCESS);
    EXPECT_EQ(Next("absent"), "-8");
    EXPECT_EQ(Next(""), "-8");
    EXPECT_EQ(Next("b"), "b");
    // The walk goes forward only. It stands on b, the last child, so a, which comes before it, is
    // out of reach until the next load.
    EXPECT_EQ(Next("a"), "-8");
    // A new load starts the walk again.
    ASSERT_EQ(Load("<a/><b/>"), RC_SUCCESS);
    EXPECT_EQ(Next("a"), "a");
}

TEST_F(XmlTranslatorTest, AttributesReadBackInByteOrderAfterWhatTheListHolds)
{
    ASSERT_EQ(Load("<e zeta=\"1\" Beta=\"2\" alpha=\"3\"/>"), RC_SUCCESS);
    CMessageAttributeList list = List("e", {{"kept", "0"}});
    ASSERT_EQ(m_translator.Decode(list), RC_SUCCESS);
    // The entry already in the list stays in front. Byte order puts capitals first: B is 66 and a
    // is 97, so Beta comes before alpha.
    EXPECT_EQ(Describe(list), "e{kept=0,Beta=2,alpha=3,zeta=1}");
    // The list's position views the element it came from.
    CMessageAttributeList again{PString("renamed")};
    // With a position given, the name in the list is not compared: the attributes of e are read
    // into a list called renamed.
    ASSERT_EQ(m_translator.Decode(again, list.GetPosition()), RC_SUCCESS);
    EXPECT_EQ(Describe(again), "renamed{Beta=2,alpha=3,zeta=1}");
}

TEST_F(XmlTranslatorTest, DecodeSubLevelFindsTheChildWithoutMovingTheCursor)
{
    ASSERT_EQ(Load("<a><b v=\"1\"/><c/></a><d/>"), RC_SUCCESS);
    CMessageAttributeList a{PString("a")};
    ASSERT_EQ(m_translator.Decode(a), RC_SUCCESS);
    CMessageAttributeList c{PString("c")};
    // c is asked for before b although it comes later in the document; each search under a
    // position begins at that element's first child.
    EXPECT_EQ(m_translator.DecodeSubLevel(c, a.GetPosition()), RC_SUCCESS);
    CMessageAttributeList b{PString("b")};
    EXPECT_EQ(m_translator.DecodeSubLevel(b, a.GetPosition()), RC_SUCCESS);
    EXPECT_EQ(Describe(b), "b{v=1}");
    CMessageAttributeList absent{PString("absent")};
    EXPECT_EQ(m_translator.DecodeSubLevel(absent, a.GetPosition()), RC_NOT_FOUND);
    // The cursor still rests on a, so the next element is its sibling d and not something below
    // it.
    EXPECT_EQ(NextElement(), "d");
}

TEST_F(XmlTranslatorTest, SequencesReadTheFirstMemberOfTheNameAndEverySiblingAfter)
{
    ASSERT_EQ(Load("<loglist><x/><log a=\"1\"/><other b=\"2\"/><log a=\"3\"/></loglist><list><a/></list>"
                   "<items><item/></items><emptylist/><after/>"),
              RC_SUCCESS);
    struct stCase
    {
        const char* wrapper;
        int result;
        std::vector<std::string> members;
    };
    // The wrapper's name without "list" names the member to start from: in loglist, x is skipped,
    // and from the first log on the siblings are taken whatever their names. The wrappers list and
    // items each hold an element but yield no members, and that counts as success; only a missing
    // wrapper is RC_NOT_FOUND.
    const stCase cases[] = {
        {"loglist", RC_SUCCESS, {"log{a=1}", "log{b=2}", "log{a=3}"}},
        {"list", RC_SUCCESS, {}},
        {"items", RC_SUCCESS, {}},
        {"emptylist", RC_SUCCESS, {}},
        {"absentlist", RC_NOT_FOUND, {}},
    };
    for (const stCase& c : cases)
    {
        // Decode appends to what the sequence holds, so one entry is put in beforehand and the
        // comparison starts at index 1.
        std::deque<CMessageAttributeList> lists{List("earlier")};
        EXPECT_EQ(m_translator.Decode(lists, PString(c.wrapper)), c.result) << c.wrapper;
        std::vector<std::string> members;
        for (std::size_t i = 1; i < lists.size(); ++i)
        {
            members.push_back(Describe(lists[i]));
        }
        EXPECT_EQ(members, c.members) << c.wrapper;
    }
    // The cursor rests on the wrapper found last.
    EXPECT_EQ(NextElement(), "after");
}

TEST_F(XmlTranslatorTest, ASequenceUnderAPositionAndTheElementAfterIt)
{
    ASSERT_EQ(Load("<datetime time=\"5\"><dataelementlist><dataelement name=\"n\"/></dataelementlist>"
                   "<wherelist><where value=\"v\"/></wherelist></datetime>"),
              RC_SUCCESS);
    CMessageAttributeList datetime{PString("datetime")};
    ASSERT_EQ(m_translator.Decode(datetime), RC_SUCCESS);
    std::deque<CMessageAttributeList> lists;
    ASSERT_EQ(m_translator.Decode(lists, datetime.GetPosition(), PString("dataelementlist")), RC_SUCCESS);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Describe(lists[0]), "dataelement{name=n}");
    // The member's position views its element.
    EXPECT_EQ(lists[0].GetPosition().GetPosition().GetName(), PString("dataelement"));
    // An empty name takes the element after the cursor's wrapper.
    std::deque<CMessageAttributeList> next;
    // The position is the member dataelement itself, which has no sibling after it inside its
    // wrapper.
    ASSERT_EQ(m_translator.Decode(next, lists[0].GetPosition(), PString()), RC_NOT_FOUND);
    CMessagePosition wrapper;
    CXmlElement parent;
    // Climbs from the member to dataelementlist. The sibling after that is wherelist, so the same
    // call with an empty name now finds where.
    lists[0].GetPosition().GetPosition().GetParent(parent);
    wrapper.GetPosition() = parent;
    ASSERT_EQ(m_translator.Decode(next, wrapper, PString()), RC_SUCCESS);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(Describe(next[0]), "where{value=v}");
}

TEST_F(XmlTranslatorTest, LoadingAndTheStatus)
{
    // 7 is a value that none of the documents below holds, so finding it afterwards shows that a
    // failed read left the caller's variable alone.
    int status = 7;
    // Nothing loaded yet: no document to decode from.
    EXPECT_EQ(m_translator.DecodeStatus(status), RC_FAILED);
    CMessageAttributeList list{PString("a")};
    EXPECT_EQ(m_translator.Decode(list), RC_FAILED);
    std::deque<CMessageAttributeList> lists;
    EXPECT_EQ(m_translator.Decode(lists, PString("alist")), RC_FAILED);
    EXPECT_EQ(m_translator.DecodeSubLevel(list, CMessagePosition()), RC_FAILED);

    struct stCase
    {
        // A std::string and not a C string, since two cases contain a NUL and need their length
        // stated: 1 + 21 = 22 bytes with the NUL in front, 21 + 1 + 7 = 29 with it before
        // "garbage".
        std::string text;
        int load;
        int status;
        int value;
    };
    // The root's name is not checked, and a status that is no number reads as 0 with success. A
    // NUL ends the text: in front it makes the content count as empty, which loads but leaves no
    // document, and behind the root it cuts off the rest. Text with a declaration and a comment
    // but no element already fails on load.
    const stCase cases[] = {
        {kDeclaration + "<message status=\"1\"/>", RC_SUCCESS, RC_SUCCESS, 1},
        {"<other status=\"0\"><a/></other>", RC_SUCCESS, RC_SUCCESS, 0},
        {"<message status=\"-8\"/>", RC_SUCCESS, RC_SUCCESS, -8},
        {"<message status=\"abc\"/>", RC_SUCCESS, RC_SUCCESS, 0},
        {"<message/>", RC_SUCCESS, RC_NOT_FOUND, 7},
        {"", RC_SUCCESS, RC_FAILED, 7},
        {std::string("\0<message status=\"1\"/>", 22), RC_SUCCESS, RC_FAILED, 7},
        {std::string("<message status=\"1\"/>\0garbage", 29), RC_SUCCESS, RC_SUCCESS, 1},
        {kDeclaration + "<!-- no element -->", RC_FAILED, RC_FAILED, 7},
        {"<message><a></message>", RC_PARSE_ERROR, RC_FAILED, 7},
    };
    for (const stCase& c : cases)
    {
        // Each load drops the document of the one before.
        ASSERT_EQ(m_translator.LoadData(TextFrame(kDeclaration + "<message status=\"3\"/>")), RC_SUCCESS);
        // Had the document loaded just above survived a failed or empty load, the status would
        // read 3 here.
        EXPECT_EQ(m_translator.LoadData(TextFrame(c.text)), c.load) << c.text;
        status = 7;
        EXPECT_EQ(m_translator.DecodeStatus(status), c.status) << c.text;
        EXPECT_EQ(status, c.value) << c.text;
    }
}

TEST_F(XmlTranslatorTest, AParseErrorNamesLineAndColumn)
{
    ASSERT_EQ(m_translator.LoadData(TextFrame("<message>\n  <a>\n</message>")), RC_PARSE_ERROR);
    PString text;
    m_translator.GetError().GetMessage(text);
    // The reported place is that of the closing message tag, on the third line, which arrives
    // while a is still open.
    EXPECT_EQ(std::string(text.c_str()), "XML Error: Error reading end tag. (line: 3) (column: 1)");
    EXPECT_EQ(m_translator.GetError().GetErrorCode(), CError::eFreeText);
}

TEST_F(XmlTranslatorTest, DeepNestingIsRefusedBeforeParsing)
{
    std::string body;
    for (int i = 0; i < 100000; ++i)
    {
        // TinyXML goes one call deeper for each nested element, so parsing this many open tags
        // could exhaust the stack; the translator has to answer with a code instead.
        body += "<a>";
    }
    EXPECT_EQ(m_translator.LoadData(TextFrame(body)), RC_PARSE_ERROR);
}

TEST_F(XmlTranslatorTest, PreEncodedFragmentsAddTheirFirstElement)
{
    // The first element is added with its children; c, the second one at the top of the fragment,
    // is dropped.
    EXPECT_EQ(m_translator.AddPreEncoded(PString("<a x=\"1\"><b/></a><c/>")), RC_SUCCESS);
    // A fragment without an element is no error and adds nothing.
    EXPECT_EQ(m_translator.AddPreEncoded(PString("<!-- nothing -->")), RC_SUCCESS);
    // A copy, to show that the failed parse below does not replace the translator's stored error.
    CError before = m_translator.GetError();
    EXPECT_EQ(m_translator.AddPreEncoded(PString("<unclosed>")), RC_PARSE_ERROR);
    EXPECT_EQ(m_translator.GetError().GetErrorCode(), before.GetErrorCode());
    EXPECT_EQ(Result(m_translator), kDeclaration + "<message><a x=\"1\"><b /></a></message>");
}

// Whole messages through the translator the application hands out for
// content type 0.
class CBodyMessage : public CBaseMessage
{
public:
    CBodyMessage() : CBaseMessage(1) {}
    int Encode() override
    {
        // With m_bBody at its default nothing is written, so the packed text is the root with the
        // status alone.
        return m_bBody ? GetTranslator()->Encode(List("body", {{"v", "1"}})) : RC_SUCCESS;
    }
    int Decode(CError& /*error*/) override { return RC_SUCCESS; }
    bool m_bBody = false;
};

TEST(XmlTranslatorMessages, AnEmptyBodyPacksTheSameTextTwice)
{
    // Comes before the first Pack, because the message takes its translator from the application.
    TestApplication();
    CBodyMessage message;
    const std::string expected = kDeclaration + "<message status=\"1\" />";
    // The second round must match the first, so nothing of the first document may be carried over.
    for (int i = 0; i < 2; ++i)
    {
        CByteBuffer out;
        ASSERT_EQ(message.Pack(out), RC_SUCCESS);
        EXPECT_EQ(Text(out), expected);
    }
}

TEST(XmlTranslatorMessages, ErrorAnswersTravelWithTheirParameters)
{
    TestApplication();
    CUnsupportedMsg answer(4305);
    CError error;
    error.SetMessage(CError::eAttribute, PString("bad"));
    error.AddParameter(PString("first"));
    error.AddParameter(PString("second"));
    answer.SetError(error);
    CRequest frame = TextFrame("");
    ASSERT_EQ(answer.Pack(frame), RC_SUCCESS);
    // No status is set in this test, yet the answer carries status 0 along with its error. The
    // code eAttribute is written as id 600, and the parameters use the same wrapper naming as
    // other sequences.
    EXPECT_EQ(Text(frame.GetContent()),
              kDeclaration +
                  "<message status=\"0\"><error id=\"600\" description=\"bad\" retcode=\"0\">"
                  "<parameterlist><parameter parameter=\"first\" /><parameter parameter=\"second\" />"
                  "</parameterlist></error></message>");

    // Reads back the frame that was just packed, so the writing and the reading side have to agree
    // on the layout.
    CUnsupportedMsg read(4305);
    CError received;
    ASSERT_EQ(read.Unpack(frame, received), RC_SUCCESS);
    EXPECT_EQ(read.GetStatus(), eMessageStatusError);
    EXPECT_EQ(received.GetErrorCode(), CError::eAttribute);
    const std::deque<PString> parameters = received.GetParameterList();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[1], PString("second"));
}

TEST(XmlTranslatorMessages, UnpackPassesLoadFailuresOn)
{
    TestApplication();
    CBodyMessage message;
    CError error;
    // Filled in beforehand so that a change by Unpack can be seen.
    error.SetMessage(CError::eService, PString("untouched"));
    // An empty content: no document, no status, the caller's error as it was.
    EXPECT_EQ(message.Unpack(TextFrame(""), error), RC_FAILED);
    PString text;
    error.GetMessage(text);
    EXPECT_EQ(text, PString("untouched"));
    // Content type 1 is read by the XML parser as well, as the start of the error text shows; this
    // time the caller's error is replaced.
    EXPECT_EQ(message.Unpack(TextFrame("<message", 1), error), RC_PARSE_ERROR);
    error.GetMessage(text);
    // Searching backwards from position 0 tries that position alone, so this checks that the text
    // starts with the prefix.
    EXPECT_EQ(std::string(text.c_str()).rfind("XML Error: ", 0), 0u);
}
} // namespace
