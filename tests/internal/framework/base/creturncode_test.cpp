/*
 * Checks the table that maps return codes to texts, a small holder for one code, and an error
 * object built on top of them. An error combines a class, a message, a return code and a parameter
 * list. When its text is asked for, a code of zero or below is added in brackets with its table
 * text, while a code above zero leaves the message alone. Parameters are stored but do not show in
 * that text.
 */
#include <gtest/gtest.h>

#include <set>

#include "cerror.h"
#include "creturncode.h"

TEST(ReturnCode, TableTextsAndUnknown)
{
    // Codes without a table entry, such as 2 or -244, read "Unknown". -27 and -208 share one text,
    // so a text cannot be turned back into a code.
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {
        {1, "Success!"},
        {0, "Failed!"},
        {2, "Unknown"},
        {-32, "Unknown"},
        {-58, "Unknown"},
        {-6, "Access denied"},
        {-5, "Object alread exists!"},
        {-207, "Object already exists!"},
        {-27, "Object does not exist!"},
        {-208, "Object does not exist!"},
        {-56, "No valid ciphers found."},
        {-243, "Key expired!"},
        {-244, "Unknown"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(PString(c.text), CReturnCode::ToString(c.code)) << c.code;
    }
}

TEST(ReturnCode, TableHasUniqueCodesAndTexts)
{
    // Insert reports false for a value already present, which exposes two rows with the same code.
    std::set<int> codes;
// The table is a macro that applies its argument to its rows, so a new row is checked without a
// new test. A row may not use "Unknown" as its text, since that is the answer for a missing code.
#define ZAV_RC_CHECK(name, value, text)                                                                      \
    EXPECT_TRUE(codes.insert(value).second) << #name;                                                        \
    EXPECT_STRNE("Unknown", text) << #name;                                                                  \
    EXPECT_STREQ(text, CReturnCode::Text(value)) << #name;
    // The total below is fixed at 71, so adding or removing a row means changing that number too.
    ZAV_RETURN_CODES(ZAV_RC_CHECK)
#undef ZAV_RC_CHECK
    EXPECT_EQ(71u, codes.size());
}

TEST(ReturnCode, Holder)
{
    CReturnCode a(-8);
    CReturnCode b(a);
    EXPECT_TRUE(a == b);
    // b started as a copy of a; changing it must leave a at -8, which the next comparison shows.
    EXPECT_EQ(1, b.SetCode(-16));
    EXPECT_FALSE(a == b);
    EXPECT_EQ(PString("Buffer too small!"), b.ToString());
    a = b;
    EXPECT_EQ(-16, a.GetCode());
}

TEST(Error, FreshError)
{
    const CError e;
    EXPECT_EQ(CError::eService, e.GetErrorCode());
    EXPECT_EQ(0, e.GetReturnCode());
    EXPECT_EQ(PString("Service execute failed!"), e.ToString());
}

TEST(Error, ComposedTextOnlyForCodesNotAboveZero)
{
    struct Case
    {
        int code;
        const char* expected;
    } cases[] = {
        {5, "msg"},
        {1, "msg"},
        {0, "msg [ Failed!(0)]"},
        {-8, "msg [ Not found!(-8)]"},
        {-243, "msg [ Key expired!(-243)]"},
        {-58, "msg [ Unknown(-58)]"},
    };
    for (const auto& c : cases)
    {
        CError e;
        e.SetMessage(CError::eAttribute, PString("msg"));
        e.SetReturnCode(c.code);
        e.AddParameter(PString("param"));
        // The old text must be gone afterwards: GetMessage overwrites its argument and does not
        // append.
        PString out("old");
        EXPECT_EQ(1, e.GetMessage(out));
        EXPECT_EQ(PString(c.expected), out) << c.code;
    }
}

TEST(Error, SetMessageKeepsParametersAndCode)
{
    CError e;
    e.AddParameter(PString("first"));
    e.AddParameter(PString("second"));
    e.SetReturnCode(-1);
    EXPECT_EQ(1, e.SetMessage(CError::eAttribute));
    EXPECT_EQ(CError::eAttribute, e.GetErrorCode());
    const auto params = e.GetParameterList();
    ASSERT_EQ(2u, params.size());
    EXPECT_EQ(PString("first"), params[0]);
    EXPECT_EQ(PString("second"), params[1]);
    // No message text was given, so the result starts with the blank that would separate it from
    // the bracket.
    EXPECT_EQ(PString(" [ Invalid parameter!(-1)]"), e.ToString());

    CError copy;
    copy = e;
    // Self-assignment must keep the text and both parameters, which the checks below compare with
    // e.
    copy = copy;
    EXPECT_EQ(e.ToString(), copy.ToString());
    EXPECT_EQ(2u, copy.GetParameterList().size());
    // A peer may send any class number.
    CError peer;
    peer.SetMessage(static_cast<CError::eError>(4711), PString("x"));
    EXPECT_EQ(4711, static_cast<int>(peer.GetErrorCode()));
}
