/*
 * Covers CXmlElement, a wrapper that either owns an element it built, borrows one from a document
 * or another wrapper, or is empty. Navigation calls fill a wrapper passed in by the caller, and
 * the Add calls copy an element into a tree and hand back a wrapper of the copy. The results
 * checked are 1 for success, 0 for a call that does not apply and -8 for nothing found. Comparing
 * the printed form shows the whole state of an element at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "cxmldocument.h"
#include "cxmlelement.h"

namespace
{
std::string str(const PString& s)
{
    return std::string(s.c_str());
}

std::string print(const CXmlElement& e)
{
    PString out;
    e.ToString(out);
    return str(out);
}

TEST(XmlElement, NavigationOverTextAndElements)
{
    CXmlDocument doc;
    ASSERT_EQ(1, doc.Parse("<a>x<b/><!-- c --><d>y</d></a>"));
    CXmlElement& a = *doc.GetRootElement();

    CXmlElement first;
    // Without a name, the first node counts whatever its kind. A text node is no element, so the
    // call succeeds but leaves the wrapper empty.
    EXPECT_EQ(1, a.GetFirstChild(first));
    EXPECT_TRUE(first.IsEmpty()); // the first node is the text x
    PString text;
    EXPECT_EQ(1, a.GetText(text));
    EXPECT_EQ("x", str(text));

    CXmlElement b;
    ASSERT_EQ(1, a.GetFirstChild("b", b));
    EXPECT_EQ("b", str(b.GetName()));
    EXPECT_EQ(-8, b.GetFirstChild(first));
    EXPECT_EQ(0, b.GetText(text));
    EXPECT_EQ(-8, a.GetFirstChild("zz", first));
    EXPECT_EQ(-1, a.GetFirstChild(nullptr, first));

    CXmlElement d;
    ASSERT_EQ(1, b.GetSibling(d)); // the comment is skipped
    EXPECT_EQ("d", str(d.GetName()));
    CXmlElement none;
    EXPECT_EQ(-8, d.GetSibling(none));

    CXmlElement parent;
    ASSERT_EQ(1, d.GetParent(parent));
    EXPECT_EQ("a", str(parent.GetName()));
    // The root has no parent element: the document above it is not handed out as one.
    EXPECT_EQ(-8, a.GetParent(parent));
}

TEST(XmlElement, EmptyWrapperDoesNothing)
{
    CXmlElement empty;
    CXmlElement out;
    PString text("keep");
    EXPECT_EQ(0, empty.GetFirstChild(out));
    EXPECT_EQ(0, empty.GetFirstChild("a", out));
    EXPECT_EQ(0, empty.GetSibling(out));
    EXPECT_EQ(0, empty.GetParent(out));
    EXPECT_EQ(0, empty.GetText(text));
    EXPECT_EQ(0, empty.SetText(text));
    EXPECT_EQ(0, empty.GetAttribute("a", text));
    // None of the failed calls so far has touched the caller's text.
    EXPECT_EQ("keep", str(text));
    EXPECT_EQ(0, empty.AddChild(CXmlElement(PString("x")), out));
    EXPECT_EQ(0, empty.RemoveChild(out));
    EXPECT_EQ("", str(empty.GetName()));
    empty.SetAttribute("a", "b");
    empty.SetName(PString("n"));
    // ToString is the exception: it clears its output even when it fails, so "keep" is gone
    // afterwards.
    EXPECT_EQ(-46, empty.ToString(text));
    EXPECT_EQ("", str(text));
}

TEST(XmlElement, AttributesAsTextAndNumbers)
{
    CXmlElement e(PString("item"));
    e.SetAttribute("u", 4294967295u);
    e.SetAttribute("i", -17);
    e.SetAttribute("s", "12abc");
    e.SetAttribute("big", "  +4294967298");
    e.SetAttribute("none", "abc");
    e.SetAttribute("s", "12abc"); // replaces, does not repeat
    EXPECT_EQ("<item u=\"4294967295\" i=\"-17\" s=\"12abc\" big=\"  +4294967298\" none=\"abc\" />", print(e));

    struct Case
    {
        const char* name;
        int rc;
        int asInt;
        unsigned int asUnsigned;
    };
    // Numbers wrap at 32 bits: 4294967295 reads as -1, -17 as 4294967296 - 17 = 4294967279, and
    // 4294967298 as 2. Reading stops at the first character that is no digit, so "12abc" gives 12,
    // and "abc" gives 0 with success. A missing attribute leaves the 99 set beforehand.
    const Case cases[] = {
        {"u", 1, -1, 4294967295u}, {"i", 1, -17, 4294967279u}, {"s", 1, 12, 12u},
        {"big", 1, 2, 2u},         {"none", 1, 0, 0u},         {"missing", -8, 99, 99u},
    };
    for (const Case& c : cases)
    {
        int i = 99;
        unsigned int u = 99;
        EXPECT_EQ(c.rc, e.GetAttribute(c.name, i)) << c.name;
        EXPECT_EQ(c.rc, e.GetAttribute(c.name, u)) << c.name;
        EXPECT_EQ(c.asInt, i) << c.name;
        EXPECT_EQ(c.asUnsigned, u) << c.name;
    }

    std::map<PString, PString> attributes;
    // The map is added to, not replaced: an entry already there keeps its value, so i stays
    // "earlier" and the total is still five.
    attributes[PString("i")] = PString("earlier");
    e.GetAttributes(attributes);
    EXPECT_EQ(5u, attributes.size());
    EXPECT_EQ("earlier", str(attributes[PString("i")]));
    EXPECT_EQ("12abc", str(attributes[PString("s")]));
}

TEST(XmlElement, BuiltElementsAreCopiedIntoTheDocument)
{
    CXmlDocument doc;
    ASSERT_EQ(1, doc.Parse("<root><first/></root>"));
    CXmlElement& root = *doc.GetRootElement();
    CXmlElement added;
    {
        CXmlElement built(PString("entry"));
        EXPECT_EQ("<entry />", print(built));
        EXPECT_EQ(1, built.SetText(PString("a<b")));
        // A second SetText appends, so the text becomes "a<bc".
        EXPECT_EQ(1, built.SetText(PString("c")));
        CXmlElement child(PString("k"));
        CXmlElement inner;
        ASSERT_EQ(1, built.AddChild(child, inner));
        ASSERT_EQ(1, root.AddChild(built, added));
    } // the built element dies here; the copy stays
    EXPECT_EQ("<entry>a&lt;bc<k /></entry>", print(added));
    CXmlElement parent;
    ASSERT_EQ(1, added.GetParent(parent));
    EXPECT_EQ("root", str(parent.GetName()));

    CXmlElement first;
    ASSERT_EQ(1, root.GetFirstChild("first", first));
    CXmlElement sibling;
    // The sibling goes to the end of the parent's children, behind entry, and not directly after
    // first.
    ASSERT_EQ(1, first.AddSibling(CXmlElement(PString("last")), sibling));
    EXPECT_EQ("<root><first /><entry>a&lt;bc<k /></entry><last /></root>", print(root));

    // a free-standing element has no parent for a sibling
    CXmlElement alone(PString("alone"));
    EXPECT_EQ(0, alone.AddSibling(first, sibling));
    // An element without any parent gives -8, while one that sits elsewhere in the tree gives 0
    // below. In neither case is anything removed.
    EXPECT_EQ(-8, root.RemoveChild(alone));

    CXmlElement k;
    ASSERT_EQ(1, added.GetFirstChild("k", k));
    EXPECT_EQ(0, root.RemoveChild(k)); // a grandchild, not a child
    EXPECT_EQ(1, root.RemoveChild(added));
    EXPECT_EQ("<root><first /><last /></root>", print(root));
}

TEST(XmlElement, CopiesAreHandlesAndAssignmentReleasesOwnership)
{
    CXmlElement owner(PString("one"));
    CXmlElement handle(owner);
    handle.SetName(PString("renamed"));
    EXPECT_EQ("renamed", str(owner.GetName()));

    // assigning a handle of its own element keeps the owner's element alive
    owner = handle;
    owner = owner;
    EXPECT_EQ("<renamed />", print(owner));

    CXmlDocument doc;
    ASSERT_EQ(1, doc.Parse("<doc/>"));
    CXmlElement other(PString("two"));
    other = *doc.GetRootElement(); // "two" is destroyed, other now borrows
    EXPECT_EQ("doc", str(other.GetName()));
}
} // namespace
