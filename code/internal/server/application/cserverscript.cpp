/*
 * Runs the administration scripts of one connection in a Lua interpreter with limits on memory,
 * instructions, time, script length and output. Prepare builds the interpreter: it opens a few
 * libraries, restricts them, registers the built-in and application functions and last creates the
 * small environment used before a login. Run then loads each script, picks the environment by the
 * login state and executes it under CountHook, which charges the limits. Registered functions go
 * through Dispatch, which finds the engine in the Lua registry, checks stop and login, and turns
 * the outcome a body left in the engine into a Lua result or error. Printed text collects in
 * m_output, and a failed run leaves its message in the engine's error information.
 */
#include "cserverscript.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <openssl/crypto.h>

#include "cbaselogger.h"
#include "creturncode.h"
#include "cserverapplication.h"
#include "ctime.h"
#include "scriptsandboxlibrary.h"

// The address of this byte serves as the registry key under which each interpreter keeps its
// engine; its value is not used.
char g_chServerScriptKey = 0;

namespace
{
// Key of the table that stands in for the globals before a login.
char g_chPreLoginKey = 0;
// Keys of the string library and of the function that refuses string
// methods before a login (strings carry the library as their methods).
char g_chStringLibraryKey = 0;
char g_chRefuseKey = 0;

// Instructions are charged in steps of this size, so a budget is exceeded only at a step. A budget
// of 2500 stops the script at the third hook, when the count reaches 3000.
constexpr int kHookInterval = 1000;
const char* const kNotAllowed = "This function has been disabled.";
const char* const kNotAuthorized = "Not authorized";
const char* const kShuttingDown = "Script stopped: the server is shutting down";
const char* const kBudgetExceeded = "Script stopped: instruction budget exceeded";
const char* const kTimeExceeded = "Script stopped: time limit exceeded";

// Replaces or stubs everything through which a script could reach files,
// programs, native code, bytecode or the interpreter's internals. A stub
// table answers every field with the disabled function.
const char* const kRestrictionChunk = R"LUA(
local disabled = notallowed
local capture = captureoutput
local function stub(fields)
  return setmetatable(fields or {}, {
    __index = function() return disabled end,
    __newindex = function() disabled() end,
    __metatable = false })
end
print = function(...) return capture(...) end
io = stub({ write = function(...) return capture(...) end })
local t, c, d = os.time, os.clock, os.date
os = stub({ time = t, clock = c, date = d })
debug = stub()
package = stub()
coroutine = stub()
string.dump = disabled
dofile = disabled
loadfile = disabled
load = disabled
loadstring = disabled
getfenv = disabled
setfenv = disabled
module = disabled
require = disabled
)LUA";

// Builds the globals of a connection that is not logged in: the three
// entry points and print, everything else refused.
const char* const kPreLoginChunk = R"LUA(
local refuse = function() error("Not authorized", 0) end
local env = { login = login, help = help, getversion = getversion, print = print }
return setmetatable(env, { __index = refuse, __newindex = refuse, __metatable = false })
)LUA";

// Scripts hold passwords (the login's arguments, the script text): every
// block is wiped before it goes back, so no realloc that could leave a copy.
void* ScriptAlloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    // ud is the engine's m_stMemory, which holds the bytes in use and the cap for this one
    // interpreter.
    CServerScript::stMemory* memory = static_cast<CServerScript::stMemory*>(ud);
    if (ptr == nullptr)
    {
        // A new block has no old size to give back; without this the accounting could subtract
        // bytes that were never charged.
        osize = 0;
    }
    if (nsize == 0)
    {
        if (ptr != nullptr)
        {
            OPENSSL_cleanse(ptr, osize);
            free(ptr);
        }
        memory->m_uUsed -= osize;
        return nullptr;
    }
    // Only growth is held to the cap. With 900 bytes used and a cap of 1000, growing a block from
    // 100 to 200 gives exactly 1000 and passes, while growing it to 250 gives 1050 and is refused.
    // Lua turns the null into a memory error.
    if (nsize > osize && memory->m_uUsed - osize + nsize > memory->m_uCap)
    {
        return nullptr;
    }
    void* block = malloc(nsize);
    if (block == nullptr)
    {
        // A failed shrink keeps the old block, as the interpreter expects.
        return nsize <= osize ? ptr : nullptr;
    }
    if (ptr != nullptr)
    {
        memcpy(block, ptr, osize < nsize ? osize : nsize);
        OPENSSL_cleanse(ptr, osize);
        free(ptr);
    }
    memory->m_uUsed = memory->m_uUsed - osize + nsize;
    return block;
}

// Serves two events: a call event only checks the remaining stack, a count event charges
// kHookInterval instructions to the engine. Returning lets the script go on; lua_error does not
// return here.
void CountHook(lua_State* state, lua_Debug* debug)
{
    // Calls are hooked too: nesting stops before the thread's stack ends.
    if (debug->event != LUA_HOOKCOUNT)
    {
        if (SandboxStackIsShort())
        {
            lua_pushstring(state, "C stack overflow");
            lua_error(state);
        }
        return;
    }
    CServerScript* engine = CServerScript::GetScriptClass(state);
    // Within a run the count only grows and the deadline is fixed, so a limit once passed gives a
    // reason again at every later hook.
    const char* reason = engine != nullptr ? engine->ChargeInstructions(kHookInterval) : nullptr;
    if (reason != nullptr)
    {
        // From now on every instruction raises, so a script that catches the
        // error cannot go on.
        lua_sethook(state, CountHook, LUA_MASKCOUNT, 1);
        lua_pushstring(state, reason);
        lua_error(state);
    }
}

int fnRefuse(lua_State* state)
{
    lua_pushstring(state, kNotAuthorized);
    return lua_error(state);
}

// Stands behind print and io.write. Arguments are joined without separators and without a line
// end, so print("a", 1) adds "a1". An argument whose tostring result is not a string adds nothing.
int fnCaptureOutput(lua_State* state)
{
    CServerScript* engine = CServerScript::GetScriptClass(state);
    // Counted before tostring is pushed, so that the loop covers the arguments alone.
    const int n = lua_gettop(state);
    lua_getglobal(state, "tostring");
    for (int i = 1; i <= n; ++i)
    {
        lua_pushvalue(state, -1);
        lua_pushvalue(state, i);
        lua_call(state, 1, 1);
        size_t length = 0;
        const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tolstring(state, -1, &length) : nullptr;
        if (text != nullptr && engine != nullptr && engine->AddOutput(text, length) != RC_SUCCESS)
        {
            lua_pushstring(state, "Script stopped: output exceeds its limit");
            // A script may catch this error with pcall, but AddOutput has set the overflow flag
            // and Run reports the failure all the same.
            return lua_error(state);
        }
        lua_pop(state, 1);
    }
    return 0;
}

int fnNotAllowed(lua_State* state)
{
    lua_pushstring(state, kNotAllowed);
    return lua_error(state);
}

// lua_cpcall hands its function a single pointer, so what SetupState needs travels in this
// structure.
struct stSetup
{
    CServerScript* m_pEngine;
    const char* m_pszFailure;
};

// Runs inside lua_cpcall, so an allocation failure here is an ordinary error.
int SetupState(lua_State* state)
{
    stSetup* setup = static_cast<stSetup*>(lua_touserdata(state, 1));
    const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_math, luaopen_os};
    for (lua_CFunction open : libraries)
    {
        lua_pushcfunction(state, open);
        lua_call(state, 0, 0);
    }
    lua_pushcfunction(state, SandboxLibraries);
    lua_call(state, 0, 0);
    // Keeps the string library reachable for SetStringMethods even if a script later replaces the
    // global. The registry holds the same table, not a copy, so the string.dump that the
    // restriction chunk disables is disabled here as well.
    lua_pushlightuserdata(state, &g_chStringLibraryKey);
    lua_getglobal(state, "string");
    lua_rawset(state, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(state, &g_chRefuseKey);
    lua_pushcfunction(state, fnRefuse);
    lua_rawset(state, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(state, &g_chServerScriptKey);
    lua_pushlightuserdata(state, setup->m_pEngine);
    lua_rawset(state, LUA_REGISTRYINDEX);
    // The restriction chunk takes captureoutput and notallowed from the globals into locals, so
    // both have to be set before it runs.
    lua_pushcfunction(state, fnCaptureOutput);
    lua_setglobal(state, "captureoutput");
    lua_pushcfunction(state, fnNotAllowed);
    lua_setglobal(state, "notallowed");
    if (luaL_loadbuffer(state, kRestrictionChunk, strlen(kRestrictionChunk), "Jex Script Engine") != 0)
    {
        return lua_error(state);
    }
    lua_call(state, 0, 0);
    return 0;
}

// Runs the pre-login chunk and stores the table it returns in the registry. The chunk copies
// login, help and getversion from the globals, so this must follow their registration; earlier
// they would be nil and a client could not log in.
int SetupPreLogin(lua_State* state)
{
    if (luaL_loadbuffer(state, kPreLoginChunk, strlen(kPreLoginChunk), "Jex Script Engine") != 0)
    {
        return lua_error(state);
    }
    lua_call(state, 0, 1);
    lua_pushlightuserdata(state, &g_chPreLoginKey);
    // lua_rawset expects the key below the value, and the table was on the stack first.
    lua_insert(state, -2);
    lua_rawset(state, LUA_REGISTRYINDEX);
    return 0;
}

// Strings reach the string library through their metatable's __index:
// before a login it refuses instead.
int SetStringMethods(lua_State* state)
{
    const bool loggedIn = *static_cast<const bool*>(lua_touserdata(state, 1));
    lua_pushliteral(state, "");
    // All strings share one metatable, so changing its __index through this empty string switches
    // the methods of every string in the interpreter.
    if (lua_getmetatable(state, -1) == 0)
    {
        return 0;
    }
    lua_pushliteral(state, "__index");
    lua_pushlightuserdata(state, loggedIn ? &g_chStringLibraryKey : &g_chRefuseKey);
    lua_rawget(state, LUA_REGISTRYINDEX);
    lua_rawset(state, -3);
    return 0;
}

// A full collection passes the ended script's unreachable blocks through ScriptAlloc, which wipes
// them. Passwords in them do not wait for some later collection.
int CollectGarbage(lua_State* state)
{
    lua_gc(state, LUA_GCCOLLECT, 0);
    return 0;
}

struct stRegistration
{
    const std::deque<stScriptCallback>* m_pFunctions;
};

// Rows are set in order and a later one replaces an earlier one of the same name. The built-ins
// come first, so an application row called "help" would take the place of the built-in.
int RegisterAll(lua_State* state)
{
    const stRegistration* registration = static_cast<const stRegistration*>(lua_touserdata(state, 1));
    for (const stScriptCallback& row : *registration->m_pFunctions)
    {
        lua_pushcclosure(state, row.m_pfnFunction, 0);
        lua_setfield(state, LUA_GLOBALSINDEX, row.m_sName.c_str());
    }
    return 0;
}

// Built-ins. Each body leaves its outcome in the engine.
eSCRIPT_OUTCOME BodyVersion(lua_State*, CServerScript& engine)
{
    PString version;
    engine.GetApplication()->GetVersionString(version);
    return engine.Result(version);
}

// Reading and setting the level both go through here, so they work on the same logger: the one
// behind the front instance or, if there is none, the front itself.
CBaseLogger* OutputLogger()
{
    CBaseLogger* front = CBaseLogger::GetInstance();
    CBaseLogger* output = front->GetLogger();
    return output != nullptr ? output : front;
}

eSCRIPT_OUTCOME BodyGetLogLevel(lua_State*, CServerScript& engine)
{
    return engine.Result(CBaseLogger::LogLevelToString(OutputLogger()->GetLevel()));
}

eSCRIPT_OUTCOME BodySetLogLevel(lua_State* state, CServerScript& engine)
{
    if (CServerScript::GetNumArgs(state) != 1)
    {
        return engine.Fail("Please specify a log level");
    }
    const char* argument = CServerScript::GetArgAsString(state, 1);
    if (argument == nullptr)
    {
        return engine.Fail("Log level argument is missing");
    }
    const PString text(argument);
    eLogLevelTag level = eLogLevelTag::OFF;
    if (CBaseLogger::StringToLogLevel(text, level) != RC_SUCCESS)
    {
        return engine.Fail(text + PString(" is not a valid log level"));
    }
    CBaseLogger* output = OutputLogger();
    // Setting the level that is already in force writes no record and no audit entry, yet the
    // script still gets 0 as for a change.
    if (output->GetLevel() != level)
    {
        output->SetLevel(level);
        const PString line = PString("Log level changed to ") + text;
        output->Publish(CLogRecord(eLogLevelTag::CONFIG, line, CTime::GetCurrentTime(), 1));
        engine.GetApplication()->AuditAdministratorAction(line);
    }
    engine.SetPendingInteger(0);
    return SCRIPT_INTEGER_RESULT;
}

// Anything but two arguments leaves user null and ends in the usage message. Dispatch has already
// made texts of numbers, so login("u", 1234) passes "1234" as the password. A refused login
// becomes a script error with the application's message.
eSCRIPT_OUTCOME BodyLogin(lua_State* state, CServerScript& engine)
{
    const char* user = CServerScript::GetNumArgs(state) == 2 ? CServerScript::GetArgAsString(state, 1) : nullptr;
    const char* password = user != nullptr ? CServerScript::GetArgAsString(state, 2) : nullptr;
    if (user == nullptr || password == nullptr)
    {
        return engine.Fail("Please specify username and password");
    }
    CError error;
    if (engine.GetApplication()->MaintenanceAuthentication(PString(user), PString(password), error) != RC_SUCCESS)
    {
        PString message;
        error.GetMessage(message);
        return engine.Fail(message);
    }
    engine.SetPendingInteger(0);
    return SCRIPT_INTEGER_RESULT;
}

// The texts go to the script's output and are not returned, so a plain help() shows them without
// print.
eSCRIPT_OUTCOME BodyHelp(lua_State*, CServerScript& engine)
{
    engine.DisplayAllHelpTexts();
    return SCRIPT_NO_RESULT;
}

// Lua calls a function with its state alone, so each of these wrappers supplies the body and
// whether it needs a login. The three that pass false are the ones offered before a login.
int fnScriptJexVersion(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyVersion, false);
}
int fnScriptGetLogLevel(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyGetLogLevel, true);
}
int fnScriptSetLogLevel(lua_State* state)
{
    return CServerScript::Dispatch(state, BodySetLogLevel, true);
}
int fnScriptLogin(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyLogin, false);
}
int fnScriptHelp(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyHelp, false);
}
} // namespace

// A failure in Prepare is not reported from here: m_pState stays null and the first Run tries
// again.
CServerScript::CServerScript(CServerApplication& application, const stSCRIPT_LIMITS& limits)
    : m_pState(nullptr), m_pApplication(&application), m_stLimits(limits), m_stMemory{0, limits.m_uMemoryCap},
      m_ui8Instructions(0), m_i4PendingInteger(0), m_bOutputOverflow(false), m_bBudgetExceeded(false),
      m_bTimeExceeded(false), m_bStopped(false), m_deadline(std::chrono::steady_clock::now())
{
    Prepare();
}

CServerScript::~CServerScript()
{
    Close();
}

// May be called without an interpreter. The use count returns to zero so that the next interpreter
// starts with the whole cap.
void CServerScript::Close()
{
    if (m_pState != nullptr)
    {
        lua_close(m_pState);
        m_pState = nullptr;
    }
    m_stMemory.m_uUsed = 0;
}

int CServerScript::Prepare()
{
    // Prepare runs again after a memory failure, and without this the help would list every
    // function twice.
    m_functions.clear();
    m_pState = lua_newstate(ScriptAlloc, &m_stMemory);
    if (m_pState == nullptr)
    {
        SetErrorInfo(PString("Internal server error"));
        return RC_OUT_OF_MEMORY;
    }
    stSetup setup{this, nullptr};
    int rc = lua_cpcall(m_pState, SetupState, &setup);
    if (rc != 0)
    {
        // The message lies on the interpreter's stack, so it has to be fetched before Close
        // destroys it.
        GetScriptEngineError(rc);
        Close();
        return RC_FAILED;
    }
    m_functions.push_back({"getversion", "Returns the Jex version information.", fnScriptJexVersion, 1});
    m_functions.push_back({"getloglevel", "Returns the current application log level.", fnScriptGetLogLevel, 1});
    m_functions.push_back({"setloglevel", "Sets the application log level.", fnScriptSetLogLevel, 1});
    m_functions.push_back({"login", "Login to the server.", fnScriptLogin, 1});
    m_functions.push_back({"help", "Returns this help text.", fnScriptHelp, 1});
    RegisterFunctions();
    rc = lua_cpcall(m_pState, SetupPreLogin, nullptr);
    if (rc != 0)
    {
        GetScriptEngineError(rc);
        Close();
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

void CServerScript::RegisterFunctions()
{
    std::deque<stScriptCallback> table;
    if (m_pApplication->GetServerScriptFunctions(table) != RC_SUCCESS)
    {
        return;
    }
    for (const stScriptCallback& row : table)
    {
        // A row with another flag or without a function is left out of both the globals and the
        // help.
        if (row.m_ui1Flag == 1 && row.m_pfnFunction != nullptr)
        {
            m_functions.push_back(row);
        }
    }
    stRegistration registration{&m_functions};
    lua_cpcall(m_pState, RegisterAll, &registration);
}

// Returns null to let the script go on, or the reason to stop it. Each reason also sets a flag,
// from which Run learns of the stop even if the script swallowed the error.
const char* CServerScript::ChargeInstructions(unsigned int count)
{
    m_ui8Instructions += count;
    if (m_pApplication->IsStopping())
    {
        m_bStopped = true;
        return kShuttingDown;
    }
    if (m_ui8Instructions > m_stLimits.m_ui8InstructionBudget)
    {
        m_bBudgetExceeded = true;
        return kBudgetExceeded;
    }
    // Library calls do much work in few instructions: the clock bounds them.
    if (std::chrono::steady_clock::now() > m_deadline)
    {
        m_bTimeExceeded = true;
        return kTimeExceeded;
    }
    return nullptr;
}

// Executes one script and gives back RC_SUCCESS with the printed text in m_output, or a failure
// with its message in the error information. Values the script returns are dropped; only printed
// text reaches the client.
int CServerScript::Run(const PString& script)
{
    m_output.clear();
    if (m_pState == nullptr && Prepare() != RC_SUCCESS)
    {
        SetErrorInfo(PString("Internal server error"));
        return RC_FAILED;
    }
    if (script.size() > m_stLimits.m_ui4ScriptCap)
    {
        SetErrorInfo(PString("Script is too long: at most ") + PString(m_stLimits.m_ui4ScriptCap) +
                     PString(" bytes are accepted"));
        return RC_FAILED;
    }
    // Lua's compiled chunks begin with this byte and luaL_loadbuffer would load them as readily as
    // source text. The size test keeps an empty script from being indexed.
    if (script.size() > 0 && static_cast<unsigned char>(script[0]) == 0x1B)
    {
        SetErrorInfo(PString("Precompiled scripts are not accepted"));
        return RC_FAILED;
    }
    // Budget, time and the flags count for one script, not for the connection.
    m_ui8Instructions = 0;
    m_bBudgetExceeded = false;
    m_bTimeExceeded = false;
    m_bStopped = false;
    m_bOutputOverflow = false;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stLimits.m_ui4TimeLimitMs);
    lua_settop(m_pState, 0);
    // Read once per run: a script that logs in keeps the restricted environment to its end, and
    // the full globals come with the next script.
    bool loggedIn = m_pApplication->GetIsAuthenticated() == RC_SUCCESS;
    int rc = lua_cpcall(m_pState, SetStringMethods, &loggedIn);
    if (rc == 0)
    {
        // The last argument names the chunk, so messages begin like [string "error"]:1: with the
        // line in the script.
        rc = luaL_loadbuffer(m_pState, script.c_str(), script.size(), "error");
    }
    if (rc == 0 && !loggedIn)
    {
        // The table becomes the chunk's environment, and functions the script defines inherit it.
        // The real globals stay untouched for use after a login.
        lua_pushlightuserdata(m_pState, &g_chPreLoginKey);
        lua_rawget(m_pState, LUA_REGISTRYINDEX);
        lua_setfenv(m_pState, -2);
    }
    if (rc == 0)
    {
        lua_sethook(m_pState, CountHook, LUA_MASKCOUNT | LUA_MASKCALL, kHookInterval);
        rc = lua_pcall(m_pState, 0, LUA_MULTRET, 0);
        // Without the hook, the clean-up below is neither charged to the script nor stopped by its
        // spent limits.
        lua_sethook(m_pState, nullptr, 0, 0);
    }
    int result = RC_SUCCESS;
    if (rc == LUA_ERRMEM)
    {
        // What the script left in its globals may hold the memory: start the
        // connection's interpreter afresh.
        SetErrorInfo(PString("Script stopped: memory limit exceeded"));
        // The login outlives this, because the application keeps it and each Run asks for it anew.
        // Only the script's globals are lost.
        Close();
        Prepare();
        return RC_FAILED;
    }
    // The flags come before rc because a script can catch a limit's error and still end normally.
    // An overflow inside pcall(print, text), for example, may leave rc at 0.
    if (m_bStopped)
    {
        SetErrorInfo(PString(kShuttingDown));
        result = RC_FAILED;
    }
    else if (m_bOutputOverflow)
    {
        SetErrorInfo(PString("Script stopped: output exceeds its limit"));
        result = RC_FAILED;
    }
    else if (m_bBudgetExceeded)
    {
        SetErrorInfo(PString(kBudgetExceeded));
        result = RC_FAILED;
    }
    else if (m_bTimeExceeded)
    {
        SetErrorInfo(PString(kTimeExceeded));
        result = RC_FAILED;
    }
    else if (rc != 0)
    {
        GetScriptEngineError(rc);
        result = RC_FAILED;
    }
    lua_settop(m_pState, 0);
    // A collection may allocate (the string table shrinks): protected, so
    // a refusal of the allocator cannot end the process.
    lua_cpcall(m_pState, CollectGarbage, nullptr);
    m_sPending = PString();
    if (result != RC_SUCCESS)
    {
        m_output.clear();
    }
    return result;
}

int CServerScript::AddOutput(const PString& text)
{
    return AddOutput(text.c_str(), text.size());
}

// Takes the text whole or not at all. With a cap of 10 and 8 bytes held, 2 more fit and 3 are
// refused. Testing length alone first keeps the sum from wrapping for a huge length.
int CServerScript::AddOutput(const char* text, size_t length)
{
    if (length > m_stLimits.m_ui4OutputCap || m_output.size() + length > m_stLimits.m_ui4OutputCap)
    {
        m_bOutputOverflow = true;
        return RC_BUFFER_TOO_SMALL;
    }
    m_output.append(text, length);
    return RC_SUCCESS;
}

PString CServerScript::GetOutput() const
{
    PString text;
    text.Append(static_cast<unsigned int>(m_output.size()), m_output.data());
    return text;
}

// Lists the built-ins first and then the application's functions. The result of AddOutput may be
// ignored, since an overflow sets the flag that Run checks.
void CServerScript::DisplayAllHelpTexts()
{
    for (const stScriptCallback& row : m_functions)
    {
        AddOutput(row.m_sName + PString(": ") + row.m_sDescription + PString("\n"));
    }
}

// Expects the error value on top of the stack, stores it as the engine's message and pops it.
void CServerScript::GetScriptEngineError(int code)
{
    if (code == 0 || m_pState == nullptr)
    {
        return;
    }
    PString text;
    // No conversion that could allocate outside a protected call.
    if (lua_type(m_pState, -1) == LUA_TSTRING)
    {
        size_t length = 0;
        const char* raw = lua_tolstring(m_pState, -1, &length);
        text.Append(static_cast<unsigned int>(length), raw);
    }
    else if (lua_type(m_pState, -1) == LUA_TNUMBER)
    {
        // Formatted in a local buffer because lua_tolstring would create a new Lua string for a
        // number. An error(42, 0) arrives here as a number and gives "42".
        char number[64];
        snprintf(number, sizeof(number), LUA_NUMBER_FMT, lua_tonumber(m_pState, -1));
        text = PString(number);
    }
    else
    {
        // error({}), error() and the like: no text of their own.
        text = PString("script error: ") + PString(lua_typename(m_pState, lua_type(m_pState, -1))) +
               PString(" value");
    }
    SetErrorInfo(text);
    lua_pop(m_pState, 1);
}

// Gives null if the registry has no engine: the lookup then yields nil, which lua_touserdata
// answers with null. The stack is left as it was.
CServerScript* CServerScript::GetScriptClass(lua_State* state)
{
    lua_pushlightuserdata(state, &g_chServerScriptKey);
    lua_rawget(state, LUA_REGISTRYINDEX);
    CServerScript* engine = static_cast<CServerScript*>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    return engine;
}

int CServerScript::GetNumArgs(lua_State* state)
{
    return lua_gettop(state);
}

// Null means that the argument is missing or is neither a text nor a number. The pointer belongs
// to the Lua string and holds only while the argument stays on the stack.
const char* CServerScript::GetArgAsString(lua_State* state, int index)
{
    // Dispatch has turned number arguments into texts already, so this
    // never allocates.
    return lua_type(state, index) == LUA_TSTRING ? lua_tostring(state, index) : nullptr;
}

// Accepts numeric text too, which it must, as Dispatch has made texts of the numbers: 12 arrives
// as "12" and gives 12. Other values give 0, which a caller cannot tell from a real 0.
int CServerScript::GetArgAsInteger(lua_State* state, int index)
{
    return lua_isnumber(state, index) ? static_cast<int>(lua_tointeger(state, index)) : 0;
}

void CServerScript::AddString(lua_State* state, const char* text)
{
    lua_pushstring(state, text);
}

void CServerScript::AddInteger(lua_State* state, int value)
{
    lua_pushinteger(state, value);
}

// Does not return; the int lets callers write it as a return statement.
int CServerScript::SetError(lua_State* state, const char* text)
{
    lua_pushstring(state, text);
    return lua_error(state);
}

// Runs a body between the checks before it and the Lua result after it. Bodies report through the
// engine and an outcome code, so their own C++ objects are destroyed before any error is raised
// here.
int CServerScript::Dispatch(lua_State* state, fnScriptBody body, bool needsLogin)
{
    // Nothing in this frame has a destructor: the pushes and lua_error below
    // may jump out of it.
    CServerScript* engine = GetScriptClass(state);
    if (engine == nullptr)
    {
        return SetError(state, "Internal server error");
    }
    // Once shutdown began no function body starts: the managers it would use
    // are about to go, and a script that calls functions in a loop ends here
    // even between instruction checks.
    if (engine->GetApplication()->IsStopping())
    {
        // Every later instruction raises too, so a pcall cannot go on.
        engine->m_bStopped = true;
        lua_sethook(state, CountHook, LUA_MASKCOUNT, 1);
        return SetError(state, kShuttingDown);
    }
    // Asked at every call and not only when the script starts, so a login that ends while a script
    // runs counts at once.
    if (needsLogin && engine->GetApplication()->GetIsAuthenticated() != RC_SUCCESS)
    {
        return SetError(state, kNotAuthorized);
    }
    const int n = lua_gettop(state);
    for (int i = 1; i <= n; ++i)
    {
        if (lua_type(state, i) == LUA_TNUMBER)
        {
            // Converts the argument in place. This may allocate and raise, so it happens here,
            // before a body with C++ objects is running.
            lua_tostring(state, i);
        }
    }
    eSCRIPT_OUTCOME outcome = SCRIPT_ERROR;
    // No C++ exception may pass through the interpreter's C frames, so any that leaves a body
    // becomes an ordinary script error.
    try
    {
        outcome = body(state, *engine);
    }
    catch (...)
    {
        outcome = SCRIPT_ERROR;
        engine->m_sPending = PString("Internal server error");
    }
    switch (outcome)
    {
    case SCRIPT_TEXT_RESULT:
        lua_pushlstring(state, engine->m_sPending.c_str(), engine->m_sPending.size());
        return 1;
    case SCRIPT_INTEGER_RESULT:
        lua_pushinteger(state, engine->m_i4PendingInteger);
        return 1;
    case SCRIPT_ERROR:
        // The text is held by the engine, so the jump out of lua_error skips no destructor. Lua
        // makes its own copy, with zero bytes kept by the explicit length.
        lua_pushlstring(state, engine->m_sPending.c_str(), engine->m_sPending.size());
        return lua_error(state);
    case SCRIPT_NO_RESULT:
    default:
        return 0;
    }
}
