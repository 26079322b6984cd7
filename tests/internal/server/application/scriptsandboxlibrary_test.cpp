/*
 * Runs Lua expressions through interpreters with and without SandboxLibraries and compares the
 * answers as text. The first test takes the plain interpreter's answer as the expected one, so
 * ordinary calls and their error messages must not change under the sandbox. The second holds
 * fixed answers for calls that would take too much stack, memory or time, together with values
 * just inside some of the limits.
 */
#include "scriptsandboxlibrary.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{
// A fresh interpreter with the standard libraries, sandboxed or not.
class Interpreter
{
public:
    explicit Interpreter(bool sandboxed) : m_pState(luaL_newstate())
    {
        // The libraries must be open before SandboxLibraries runs, because it works on functions
        // they provide. It is called without protection, so an error raised inside it would end
        // the test program.
        luaL_openlibs(m_pState);
        if (sandboxed)
        {
            lua_pushcfunction(m_pState, SandboxLibraries);
            lua_call(m_pState, 0, 0);
        }
    }
    ~Interpreter() { lua_close(m_pState); }
    // The destructor closes the state, so a copy would close it a second time.
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // "ok" or "error", then the results (or the message), each as its type
    // and its text.
    std::string Evaluate(const std::string& expression)
    {
        const std::string chunk = "return " + expression;
        // Drops what the previous expression left, so that the stack holds nothing but this one's
        // results when they are counted.
        lua_settop(m_pState, 0);
        // The chunk name "case" is what appears as [string "case"]:1: in the expected error
        // messages. Passing the length lets an expression contain zero bytes.
        int rc = luaL_loadbuffer(m_pState, chunk.data(), chunk.size(), "case");
        // LUA_MULTRET keeps however many values the expression returns, so a missing or extra
        // result shows in the comparison. When loading or running fails, the stack holds the error
        // message instead, and the loop below prints it the same way.
        if (rc == 0)
            rc = lua_pcall(m_pState, 0, LUA_MULTRET, 0);
        std::string text = rc == 0 ? "ok" : "error";
        for (int i = 1; i <= lua_gettop(m_pState); ++i)
        {
            // The type is written before the value is converted, because lua_tolstring turns a
            // number on the stack into a string in place. Taken afterwards, the 3 returned by #w
            // would be reported as a string.
            text += std::string(" ") + luaL_typename(m_pState, i) + ":";
            size_t length = 0;
            // Strings and numbers are printed with their length, so zero bytes survive. Tables and
            // functions show just their type, as an address would differ between two interpreters;
            // nil comes out as "nil:".
            const char* value = lua_type(m_pState, i) == LUA_TSTRING || lua_type(m_pState, i) == LUA_TNUMBER
                                    ? lua_tolstring(m_pState, i, &length)
                                    : nullptr;
            if (value != nullptr)
                text += std::string(value, length);
            else if (lua_type(m_pState, i) == LUA_TBOOLEAN)
                text += lua_toboolean(m_pState, i) ? "true" : "false";
        }
        return text;
    }

private:
    lua_State* m_pState;
};

// The bounded functions answer ordinary calls, errors included, exactly as
// the interpreter's own do.
TEST(SandboxLibraryTest, AnswersAsTheInterpreterItself)
{
    // No expected values stand here, since the plain interpreter supplies them. Malformed patterns
    // and wrong arguments belong to the list because their messages must match as well. The dates
    // use "!" for UTC and fixed times, so the answers depend neither on the time zone nor on the
    // moment of the run: 3600 gives 1970-01-01 01.
    const char* const cases[] = {
        // find
        "('hello world'):find('o w')",
        "('hello world'):find('l+')",
        "('hello world'):find('(l)(l)')",
        "('hello world'):find('()ll()')",
        "('hello'):find('x')",
        "('hello'):find('', 20)",
        "('hello'):find('', -3)",
        "('hello'):find('l', -2)",
        "('hello'):find('^h')",
        "('hello'):find('^e')",
        "('a.b'):find('.', 1, true)",
        "('a.b'):find('.b', 2)",
        "('a+b'):find('+b', 1, true)",
        "('aaa'):find('', 2, true)",
        "('x'):find('x', 5, true)",
        "string.find('abc', 'b', 0)",
        // match
        "('key=val'):match('(%w+)=(%w+)')",
        "('  trim  '):match('^%s*(.-)%s*$')",
        "('THE (quick) fox'):match('%((%a+)%)')",
        "('f(a(b)c)d'):match('%b()')",
        "('f(a(b c)d'):match('%b()')",
        "('THE (quick) fox'):find('%f[%a]%a+', 5)",
        "('hello'):match('.-l')",
        "('hello'):match('l*')",
        "('aaa'):match('^(a-)a$')",
        "('x]'):match('[%]]')",
        "('a]'):match('[]]')",
        "('a-b'):match('[a%-b]+')",
        "('abc'):match('[^b]+')",
        "('hello hello'):match('(h%a+) %1')",
        "('abc'):match('[a-c]+')",
        "('ABC def'):match('%u+')",
        "('a1_b!'):match('[%w_]+')",
        "('x\\0y'):find('%z')",
        "('12ab'):match('^%d+$')",
        "('end'):match('d$')",
        "('a$b'):match('a$b')",
        "('abc'):match('a?b?c?d?')",
        "('  x'):match('%S')",
        "('ab12'):match('%D+')",
        "('a,b;c'):match('[%p]')",
        "('abab'):match('(ab)%1')",
        "('THE END'):match('%f[%w]%w+$')",
        "('x'):match('()')",
        "('abc'):match('((a)(b))')",
        // gmatch
        "(function() local t = {} for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do t[#t + 1] = k .. v end "
        "return table.concat(t, ',') end)()",
        "(function() local t = {} for w in ('abc'):gmatch('') do t[#t + 1] = '[' .. w .. ']' end "
        "return table.concat(t) end)()",
        "(function() local t = {} for a, b in string.gfind('k1v1k2v2', 'k(%d)v(%d)') do t[#t + 1] = a + b end "
        "return table.concat(t, ' ') end)()",
        "(function() local t = {} for p in ('hello'):gmatch('()l') do t[#t + 1] = p end "
        "return table.concat(t, ' ') end)()",
        // gsub
        "('hello world'):gsub('o', '0')",
        "('hello world'):gsub('(%w+)', '<%1>')",
        "('hello world'):gsub('%w+', '%0 %0', 1)",
        "('abc'):gsub('', '-')",
        "('hello world'):gsub('(%w+)', {hello = 'HI'})",
        "('hello world'):gsub('%w+', function(w) return #w end)",
        "('hello world'):gsub('%w+', function(w) if w == 'world' then return false end return 'x' end)",
        "('abc'):gsub('%w', '%%')",
        "('abc'):gsub('b', '%')",
        "('abc'):gsub('b', '%x')",
        "('abc'):gsub('^a', 'X')",
        "('aaa'):gsub('^a', 'X')",
        "('hello'):gsub('l', 'L', 0)",
        "('hello'):gsub('l', 5)",
        "('x = 1, y = 2'):gsub('(%w+) = (%w+)', '%2 = %1')",
        "('abc'):gsub('.', {a = 1, b = true})",
        "('abc'):gsub('b', false)",
        "('abc'):gsub('(b)', function() return {} end)",
        "('abc'):gsub('(a)', '%2')",
        // errors of malformed patterns
        "('a'):find('%')",
        "('a'):find('[a')",
        "('a'):match('(()')",
        "('a'):match('a)')",
        "('a'):match('%1')",
        "('a'):match('%b')",
        "('a'):find('%fx')",
        "('a'):find('(((((((((((((((((((((((((((((((((a)))))))))))))))))))))))))))))))))')",
        "string.find()",
        "string.gsub('a')",
        "string.gmatch('a')",
        // rep
        "('ab'):rep(3)",
        "('ab'):rep(0)",
        "('ab'):rep(-1)",
        "(''):rep(5)",
        "('x'):rep(2.7)",
        "('x'):rep()",
        // unpack
        "unpack({1, 2, 3})",
        "unpack({1, 2, 3}, 2)",
        "unpack({1, 2, 3}, 2, 3)",
        "unpack({1, 2, 3}, 3, 2)",
        "unpack({1, nil, 3}, 1, 3)",
        "unpack({}, 1, 0)",
        "unpack({1, 2}, -1, 1)",
        "unpack({1, 2, 3}, 1.9, 2.9)",
        "unpack(1)",
        // table.insert
        "(function() local t = {1, 2, 3} table.insert(t, 2, 9) return table.concat(t, ',') end)()",
        "(function() local t = {1, 2, 3} table.insert(t, 5) return table.concat(t, ',') end)()",
        "(function() local t = {1} table.insert(t, 10, 1) return t[10], #t end)()",
        "(function() local t = {1} table.insert(t, 2, 7) return table.concat(t, ',') end)()",
        "table.insert({})",
        "table.insert({}, 1, 2, 3)",
        "table.insert(1, 2)",
        // os.date
        "os.date('!%Y-%m-%d %H', 3600)",
        "os.date('!*t', 0).year",
        "os.date('!%c', 0)",
    };
    // Both interpreters serve the whole list. The expressions keep their variables local, so no
    // case changes what a later one sees.
    Interpreter plain(false);
    Interpreter sandboxed(true);
    for (const char* expression : cases)
    {
        EXPECT_EQ(plain.Evaluate(expression), sandboxed.Evaluate(expression)) << expression;
    }
}

// Where the interpreter's own functions crash or run for minutes, the
// sandbox's answer at once with an error (and a finalizer cannot be set).
TEST(SandboxLibraryTest, RefusesWorkWithoutBound)
{
    // Several rows stand in pairs around a limit: unpack may return 7000 values but not 7001, and
    // a pattern of 199 optional items matches while one of 300 is refused for its depth. Forty
    // optional items followed by forty plain ones are shallow enough but make the matcher try a
    // vast number of combinations, so the work limit stops them.
    const struct
    {
        // Work is bounded across start positions and inside a character class too. A hundred
        // thousand opening brackets make %b() scan to the end from each start, and 2^20 characters
        // against a class of 100000 would need about 10^11 comparisons. Repeating an empty text
        // 2^31 - 1 times is no such case: the result is empty, so it must succeed.
        const char* m_szExpression;
        // Written in the form Evaluate returns, with the state first and then type and text of
        // each value: "ok number:1 number:199" is a match from 1 to 199.
        const char* m_szAnswer;
    } cases[] = {
        {"unpack({}, 0, 2^31 - 1)", "error string:[string \"case\"]:1: too many results to unpack"},
        {"unpack({}, 1, 7001)", "error string:[string \"case\"]:1: too many results to unpack"},
        {"select('#', unpack({}, 1, 7000))", "ok number:7000"},
        {"('a'):rep(300):find(('a?'):rep(300))",
         "error string:[string \"case\"]:1: pattern too complex: it nests deeper than one call may go"},
        {"('a'):rep(199):find(('a?'):rep(199))", "ok number:1 number:199"},
        {"('a'):rep(40):find(('a?'):rep(40) .. ('a'):rep(40))",
         "error string:[string \"case\"]:1: pattern too complex: the match needs more work than one call may do"},
        {"('('):rep(1e5):find(('%b()'):rep(3))",
         "error string:[string \"case\"]:1: pattern too complex: the match needs more work than one call may do"},
        {"('x'):rep(2^20):gsub('[' .. ('y'):rep(1e5) .. ']', '')",
         "error string:[string \"case\"]:1: pattern too complex: the match needs more work than one call may do"},
        {"#(''):rep(2^31 - 1)", "ok number:0"},
        {"#('ab'):rep(2^20)", "ok number:2097152"},
        {"('ab'):rep(2^63)", "error string:[string \"case\"]:1: resulting string too large"},
        {"table.insert({}, -2^31, 1)",
         "error string:[string \"case\"]:1: bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({}, 0, 1)",
         "error string:[string \"case\"]:1: bad argument #2 to 'insert' (position out of bounds)"},
        {"os.date(('x'):rep(257))",
         "error string:[string \"case\"]:1: bad argument #1 to 'date' (date format too long)"},
        {"newproxy", "ok nil:"},
        // Callbacks that call the pattern functions again keep to the C
        // stack the interpreter's own call limit allows.
        {"(function() local function f(s) return (s:gsub('.', f)) end return f('ab') end)()",
         "error string:C stack overflow"},
    };
    // One interpreter for all rows, so every refusal must also leave it fit for the next
    // expression.
    Interpreter sandboxed(true);
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.m_szAnswer, sandboxed.Evaluate(c.m_szExpression)) << c.m_szExpression;
    }
}
} // namespace
