/*
 * Checks an observer list for call order, duplicates and refusals, and checks how a base object
 * turns its error record into text. The observers of a test push their ids into one vector that
 * they hold by reference, so a single comparison shows who ran and in which order. The object test
 * feeds one object a full error, then free text, then a raw message buffer, and each step relies
 * on what the one before left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cbaseobject.h"
#include "cbasesubject.h"

namespace
{

// Records each call in a shared journal so the call order is visible.
class CJournalObserver : public CBaseObserver
{
public:
    CJournalObserver(std::vector<int>& journal, int id, int result = 1)
        : m_journal(journal), m_id(id), m_result(result)
    {
    }
    int Update(const CBaseSubject* subject) override
    {
        m_journal.push_back(m_id);
        m_seenState = subject->GetSubjectState();
        return m_result;
    }
    unsigned int m_seenState = 0;

private:
    std::vector<int>& m_journal;
    int m_id;
    int m_result;
};

} // namespace

TEST(BaseSubject, NotifiesInAttachOrderWithDuplicatesAndFailures)
{
    std::vector<int> journal;
    CBaseSubject subject;
    // The results 0 and -8 stand for failing observers; Notify must still return 1 and go on to
    // the next entry.
    CJournalObserver a(journal, 1, 0);
    CJournalObserver b(journal, 2, -8);
    EXPECT_EQ(1, subject.Notify());
    EXPECT_TRUE(journal.empty());

    ASSERT_EQ(1, subject.Attach(&a));
    ASSERT_EQ(1, subject.Attach(&b));
    // A second Attach of a adds another entry, so one Notify calls it twice: 1, 2, 1.
    ASSERT_EQ(1, subject.Attach(&a));
    subject.SetSubjectState(7);
    EXPECT_EQ(1, subject.Notify());
    EXPECT_EQ((std::vector<int>{1, 2, 1}), journal);
    EXPECT_EQ(7u, b.m_seenState);

    // One Detach removes only the first entry of a.
    journal.clear();
    EXPECT_EQ(1, subject.Detach(&a));
    subject.Notify();
    EXPECT_EQ((std::vector<int>{2, 1}), journal);
}

TEST(BaseSubject, RefusesNullAndUnknownObservers)
{
    std::vector<int> journal;
    CBaseSubject subject;
    CJournalObserver a(journal, 1);
    CJournalObserver stranger(journal, 2);
    subject.Attach(&a);
    EXPECT_EQ(-1, subject.Attach(nullptr));
    EXPECT_EQ(-1, subject.Detach(nullptr));
    // An observer that was not attached gives -8, unlike the -1 for null, and the list stays as it
    // was.
    EXPECT_EQ(-8, subject.Detach(&stranger));
    subject.Notify();
    EXPECT_EQ((std::vector<int>{1}), journal);
}

TEST(BaseObject, ErrorInfoForms)
{
    CBaseObject object;
    EXPECT_EQ(CError::eService, object.GetError().GetErrorCode());
    EXPECT_EQ(PString("Service execute failed!"), object.GetErrorText());

    CError coded;
    coded.SetMessage(CError::eAttribute, PString("bad"));
    coded.SetReturnCode(-8);
    coded.AddParameter(PString("name"));
    EXPECT_EQ(1, object.SetErrorInfo(coded));
    EXPECT_EQ(PString("bad [ Not found!(-8)]"), object.GetErrorText());

    // Free text keeps the parameters and the code of the error it replaces.
    EXPECT_EQ(1, object.SetErrorInfo(PString("free")));
    EXPECT_EQ(CError::eFreeText, object.GetError().GetErrorCode());
    EXPECT_EQ(PString("free [ Not found!(-8)]"), object.GetErrorText());
    EXPECT_EQ(1u, object.GetError().GetParameterList().size());

    stP_RETURNINFO info;
    memset(info.m_szMessage, 'r', sizeof(info.m_szMessage)); // not terminated
    EXPECT_EQ(1, object.SetErrorInfo(info));
    PString text;
    EXPECT_EQ(1, object.GetMessage(text));
    // The 256 letters fill the field with no zero byte, so the text must end at the field size;
    // the suffix still comes from the code -8 set above.
    EXPECT_EQ(PString(std::string(256, 'r').c_str()) + PString(" [ Not found!(-8)]"), text);

    const CBaseObject copy(object);
    EXPECT_EQ(text, copy.GetErrorText());
}
