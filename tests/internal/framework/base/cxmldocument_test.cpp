#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cxmldocument.h"
#include "fuzz/xml_check.h"
#include "zavtestcorpus.h"
#include "zavtesttempdir.h"

namespace
{
std::string str(const PString& s)
{
    return std::string(s.c_str());
}

class XmlFile : public ::testing::Test
{
protected:
    void Write(const std::string& content) { m_dir.Write("doc.xml", content); }

    CZavTestTempDir m_dir;
    const std::string m_path = m_dir / "doc.xml";
};

TEST(XmlDocument, ParseResults)
{
    CXmlDocument doc;
    EXPECT_EQ(-1, doc.Parse(nullptr));
    EXPECT_EQ(-7, doc.Parse(""));
    EXPECT_EQ(-7, doc.Parse("<a><b></a>"));
    unsigned int row = 0, column = 0;
    PString text;
    EXPECT_EQ(1, doc.GetError(row, column, text));
    EXPECT_EQ(1u, row);
    EXPECT_GE(column, 1u);
    EXPECT_FALSE(str(text).empty());

    EXPECT_EQ(1, doc.Parse("<?xml version=\"1.0\"?>\n<root a=\"1\">\n  <child/>\n</root>"));
    ASSERT_NE(nullptr, doc.GetRootElement());
    EXPECT_EQ("root", str(doc.GetRootElement()->GetName()));
}

TEST(XmlDocument, RootWrapperIsCachedUntilTheNextParse)
{
    CXmlDocument doc;
    EXPECT_EQ(nullptr, doc.GetRootElement());
    ASSERT_EQ(1, doc.Parse("<!-- note --><first/>"));
    CXmlElement* root = doc.GetRootElement();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(root, doc.GetRootElement());
    EXPECT_EQ("first", str(root->GetName()));
    // a second parse replaces the document rather than appending to it
    ASSERT_EQ(1, doc.Parse("<second/>"));
    EXPECT_EQ("second", str(doc.GetRootElement()->GetName()));
    PString all;
    doc.ToString(all);
    EXPECT_EQ("<second />", str(all));
}

TEST(XmlDocument, PrintsCompactly)
{
    CXmlDocument doc;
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
    for (unsigned int i = 0; i < CXmlDocument::m_ui4MaxDepth + 1; ++i)
    {
        deep += "<a x='>'>";
    }
    CXmlDocument doc;
    // a declaration ends at its first '>', not at "?>"
    const std::string hidden = "<?xml version=\"1.0\"><!x>" + deep + "?>";
    unsigned int row = 0, column = 0;
    PString text;
    EXPECT_EQ(-7, doc.Parse(hidden.c_str()));
    doc.GetError(row, column, text);
    EXPECT_EQ("Elements nested too deeply", str(text));
    EXPECT_EQ(-7, doc.Parse(deep.c_str()));
    doc.GetError(row, column, text);
    EXPECT_EQ("Elements nested too deeply", str(text));
    EXPECT_EQ(1u, row);
    EXPECT_EQ(1u + 9u * CXmlDocument::m_ui4MaxDepth, column);

    // the limit itself, with comments, CDATA and empty elements between, parses
    std::string ok = "<?xml version=\"1.0\"?><!DOCTYPE a>";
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

    entry.SetAttribute("n", 2);
    ASSERT_EQ(1, doc.Save(m_path.c_str()));
    CXmlDocument again;
    ASSERT_EQ(1, again.Load(m_path.c_str()));
    PString out;
    again.ToString(out);
    EXPECT_EQ("<log><entry n=\"2\" /></log>", str(out));
    EXPECT_EQ(0, doc.Save("/nonexistent/dir/file.xml"));
    EXPECT_EQ(-1, doc.Save(nullptr));
}
// Seed inputs of the fuzz target; each must satisfy the same property here.
TEST(XmlDocument, FuzzCorpusReplays)
{
    ReplayCorpus(ZAV_XML_CORPUS, XmlCheckOne);
}
} // namespace
