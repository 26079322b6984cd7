#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "cbaseobject.h"
#include "pstring.h"

struct lua_State;
class CServerApplication;
class CServerScript;

// One script function of the engine or of the application's table.
struct stScriptCallback
{
    PString m_sName;
    PString m_sDescription;
    int (*m_pfnFunction)(lua_State*);
    // 1: registered and listed by "help"; 0: carried but not registered.
    unsigned char m_ui1Flag;
};

// Limits of one script run; every run starts with a fresh budget.
struct stSCRIPT_LIMITS
{
    // Virtual-machine instructions per run.
    unsigned long long m_ui8InstructionBudget;
    // Bytes the interpreter may hold at once, its globals included.
    size_t m_uMemoryCap;
    // Bytes of captured output per run.
    unsigned int m_ui4OutputCap;
    // Bytes of script text per request.
    unsigned int m_ui4ScriptCap;
    // Wall-clock time per run.
    unsigned int m_ui4TimeLimitMs;
};

constexpr stSCRIPT_LIMITS SCRIPT_DEFAULT_LIMITS = {200000000ULL, 64u * 1024u * 1024u, 1024u * 1024u,
                                                   256u * 1024u, 10000u};

// What a script function's body leaves for the engine to hand to the
// interpreter (see CServerScript::Dispatch).
enum eSCRIPT_OUTCOME : int
{
    SCRIPT_NO_RESULT = 0,
    SCRIPT_TEXT_RESULT = 1,
    SCRIPT_INTEGER_RESULT = 2,
    SCRIPT_ERROR = 3,
};

// Body of a script function: reads its arguments, does its work with any
// C++ objects it likes, leaves the result text, integer or error text in the
// engine and says which. It never raises an interpreter error itself.
typedef eSCRIPT_OUTCOME (*fnScriptBody)(lua_State*, CServerScript&);

// The script engine of one administration connection: a Lua 5.1 interpreter
// with an allow-listed library (no files, programs, native code, bytecode or
// debug access, no library call without a bound on its work), captured
// output, an instruction budget, a time limit, a memory cap and an output
// cap per run. The built-ins and the application's registered rows
// are globals. Before a login only "login", "help" and "getversion" can be
// reached; any other name a script touches answers "Not authorized".
class CServerScript : public CBaseObject
{
public:
    explicit CServerScript(CServerApplication& application, const stSCRIPT_LIMITS& limits = SCRIPT_DEFAULT_LIMITS);
    CServerScript(const CServerScript&) = delete;
    CServerScript& operator=(const CServerScript&) = delete;
    ~CServerScript() override;

    // 1 when the script ran to its end; 0 with the engine's error set.
    int Run(const PString& script);
    // The output as text (a zero byte ends nothing, it is left out).
    PString GetOutput() const;
    // The output byte for byte, zero bytes included.
    const std::string& GetOutputBytes() const { return m_output; }
    // 1; -16 when the output cap would be passed (nothing appended).
    int AddOutput(const PString& text);
    int AddOutput(const char* text, size_t length);
    CServerApplication* GetApplication() const { return m_pApplication; }
    void DisplayAllHelpTexts();
    const std::deque<stScriptCallback>& GetFunctions() const { return m_functions; }
    // 1 while the interpreter is usable.
    int IsReady() const { return m_pState != nullptr ? 1 : 0; }

    // Error value on top of the stack becomes the engine's error (class
    // 1200) and is popped; nothing for code 0.
    void GetScriptEngineError(int code);

    static CServerScript* GetScriptClass(lua_State* state);
    static int GetNumArgs(lua_State* state);
    // Null for an argument that is neither text nor number.
    static const char* GetArgAsString(lua_State* state, int index);
    static int GetArgAsInteger(lua_State* state, int index);
    static void AddString(lua_State* state, const char* text);
    static void AddInteger(lua_State* state, int value);
    // Raises a script error with exactly this text; does not return. Only for
    // frames that hold no C++ object (see Dispatch).
    static int SetError(lua_State* state, const char* text);

    // Runs body and then, in a frame that holds nothing, pushes its result or
    // raises its error, so an interpreter error never jumps over a
    // destructor. With needsLogin a connection that is not logged in gets
    // "Not authorized" before body runs.
    static int Dispatch(lua_State* state, fnScriptBody body, bool needsLogin);

    // Where bodies leave their text result or error text, and integer result.
    PString& Pending() { return m_sPending; }
    void SetPendingInteger(int value) { m_i4PendingInteger = value; }
    eSCRIPT_OUTCOME Fail(const PString& text)
    {
        m_sPending = text;
        return SCRIPT_ERROR;
    }
    eSCRIPT_OUTCOME Result(const PString& text)
    {
        m_sPending = text;
        return SCRIPT_TEXT_RESULT;
    }

    // Allocation hook state; public for the allocator function only.
    struct stMemory
    {
        size_t m_uUsed;
        size_t m_uCap;
    };

private:
    int Prepare();
    void Close();
    void RegisterFunctions();

    lua_State* m_pState;
    std::string m_output;
    CServerApplication* m_pApplication;
    std::deque<stScriptCallback> m_functions;
    stSCRIPT_LIMITS m_stLimits;
    stMemory m_stMemory;
    unsigned long long m_ui8Instructions;
    PString m_sPending;
    int m_i4PendingInteger;
    // Output cap passed in this run: the run fails even if the script
    // caught the error.
    bool m_bOutputOverflow;
    bool m_bBudgetExceeded;
    bool m_bTimeExceeded;
    // Shutdown began during this run.
    bool m_bStopped;
    std::chrono::steady_clock::time_point m_deadline;

public:
    // Called by the count hook with the instructions run since its last
    // call; the reason to stop the run (shutdown, budget, time), or null.
    const char* ChargeInstructions(unsigned int count);
};

extern char g_chServerScriptKey;
