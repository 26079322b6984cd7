/*
 * Checks how list requests, list responses and general messages turn into XML bodies and back. A
 * request writes its tag element, then an optional filter with where values, then an optional
 * order element, and unpacking one restores the condition, values and clause. A response gathers
 * the records under a list element into one content tree. The helpers flatten contents and where
 * values into strings, so a whole tree can be compared in a single expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cappservicemessage.h"
#include "cgetlistreq.h"
#include "cgetlistrsp.h"
#include "xmlmessagebody.h"

namespace
{
// "name{a=1}[child,child]" of a content tree.
std::string Describe(const CMessageContent& content)
{
    const CMessageAttributeList& list = content.m_clAttributeList;
    std::string text = list.GetName().c_str();
    for (unsigned int i = 0; i < list.GetCount(); ++i)
    {
        text +=
            std::string(i == 0 ? "{" : ",") + list[i].GetName().c_str() + "=" + list[i].GetValue().c_str();
    }
    // Closes the brace that the loop opened at its first attribute; an element without attributes
    // gets no braces at all.
    text += list.GetCount() ? "}" : "";
    // Recurses into the children, so a record holding a child with a leaf reads as
    // record[child[leaf]].
    for (std::size_t i = 0; i < content.m_children.size(); ++i)
    {
        text += std::string(i == 0 ? "[" : ",") + Describe(content.m_children[i]);
    }
    return text + (content.m_children.empty() ? "" : "]");
}

// Gives one string per top-level content, in message order, so a missing or extra content shows up
// as a different vector size.
std::vector<std::string> Contents(CAppServiceMessage& message)
{
    std::vector<std::string> out;
    for (const CMessageContent& content : message.GetContent())
    {
        out.push_back(Describe(content));
    }
    return out;
}

std::vector<std::string> Values(const CAppServiceMessage& message)
{
    std::vector<std::string> out;
    for (const PString& value : message.GetWhereValues())
    {
        out.push_back(value.c_str());
    }
    return out;
}

// Calls can be nested to build a tree, because the children are passed as finished contents and
// copied in. An empty name is allowed and yields an element that cannot be written.
CMessageContent Content(const char* name, std::vector<std::pair<const char*, const char*>> attributes,
                        std::vector<CMessageContent> children = {})
{
    CMessageContent content{PString(name)};
    for (const auto& attribute : attributes)
    {
        content.m_clAttributeList.Add(CMessageAttribute(PString(attribute.first), PString(attribute.second)));
    }
    content.m_children = children;
    return content;
}

TEST(CGetListReq, WritesTheRequestElements)
{
    struct stCase
    {
        const char* condition;
        std::vector<const char*> values;
        const char* order;
        std::string body;
    };
    // Each optional part depends on its own text: a condition without values gives a filter
    // without a wherelist, and an empty order clause gives no order element. In the last row store
    // and oid are written in the order they were added, which matches them to the question marks.
    const stCase cases[] = {
        {"", {}, "", "<authentication />"},
        {"A=?", {}, "", "<authentication /><filter condition=\"A=?\" />"},
        // Values without a condition have no filter to go into.
        {"", {"x"}, "B", "<authentication /><order orderbystmt=\"B\" />"},
        {"SD_DATASTORENAME=? AND SD_OID=?",
         {"store", "oid"},
         "SD_OID",
         "<authentication /><filter condition=\"SD_DATASTORENAME=? AND SD_OID=?\"><wherelist>"
         "<where value=\"store\" /><where value=\"oid\" /></wherelist></filter><order orderbystmt=\"SD_OID\" "
         "/>"},
    };
    for (const stCase& c : cases)
    {
        CGetListReq request(PString("authentication"));
        request.SetWhereCondition(PString(c.condition));
        for (const char* value : c.values)
        {
            request.AddWhereValue(PString(value));
        }
        request.SetOrderByClause(PString(c.order));
        EXPECT_EQ(PackedXmlBody(request), c.body);
    }
}

TEST(CGetListReq, TheOrderClauseIsWrittenAfterAFailureAndTheFailureKept)
{
    TestApplication();
    CGetListReq request(PString(""));
    request.SetWhereCondition(PString("A=?"));
    request.SetOrderByClause(PString("B"));
    CByteBuffer out;
    // A nameless tag element cannot be written.
    EXPECT_EQ(request.Pack(out), RC_INVALID_PARAMETER);
    PString written;
    // Pack failed, so the text is taken from the translator, which still holds what was encoded up
    // to then.
    ASSERT_EQ(request.GetTranslator()->GetPreEncoded(written), RC_SUCCESS);
    // The filter is absent although a condition was set: after the failed tag element it is
    // skipped, but the order element is still written. The code returned by Pack remains that of
    // the tag element.
    EXPECT_EQ(std::string(written.c_str()),
              XmlDeclaration() + "<message status=\"1\"><order orderbystmt=\"B\" /></message>");
}

TEST(CGetListReq, ReadsTheRequestItWrote)
{
    CGetListReq request(PString("authentication"));
    request.SetWhereCondition(PString("SD_DATASTORENAME=? AND SD_OID=?"));
    request.AddWhereValue(PString("store"));
    request.AddWhereValue(PString("oid"));
    request.SetOrderByClause(PString("SD_OID"));
    const std::string body = PackedXmlBody(request);

    CGetListReq read(PString("authentication"));
    CError error;
    ASSERT_EQ(read.Unpack(XmlBodyFrame(body), error), RC_SUCCESS);
    // The filter and order elements feed the condition, values and clause and do not show up as
    // contents of their own.
    EXPECT_EQ(Contents(read), std::vector<std::string>{"authentication"});
    EXPECT_EQ(read.GetWhereCondition(), PString("SD_DATASTORENAME=? AND SD_OID=?"));
    EXPECT_EQ(Values(read), (std::vector<std::string>{"store", "oid"}));
    EXPECT_EQ(read.GetOrderByClause(), PString("SD_OID"));

    // Without a condition the order clause follows the tag element directly.
    CGetListReq ordered(PString("authentication"));
    ordered.SetOrderByClause(PString("SD_OID"));
    CGetListReq readOrdered(PString("authentication"));
    ASSERT_EQ(readOrdered.Unpack(XmlBodyFrame(PackedXmlBody(ordered)), error), RC_SUCCESS);
    EXPECT_EQ(readOrdered.GetOrderByClause(), PString("SD_OID"));
    EXPECT_EQ(readOrdered.GetWhereCondition(), PString(""));
}

TEST(CGetListReq, WhereValuesStopAtTheFirstWithoutAValue)
{
    CGetListReq read(PString("authentication"));
    CError error;
    ASSERT_EQ(
        read.Unpack(XmlBodyFrame("<authentication/><filter condition=\"C\"><wherelist><where value=\"1\"/>"
                                 "<where/><where value=\"3\"/></wherelist></filter>"),
                    error),
        RC_SUCCESS);
    // The empty where element ends the reading, so the 3 after it is lost too, yet Unpack still
    // reports success.
    EXPECT_EQ(Values(read), std::vector<std::string>{"1"});
    // Without a condition no values are taken.
    CGetListReq bare(PString("authentication"));
    ASSERT_EQ(bare.Unpack(XmlBodyFrame("<authentication/><filter><wherelist><where value=\"1\"/></wherelist>"
                                       "</filter>"),
                          error),
              RC_SUCCESS);
    EXPECT_TRUE(Values(bare).empty());
}

TEST(CGetListRsp, ReadsTheRecordListIntoOneContent)
{
    struct stCase
    {
        std::string body;
        std::vector<std::string> contents;
    };
    // The expected text lists b before id although the body has them the other way round, so
    // attributes do not come back in document order. The loose text inside the third record is
    // dropped. A trailing element without members leaves a content with an empty name, and a body
    // with neither the tag nor its list form leaves no content.
    const stCase cases[] = {
        {"<authenticationlist><authentication id=\"1\" b=\"x\"/><authentication id=\"2\"/>"
         "<authentication id=\"3\"><session key=\"k\"/>text</authentication></authenticationlist>",
         {"authenticationlist[authentication{b=x,id=1},authentication{id=2},authentication{id=3}[session{key="
          "k}]]"}},
        {"<authenticationlist/>", {"authenticationlist"}},
        // An element after the list: its members make a content named after it.
        {"<authenticationlist><authentication id=\"1\"/></authenticationlist><otherlist><other/></otherlist>",
         {"authenticationlist[authentication{id=1}]", "otherlist[other]"}},
        {"<authenticationlist><authentication id=\"1\"/></authenticationlist><trailer/>",
         {"authenticationlist[authentication{id=1}]", ""}},
        // The single form.
        {"<authentication id=\"9\"><child/></authentication>", {"authentication{id=9}[child]"}},
        {"<nothing/>", {}},
    };
    for (const stCase& c : cases)
    {
        // The response is given the single tag name and recognises both that element and the same
        // name with list appended.
        CGetListRsp response(PString("authentication"));
        CError error;
        EXPECT_EQ(response.Unpack(XmlBodyFrame(c.body), error), RC_SUCCESS) << c.body;
        EXPECT_EQ(Contents(response), c.contents) << c.body;
    }
}

TEST(CAppServiceMessage, WritesContentsAsTrees)
{
    CAppServiceMessage one(PString("record"));
    one.AddContent(Content("record", {{"a", "1"}}));
    EXPECT_EQ(PackedXmlBody(one), "<record a=\"1\" />");

    CAppServiceMessage tree(PString("record"));
    // Three levels deep, to show that writing follows children of children and closes each element
    // before the next record starts.
    tree.AddContent(Content("record", {{"a", "1"}}, {Content("child", {}, {Content("leaf", {{"v", "x"}})})}));
    tree.AddContent(Content("record", {{"a", "2"}}));
    const std::string body = "<record a=\"1\"><child><leaf v=\"x\" /></child></record><record a=\"2\" />";
    EXPECT_EQ(PackedXmlBody(tree), body);
    // The tree has already been packed once; the body appears a single time here, so writing again
    // does not add to the earlier output.
    EXPECT_EQ(std::string(tree.ToXmlString().c_str()),
              XmlDeclaration() + "<message status=\"1\">" + body + "</message>");

    // A subtree that cannot be written fails the whole message.
    CAppServiceMessage broken(PString("record"));
    // The nameless element sits one level down, so its error has to travel up through the record.
    // The valid record added after it does not turn the result back into a success.
    broken.AddContent(Content("record", {}, {Content("", {})}));
    broken.AddContent(Content("record", {}));
    CRequest frame = XmlTextFrame("");
    EXPECT_EQ(broken.Pack(frame), RC_INVALID_PARAMETER);
}

TEST(CAppServiceMessage, ToXmlStringOfTheContentsOnly)
{
    TestApplication();
    CAppServiceMessage message(PString("authentication"));
    message.SetWhereCondition(PString("ignored"));
    // Without contents a single empty element named after the tag is written, and the where
    // condition leaves no filter in the text.
    EXPECT_EQ(std::string(message.ToXmlString().c_str()),
              XmlDeclaration() + "<message status=\"1\"><authentication /></message>");
    EXPECT_EQ(message.GetListTagName(), PString("authenticationlist"));
}
} // namespace
