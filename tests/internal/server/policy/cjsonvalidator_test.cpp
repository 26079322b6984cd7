/*
 * Runs CJsonValidator over small JSON texts with one fixed set of rules and checks the return
 * code, the path and the wording of the first offence. A validator is built from its text, gets
 * its path and rules, and only then validates. The second test covers unspecified members, the
 * lookup and removal of rules, and text that does not parse.
 */
#include "cjsonvalidator.h"

#include <gtest/gtest.h>

#include <string>

#include "cjsonaccess.h"

namespace
{
Json::Value J(const std::string& text)
{
    Json::Value v;
    CJsonAccess::Parse(text, v);
    return v;
}

// name (required), size 1..8 (integer, bounds), kind of "A" or "B", on (boolean true).
void AddRules(CJsonValidator& v)
{
    // After the type come the upper and then the lower bound: lengths for a string, values for an
    // integer. An array in place of the upper bound lists the allowed values, and type 0 with a
    // null bound accepts anything, such as the array given for any in the first case.
    v.AddRule("name", 1, CJsonAccess::eString, J("5"), J("1"));
    v.AddRule("size", 0, CJsonAccess::eInteger, J("8"), J("1"));
    v.AddRule("kind", 0, CJsonAccess::eString, J(R"(["A","B"])"));
    v.AddRule("on", 0, CJsonAccess::eBoolean, J("[true]"));
    v.AddRule("any", 0, 0, J("null"));
}
} // namespace

TEST(JsonValidator, RulesMessagesAndPaths)
{
    struct Case
    {
        const char* m_input;
        const char* m_path; // validator path
        int m_rc;
        const char* m_errorPath;
        const char* m_message;
    };
    // A broken rule gives 0 and one error, whereas an array item that is not an object gives -19
    // and no error at all. The integer type ends at 32 bits, so 4294967297, which is 2 to the
    // power of 32 plus 1, is reported as real.
    const Case cases[] = {
        {R"({"name":"abc","size":8,"kind":"B","on":true,"any":[1]})", "", 1, "", ""},
        {R"({"size":2})", "", 0, "name", "required"},
        {R"({"name":"abc","extra":1})", "", 0, "extra", "not valid"},
        {R"({"name":7})", "", 0, "name", "incorrect type (expected string, was integer)"},
        {R"({"name":"abc","size":"8"})", "", 0, "size", "incorrect type (expected integer, was string)"},
        {R"({"name":"abc","size":9})", "", 0, "size", "too big (max size is 8)"},
        {R"({"name":"abc","size":0})", "", 0, "size", "too small (min size is 1)"},
        // Signed comparison: a negative number never passes a bound.
        {R"({"name":"abc","size":-1})", "", 0, "size", "too small (min size is 1)"},
        {R"({"name":"abc","size":4294967297})", "", 0, "size", "incorrect type (expected integer, was real)"},
        {R"({"name":"abcdef"})", "", 0, "name", "too long (max length is 5)"},
        {R"({"name":""})", "", 0, "name", "too short (min length is 1)"},
        {R"({"name":"abc","kind":"C"})", "", 0, "kind", "invalid value"},
        {R"({"name":"abc","on":false})", "", 0, "on", "invalid value"},
        {R"({"name":"abc","size":2.5})", "", 0, "size", "incorrect type (expected integer, was real)"},
        // Paths: member alone, path.member for one value, path[i].member.
        {R"({"size":2})", "policies[0]", 0, "policies[0].name", "required"},
        {R"([{"name":"a"},{"name":"b","size":0}])", "roles", 0, "roles[1].size", "too small (min size is 1)"},
        {R"([{"name":"a"},7])", "roles", -19, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_input);
        CJsonValidator validator{std::string(c.m_input)};
        validator.SetPath(c.m_path);
        AddRules(validator);
        stP_RETURNINFO info{};
        EXPECT_EQ(c.m_rc, validator.Validate(&info));
        const auto errors = validator.GetValidationErrors();
        // Both 1 and -19 come without errors, so only a result of 0 has a path and a message to
        // compare.
        if (c.m_rc != 0)
        {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(1u, errors.size()) << "stops at the first offence";
        EXPECT_EQ(c.m_errorPath, errors[0].m_sPath);
        EXPECT_EQ(c.m_message, errors[0].m_sMessage);
        EXPECT_EQ(std::string("Json validation error in '") + c.m_errorPath + "': " + c.m_message,
                  info.m_szMessage);
    }
}

TEST(JsonValidator, UnspecifiedFieldsAndRuleLookup)
{
    CJsonValidator validator{std::string(R"({"name":"abc","extra":1})")};
    AddRules(validator);
    // Without this the member extra, for which there is no rule, would be refused as not valid.
    validator.SetAllowUnspecifiedFields(1);
    EXPECT_EQ(1, validator.Validate(nullptr));
    CJsonValidationRule rule;
    EXPECT_EQ(1, validator.GetRule("size", rule));
    EXPECT_EQ("size", rule.m_sName);
    EXPECT_EQ(1, validator.RemoveRule("name"));
    // A rule that is gone is answered with -8.
    EXPECT_EQ(-8, validator.GetRule("name", rule));
    CJsonValidator broken{std::string("{not json")};
    EXPECT_EQ(1, broken.Validate(nullptr)) << "no values, nothing to refuse";
}
