/*
 * Checks an error record made of a message kind, a text, a return code and a list of parameters.
 * Helper functions describe two reference records, a filled one and a default one, so the copy and
 * assignment tests can compare every part after each step. The text handed out is the message,
 * followed by a bracket with the return code when one was set and is not positive.
 */
#include <gtest/gtest.h>

#include "cerror.h"
#include "creturncode.h"

namespace
{
// Uses EXPECT because a function that returns a value cannot contain a fatal ASSERT.
PString messageOf(const CError& error)
{
    PString text;
    EXPECT_EQ(RC_SUCCESS, error.GetMessage(text));
    return text;
}

// A record with every part away from its default.
CError filled()
{
    CError error;
    error.SetMessage(CError::eAttribute, PString("bad attribute"));
    error.SetReturnCode(-17);
    error.AddParameter(PString("first"));
    error.AddParameter(PString("second"));
    return error;
}

void expectFilled(const CError& error)
{
    EXPECT_EQ(CError::eAttribute, error.GetErrorCode());
    EXPECT_EQ(-17, error.GetReturnCode());
    EXPECT_EQ(PString("bad attribute [ Bad request!(-17)]"), messageOf(error));
    const std::deque<PString> parameters = error.GetParameterList();
    // Leaves the helper when the count is wrong, before the indexes below would run past the end.
    ASSERT_EQ(2u, parameters.size());
    EXPECT_EQ(PString("first"), parameters[0]);
    EXPECT_EQ(PString("second"), parameters[1]);
}

void expectDefault(const CError& error)
{
    EXPECT_EQ(CError::eService, error.GetErrorCode());
    EXPECT_EQ(0, error.GetReturnCode());
    EXPECT_EQ(PString("Service execute failed!"), messageOf(error));
    EXPECT_EQ(PString("Service execute failed!"), error.ToString());
    EXPECT_TRUE(error.GetParameterList().empty());
}
} // namespace

TEST(Error, DefaultRecord)
{
    const CError error;
    expectDefault(error);
}

TEST(Error, ReturnCodeEntersTextOnlyWhenSetAndNotPositive)
{
    CError error;
    error.SetReturnCode(1);
    EXPECT_EQ(PString("Service execute failed!"), messageOf(error));
    // 0 is also what an untouched record returns, and that one shows no suffix, so the record has
    // to know whether a code was set.
    error.SetReturnCode(0);
    EXPECT_EQ(PString("Service execute failed! [ Failed!(0)]"), messageOf(error));
}

TEST(Error, MessageWithoutTextIsEmptyAndReplacesTheDefault)
{
    CError error;
    error.SetMessage(CError::eMessageDecode);
    EXPECT_EQ(CError::eMessageDecode, error.GetErrorCode());
    EXPECT_EQ(0u, messageOf(error).length());
    error.SetMessage(CError::eService, PString("again"));
    error.SetMessage(CError::eFreeText, PString("last"));
    EXPECT_EQ(PString("last"), error.ToString());
}

TEST(Error, ParametersKeepOrderAndStayOutOfTheText)
{
    CError error;
    error.AddParameter(PString("a"));
    // An empty parameter keeps its place in the list.
    error.AddParameter(PString());
    error.AddParameter(PString("c"));
    const std::deque<PString> parameters = error.GetParameterList();
    ASSERT_EQ(3u, parameters.size());
    EXPECT_EQ(PString("a"), parameters[0]);
    EXPECT_EQ(0u, parameters[1].length());
    EXPECT_EQ(PString("c"), parameters[2]);
    EXPECT_EQ(PString("Service execute failed!"), error.ToString());
}

TEST(Error, CopiesAndAssignmentsCarryEveryPart)
{
    const CError source = filled();
    const CError copy(source);
    expectFilled(copy);
    // The braces matter: with round brackets this line would declare a function.
    const CError defaultCopy{CError()};
    expectDefault(defaultCopy);

    // Assigning over a filled record brings back the defaults, and the
    // other way round.
    CError target = filled();
    target = CError();
    expectDefault(target);
    target = source;
    expectFilled(target);
    // Assigning through a second name for the same object is self-assignment, and it must keep
    // every part.
    const CError& alias = target;
    target = alias;
    expectFilled(target);
    expectFilled(source);
}

TEST(Error, CopiesAreIndependent)
{
    CError first = filled();
    CError second = first;
    second.AddParameter(PString("third"));
    second.SetMessage(CError::eConnection, PString("other"));
    EXPECT_EQ(2u, first.GetParameterList().size());
    EXPECT_EQ(3u, second.GetParameterList().size());
    EXPECT_EQ(CError::eAttribute, first.GetErrorCode());
    expectFilled(first);
}
