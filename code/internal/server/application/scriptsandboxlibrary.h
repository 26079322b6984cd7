#pragma once

#include <cstddef>

struct lua_State;

// Limits of the library functions the administration sandbox puts in place
// of the interpreter's own: no single call may crash the process through
// the C stack, nor run for long between two instruction checks.
struct stSANDBOX_LIBRARY_LIMITS
{
    // Nesting of one pattern match (each level is a C frame).
    static constexpr int m_i4MaxPatternDepth = 200;
    // Work units (subject positions tried, class characters scanned) that
    // one pattern call may spend.
    static constexpr unsigned long long m_ui8MaxPatternSteps = 20000000ULL;
    // Results one unpack may push.
    static constexpr int m_i4MaxUnpack = 7000;
    // Length of an os.date format.
    static constexpr unsigned int m_ui4MaxDateFormat = 256;
    // C stack that must stay free below a frame that goes deeper (the rest
    // serves one library call and the raising of an error).
    static constexpr size_t m_uStackReserve = 64 * 1024;
};

// True when the calling thread's C stack has less than the reserve left
// below the caller: nesting must stop with an error there, whatever stack
// size the thread has (sanitizers take much of it).
bool SandboxStackIsShort();

// Replaces, in the opened base, string, table and os libraries of the state
// on top of which it runs (inside a protected call), the functions whose
// work or C-stack use the interpreter does not bound: the pattern functions
// (find, match, gmatch, gsub; their method forms too) get a bounded matcher
// that keeps no large buffer on the C stack, string.rep fills its result by
// doubling, unpack checks its range before it pushes, table.insert refuses
// positions that would shift without end, os.date takes short formats only,
// and newproxy (the one way to give userdata a finalizer) is removed.
int SandboxLibraries(lua_State* state);
