/*
 * Runs scripts through the server's script engine and checks the text an administrator would get
 * back, together with the traces left in the application. The fixture creates the shared memory,
 * publishes a policy, builds an engine with small limits and logs in once. Each test then sends
 * scripts through one helper that returns the output on success and the error message on failure.
 * Engine and login last for the whole test, so a later script sees the state left by an earlier
 * one.
 */
#include "cserverscript.h"

#include <gtest/gtest.h>

#include "admintestapplication.h"
#include "cbaselogger.h"
#include "recordinglogger.h"
#include "testpolicy.h"

namespace
{
class ServerScriptTest : public ::testing::Test
{
protected:
    // The order matters: the shares must exist before the policy is published into them, and the
    // engine must be ready before the login script runs. The login is kept by the engine, so the
    // tests need none of their own.
    void SetUp() override
    {
        m_app.CreateShares();
        m_app.Publish(CApplicationIpc::ePolicy, TestPolicyImage());
        // A copy of the defaults is lowered so that runaway scripts end quickly: 2000000
        // instructions, 8 * 1024 * 1024 = 8388608 bytes and one second. Limits not set here, such
        // as the one on output, keep their default.
        stSCRIPT_LIMITS limits = SCRIPT_DEFAULT_LIMITS;
        limits.m_ui8InstructionBudget = 2000000;
        limits.m_uMemoryCap = 8u * 1024u * 1024u;
        limits.m_ui4TimeLimitMs = 1000;
        m_engine.reset(new CServerScript(m_app, limits));
        ASSERT_EQ(1, m_engine->IsReady());
        ASSERT_EQ(RC_SUCCESS, m_engine->Run("login('admin', 's3cret')"));
    }

    // Output and error share one return value; a test that must tell them apart passes rc.
    std::string Run(const std::string& script, int* rc = nullptr)
    {
        const int result = m_engine->Run(PString(script.c_str()));
        if (rc != nullptr)
            *rc = result;
        PString text;
        if (result == RC_SUCCESS)
            text = m_engine->GetOutput();
        else
            m_engine->GetMessage(text);
        return text.c_str();
    }

    // Declared before the engine, so it is destroyed after it; the engine was built on a reference
    // to this application.
    CAdminTestApplication m_app;
    std::unique_ptr<CServerScript> m_engine;
};

TEST_F(ServerScriptTest, PrintCapturesWithoutSeparators)
{
    EXPECT_EQ("a1b", Run("print('a', 1) print('b')"));
    EXPECT_EQ("x", Run("io.write('x')"));
    int rc = 0;
    EXPECT_EQ("[string \"error\"]:1: '=' expected near 'syntax'", Run("bad syntax", &rc));
    EXPECT_EQ(RC_FAILED, rc);
    // The percent sign comes back unchanged, so script text is not treated as a format string on
    // its way into the message.
    EXPECT_EQ("% is not a valid log level", Run("setloglevel('%')"));
    EXPECT_EQ("info is not a valid log level", Run("setloglevel('info')"));
    EXPECT_EQ("Please specify username and password", Run("login('a')"));
    // Variables live as long as the connection's engine.
    Run("keep = 41");
    // A separate Run call reads the global set by the previous one: 41 + 1 = 42.
    EXPECT_EQ("42", Run("print(keep + 1)"));
}

TEST_F(ServerScriptTest, SetLogLevelWritesOnceAndIsAudited)
{
    ScopedRecordingLogger logger;
    // Starts from another level so that the first script makes a real change. The second repeats
    // it, succeeds and must add no log line.
    logger.Logger()->SetLevel(eLogLevelTag::WARNING);
    EXPECT_EQ("", Run("setloglevel('CONFIG')"));
    EXPECT_EQ("", Run("setloglevel('CONFIG')"));
    EXPECT_EQ("CONFIG", Run("print(getloglevel())"));
    int lines = 0;
    for (const auto& e : logger.Entries())
        lines += e.text == "Log level changed to CONFIG";
    EXPECT_EQ(1, lines);
    const auto audits = m_app.Audits();
    // Stops the test here if nothing was audited, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(audits.empty());
    EXPECT_EQ(CServerApplication::m_ui4AuditAdminAction, audits.back().code);
    EXPECT_EQ("admin", audits.back().user);
}

// Each script must fail with its message, give back the policy semaphore and leave the engine
// usable, all on one engine, so damage done by one script would show in the next.
TEST_F(ServerScriptTest, HostileScriptsEndWithAClearErrorAndHoldNothing)
{
    const std::string disabled = "This function has been disabled.";
    const std::string at = "[string \"error\"]:1: ";
    // An empty error means that some message is required but its wording is left open. The stops
    // for budget and output are also tried inside pcall, which must not let the script carry on:
    // ten prints of 400000 bytes each still end with the output error. The last script has 7 +
    // 1048576 + 1 = 1048584 bytes, well above the 262144 accepted.
    struct Case
    {
        std::string script;
        std::string error;
    } cases[] = {
        {"os.execute('true')", disabled},
        {"os.exit(1)", disabled},
        {"os.remove('x')", disabled},
        {"os.rename('x', 'y')", disabled},
        {"os.tmpname()", disabled},
        {"os.getenv('HOME')", disabled},
        {"os.setlocale('C')", disabled},
        {"io.open('/etc/passwd')", disabled},
        {"io.lines('/etc/passwd')", disabled},
        {"io.popen('id')", disabled},
        {"io.read()", disabled},
        {"io.output('x')", disabled},
        {"dofile('/etc/passwd')", disabled},
        {"loadfile('/etc/passwd')", disabled},
        {"loadstring('return 1')", disabled},
        {"load(function() return nil end)", disabled},
        {"require('os')", disabled},
        {"module('x')", disabled},
        {"getfenv(1)", disabled},
        {"setfenv(1, {})", disabled},
        {"string.dump(print)", disabled},
        {"('x'):dump()", disabled},
        {"debug.getregistry()", disabled},
        {"debug.sethook()", disabled},
        {"package.loadlib('libc.so.6', 'system')", disabled},
        {"coroutine.create(print)", disabled},
        {std::string("\x1bLua\x51", 5), "Precompiled scripts are not accepted"},
        {"while true do end", "Script stopped: instruction budget exceeded"},
        {"while true do pcall(function() while true do end end) end", "Script stopped: instruction budget exceeded"},
        {"local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end",
         "Script stopped: memory limit exceeded"},
        {"local s = string.rep('x', 1e9)", "Script stopped: memory limit exceeded"},
        {"for i = 1, 1e6 do print(string.rep('0', 1000)) end", "Script stopped: output exceeds its limit"},
        {"for i = 1, 10 do pcall(print, string.rep('y', 4e5)) end", "Script stopped: output exceeds its limit"},
        {"getpolicyusers(1)", "<Invalid number of arguments>"},
        {"getuserdeaccess(string.rep('u', 300))", "<User length is greater than 256>"},
        {"print(tostring(getpolicyheader) .. nil)", ""},
        {"print(unpack({}, 0, 2^31 - 1))", at + "too many results to unpack"},
        {"print(unpack({}, -2^31, 0))", at + "too many results to unpack"},
        {"local n = 200000 return ('a'):rep(n):find(('a?'):rep(n))",
         at + "pattern too complex: it nests deeper than one call may go"},
        {"return ('a'):rep(60):match(('a?'):rep(60) .. ('a'):rep(60))",
         at + "pattern too complex: the match needs more work than one call may do"},
        {"local s = ('x'):rep(1e5) return s:find('x*x*x*z')",
         at + "pattern too complex: the match needs more work than one call may do"},
        {"table.insert({}, -2^31, 1)", at + "bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({}, 2^31, 1)", at + "bad argument #2 to 'insert' (position out of bounds)"},
        {"local p = newproxy(true) getmetatable(p).__gc = function() error('x') end",
         at + "attempt to call global 'newproxy' (a nil value)"},
        {"os.date(('%c'):rep(1e5))", at + "bad argument #1 to 'date' (date format too long)"},
        {"error({})", "script error: table value"},
        {"error()", "script error: nil value"},
        {"error(true)", "script error: boolean value"},
        {"while true do local s = ('x'):rep(2^16) end", "Script stopped: time limit exceeded"},
        {"for i = 1, 100 do local s = (''):rep(2147483647) end error('done')", at + "done"},
        {"return " + std::string(1024 * 1024, ' ') + "1", "Script is too long: at most 262144 bytes are accepted"},
    };
    // The free units before the first script are the reference for the whole loop. A script that
    // was stopped while holding a unit would leave fewer than 4000.
    const int units = m_app.FreeUnits(CApplicationIpc::ePolicy);
    ASSERT_EQ(4000, units);
    for (const auto& c : cases)
    {
        int rc = 1;
        const std::string text = Run(c.script, &rc);
        // Only the first 80 characters go into a failure message, since one script is over a
        // million bytes long.
        EXPECT_EQ(RC_FAILED, rc) << c.script.substr(0, 80);
        if (!c.error.empty())
        {
            EXPECT_EQ(c.error, text) << c.script.substr(0, 80);
        }
        else
        {
            EXPECT_FALSE(text.empty()) << c.script.substr(0, 80);
        }
        // Checked after every script, so a leaked unit is reported with the script that caused it.
        // The call that follows also shows that a spent budget is not carried over into the next
        // run.
        EXPECT_EQ(units, m_app.FreeUnits(CApplicationIpc::ePolicy)) << c.script.substr(0, 80);
        // The engine keeps serving, logged in, after each of them.
        EXPECT_EQ("Protect: 0\nUnprotect: 0\nReprotect: 0\n", Run("print(getcounters())"))
            << c.script.substr(0, 80);
    }
}

TEST_F(ServerScriptTest, OnceShutdownBeganScriptsAndTheirFunctionsStop)
{
    // No administration thread runs here; Stop only raises the flag.
    ASSERT_EQ(RC_SUCCESS, m_app.Stop());
    // Two of these wrap the call in pcall. The stop must get past it, otherwise the second would
    // print and the fourth would loop on until another limit ended it.
    const char* const scripts[] = {
        "print(getcounters())",
        "pcall(getcounters) print('went on')",
        "while true do end",
        "while true do pcall(getversion) end",
    };
    for (const char* script : scripts)
    {
        int rc = 1;
        // The whole text is compared, so output such as "went on" would fail the test.
        EXPECT_EQ("Script stopped: the server is shutting down", Run(script, &rc)) << script;
        EXPECT_EQ(RC_FAILED, rc) << script;
    }
}

TEST_F(ServerScriptTest, HelpListsTheRegisteredRowsOnly)
{
    const std::string help = Run("help()");
    // Position 0 means that the help text begins with this row.
    EXPECT_EQ(0u, help.find("getversion: Returns the Jex version information.\n"));
    EXPECT_NE(std::string::npos, help.find("\ngetcounters: Gets the counters from shared memory.\n"));
    // Start of the row plus its length equals the size of the text, so getcounters is the last row
    // and nothing follows it.
    EXPECT_EQ(help.size(), help.find("getcounters: Gets the counters from shared memory.\n") +
                               strlen("getcounters: Gets the counters from shared memory.\n"));
    // These functions are not registered by the test application. They must be absent from the
    // help and also undefined as globals, so hiding a row alone would not be enough.
    for (const char* hidden : {"downloadpolicy", "getvalidatedjsonpolicy", "getcustomformats"})
    {
        EXPECT_EQ(std::string::npos, help.find(hidden)) << hidden;
        EXPECT_EQ(std::string("[string \"error\"]:1: attempt to call global '") + hidden + "' (a nil value)",
                  Run(std::string(hidden) + "()"));
    }
}

TEST_F(ServerScriptTest, SendLogTakesPlainNamesInTheImportFolderOnly)
{
    // The file is placed in the import folder first, because a plain name is looked up there.
    m_app.m_dir.Write("import/audit.xml", "<loglist/>");
    EXPECT_EQ("", Run("sendlog('audit.xml')"));
    ASSERT_EQ(1u, m_app.m_importedFiles.size());
    EXPECT_EQ(m_app.m_importDir + "/audit.xml", m_app.m_importedFiles[0]);
    // Names with a path or a parent folder are refused by the name check, with the same message
    // for each.
    for (const char* name : {"../zavserver.cfg", "/etc/passwd", "a/b.xml", "..", ""})
    {
        EXPECT_EQ("Please specify a plain file name inside the log import folder",
                  Run(std::string("sendlog('") + name + "')"))
            << name;
    }
    EXPECT_EQ("Please specify a file name", Run("sendlog()"));
    EXPECT_EQ("Please specify a file name", Run("sendlog('a', 'b')"));
    EXPECT_EQ("Invalid log file", Run("sendlog('missing.xml')"));
    // The list now has two entries. The missing file passed the name check and was handed to the
    // import, which rejected it, while none of the refused names got that far.
    EXPECT_EQ(1u, m_app.m_importedFiles.size() - 1);
}

TEST_F(ServerScriptTest, MeteringMovesCountersOnlyOnceStarted)
{
    // The script prints nothing; its effect shows only in the application's call counter, which
    // must rise by exactly one.
    EXPECT_EQ("", Run("getmetering()"));
    EXPECT_EQ(1, m_app.m_meteringCalls);
}
} // namespace
