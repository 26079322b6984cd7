/*
 * Tests CMessageHelper::DecodeList, which reads the entries of a named list into a deque with the
 * help of a working object. DecodeEntries builds the surrounding document, finds the holder
 * element and starts the search from its position. One test covers counts and failures, the other
 * what a new entry starts out with.
 */
#include <gtest/gtest.h>

#include "ckeymdc.h"
#include "cmembermdc.h"
#include "cmessagehelper.h"
#include "creturncode.h"
#include "cxmltranslator.h"
#include "xmlmessagebody.h"

namespace
{
// The body is placed inside a holder element, and DecodeList looks for the named list beneath that
// holder. The working object and the deque belong to the caller, who can inspect both afterwards.
template <typename T>
int DecodeEntries(const char* name, const std::string& body, T& working, std::deque<T>& entries,
                  CError& error)
{
    CXmlTranslator translator;
    EXPECT_EQ(translator.LoadData(XmlBodyFrame("<holderlist><holder>" + body + "</holder></holderlist>")),
              RC_SUCCESS);
    std::deque<CMessageAttributeList> holders;
    EXPECT_EQ(translator.Decode(holders, PString("holderlist")), RC_SUCCESS);
    // Guards front(), since the EXPECT above lets the function run on.
    if (holders.empty())
    {
        return RC_FAILED;
    }
    return CMessageHelper().DecodeList(PString(name), holders.front().GetPosition(), &translator, working,
                                       &entries, error);
}
} // namespace

// An empty list is a success with nothing added, whereas a missing list is RC_NOT_FOUND. When the
// second of three members has id -2, the first stays in the deque and the third is not added.
TEST(MessageHelperTest, AppendsEntriesUntilOneFails)
{
    struct Case
    {
        const char* body;
        int result;
        size_t appended;
    };
    const Case cases[] = {
        {"<memberlist/>", RC_SUCCESS, 0},
        {"", RC_NOT_FOUND, 0},
        {"<memberlist><member id=\"1\" membername=\"a\"/><member id=\"2\" membername=\"b\"/>"
         "<member id=\"3\" membertype=\"2\"/></memberlist>",
         RC_SUCCESS, 3},
        {"<memberlist><member id=\"1\" membername=\"a\"/><member id=\"-2\"/><member id=\"3\" "
         "membername=\"c\"/>"
         "</memberlist>",
         RC_FAILED, 1},
    };
    for (const Case& c : cases)
    {
        // Two members are present beforehand, so the count also shows that decoding appends: the
        // failing case ends with 2 + 1 = 3.
        std::deque<CMemberMdc> members(2);
        CMemberMdc working;
        CError error;
        EXPECT_EQ(DecodeEntries("memberlist", c.body, working, members, error), c.result) << c.body;
        EXPECT_EQ(members.size(), 2 + c.appended) << c.body;
        if (c.result == RC_NOT_FOUND)
        {
            PString message;
            error.GetMessage(message);
            EXPECT_EQ(message, PString("Attribute list missing"));
        }
    }
}

// An attribute missing from an entry keeps the value of the working object. The second key
// therefore ends with "template"; "first" there would mean that the entries share one object
// without a reset.
TEST(MessageHelperTest, EntriesStartFromTheTemplateNotFromEachOther)
{
    std::deque<CKeyMdc> keys;
    CKeyMdc working;
    working.SetKeyStatusDescription(PString("template"));
    CError error;
    // Both keys carry the same four cipher attributes and differ in the status description alone.
    const std::string cipher = "algorithm=\"A\" ivtype=\"I\" checksumtype=\"C\" paddingtype=\"P\"";
    ASSERT_EQ(DecodeEntries("keylist",
                            "<keylist><key " + cipher + " keystatusdescription=\"first\"/><key " + cipher +
                                "/></keylist>",
                            working, keys, error),
              RC_SUCCESS);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].GetKeyStatusDescription(), PString("first"));
    EXPECT_EQ(keys[1].GetKeyStatusDescription(), PString("template"));
    EXPECT_EQ(working.GetKeyStatusDescription(), PString("template"));
}
