/*
 * Exercises an ordered attribute list in which names may repeat. Duplicates supplies the same four
 * entries to each test, and Values prints a list in order, so a comparison shows which entry
 * changed and where. Operations by name act on the first match only, which the repeated "a" in the
 * middle makes visible.
 */
#include <gtest/gtest.h>

#include "cmessageattributelist.h"
#include "creturncode.h"

namespace
{
// A list with two attributes of one name between two others.
CMessageAttributeList Duplicates()
{
    CMessageAttributeList list(PString("element"));
    list.Add(CMessageAttribute(PString("x"), PString("first")));
    list.Add(CMessageAttribute(PString("a"), PString("1")));
    // Add does not look for an existing name, so this second "a" becomes an entry of its own; Set
    // would have overwritten the first.
    list.Add(CMessageAttribute(PString("a"), PString("2")));
    list.Add(CMessageAttribute(PString("y"), PString("last")));
    return list;
}

std::string Values(const CMessageAttributeList& list)
{
    std::string out;
    for (unsigned int i = 0; i < list.GetCount(); ++i)
    {
        out += std::string(list[i].GetName().c_str()) + "=" + list[i].GetValue().c_str() + ";";
    }
    return out;
}

TEST(CMessageAttributeList, FindTakesTheFirstOfAName)
{
    const CMessageAttributeList list = Duplicates();
    CMessageAttribute out;
    EXPECT_EQ(list.Find(PString("a"), out), RC_SUCCESS);
    EXPECT_STREQ(out.GetValue().c_str(), "1");
}

TEST(CMessageAttributeList, FindOfAnAbsentNameEmptiesTheOutput)
{
    const CMessageAttributeList list = Duplicates();
    // Filled beforehand, so the test can tell an emptied output from one left untouched.
    CMessageAttribute out(PString("kept?"), PString("no"));
    // Names are compared with case: "A" does not match the two entries called "a".
    EXPECT_EQ(list.Find(PString("A"), out), RC_NOT_FOUND);
    EXPECT_STREQ(out.GetName().c_str(), "");
    EXPECT_STREQ(out.GetValue().c_str(), "");
}

TEST(CMessageAttributeList, SetAndRemoveTouchOnlyTheFirstOfAName)
{
    CMessageAttributeList list = Duplicates();
    EXPECT_EQ(list.Set(CMessageAttribute(PString("a"), PString("3"))), RC_SUCCESS);
    EXPECT_EQ(Values(list), "x=first;a=3;a=2;y=last;");
    // An unknown name is appended at the end, and the result code is the same as for a
    // replacement, so it does not tell the two apart.
    EXPECT_EQ(list.Set(CMessageAttribute(PString("z"), PString("new"))), RC_SUCCESS);
    EXPECT_EQ(Values(list), "x=first;a=3;a=2;y=last;z=new;");

    // Removing the first "a" uncovers the second: a later Find would now give 2. Dropping every
    // entry of a name takes repeated calls until RC_NOT_FOUND.
    EXPECT_EQ(list.RemoveNamedAttribute(PString("a")), RC_SUCCESS);
    EXPECT_EQ(Values(list), "x=first;a=2;y=last;z=new;");
    EXPECT_EQ(list.RemoveNamedAttribute(PString("q")), RC_NOT_FOUND);
}

TEST(CMessageAttributeList, RemoveByIndex)
{
    CMessageAttributeList list = Duplicates();
    // The count is one past the last valid index; the call fails and leaves all four entries in
    // place.
    EXPECT_EQ(list.Remove(list.GetCount()), RC_FAILED);
    EXPECT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(list.Remove(0), RC_SUCCESS);
    EXPECT_EQ(Values(list), "a=1;a=2;y=last;");
}

TEST(CMessageAttributeList, ClearDropsTheNameToo)
{
    CMessageAttributeList list = Duplicates();
    list.SetName(PString("error"));
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_STREQ(list.GetName().c_str(), "");
}

TEST(CMessageAttributeList, CopiesAreIndependent)
{
    CMessageAttributeList list = Duplicates();
    CMessageAttributeList copy(list);
    copy.Set(CMessageAttribute(PString("x"), PString("changed")));
    copy.SetName(PString("other"));
    EXPECT_EQ(Values(list), "x=first;a=1;a=2;y=last;");
    EXPECT_STREQ(list.GetName().c_str(), "element");
    // Assigning a list to itself must not clear the entries before copying them.
    list = list;
    EXPECT_EQ(list.GetCount(), 4u);
}
} // namespace
