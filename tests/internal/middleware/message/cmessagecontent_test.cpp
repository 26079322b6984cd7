/*
 * Covers the content tree of a message and the position that ties it to an XML element. Copying a
 * content duplicates its whole subtree, whereas copies of a position share the element they view
 * and keep it alive.
 */
#include <gtest/gtest.h>

#include "cmessagecontent.h"
#include "creturncode.h"

namespace
{
TEST(CMessageContent, CopiesAreDeep)
{
    CMessageContent grandchild(PString("leaf"));
    grandchild.m_clAttributeList.Add(CMessageAttribute(PString("v"), PString("1")));
    CMessageContent child(PString("branch"));
    child.AddContent({grandchild});
    CMessageContent root(PString("root"));
    // Children are stored as copies, so the tree is built from the leaf upwards and the same child
    // can be added twice as two separate branches.
    root.AddContent({child, child});

    CMessageContent copy(root);
    // One branch of the copy is changed in depth and the other emptied; a shared node at either
    // level would show up in root.
    copy.m_children[0].m_children[0].m_clAttributeList.Set(CMessageAttribute(PString("v"), PString("2")));
    copy.m_children[1].m_children.clear();

    CMessageAttribute value;
    ASSERT_EQ(root.m_children.size(), 2u);
    ASSERT_EQ(root.m_children[1].m_children.size(), 1u);
    root.m_children[0].m_children[0].m_clAttributeList.Find(PString("v"), value);
    EXPECT_STREQ(value.GetValue().c_str(), "1");
}

TEST(CMessageContent, PrintsTheElementAtItsPosition)
{
    // A fresh position views a detached element of its own; copies of the
    // content keep it alive.
    CMessageContent content(PString("x"));
    CXmlElement element(PString("shown"));
    element.SetAttribute("a", "1");
    CXmlElement child(PString("inner"));
    CXmlElement added;
    ASSERT_EQ(element.AddChild(child, added), RC_SUCCESS);
    // Printing follows this element and not the content's own name, so the output says "shown" and
    // "x" does not appear.
    content.m_clAttributeList.GetPosition().GetPosition() = element;

    PString text;
    EXPECT_EQ(content.ToXmlString(text), RC_SUCCESS);
    EXPECT_STREQ(text.c_str(), "<shown a=\"1\"><inner /></shown>");

    CMessageContent empty;
    // A default element stands for no element at all. The text still holds the earlier output
    // here, so the check below proves that a failed call empties it.
    empty.m_clAttributeList.GetPosition().GetPosition() = CXmlElement();
    EXPECT_EQ(empty.ToXmlString(text), RC_NOT_INITIALIZED);
    EXPECT_STREQ(text.c_str(), "");
}

TEST(CMessagePosition, CopiesOfAFreshPositionOutliveTheOriginal)
{
    CMessagePosition copy;
    {
        CMessagePosition original;
        original.GetPosition();
        // The original is destroyed at the end of this block, leaving the copy as the one holder
        // of the element.
        copy = original;
    }
    // Under the sanitizer build a dangling view would fail here.
    CXmlElement child;
    EXPECT_EQ(copy.GetPosition().GetFirstChild(child), RC_NOT_FOUND);
    EXPECT_STREQ(copy.GetPosition().GetName().c_str(), "");
}
} // namespace
