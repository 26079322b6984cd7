/*
 * Replaces the Lua string search, replacement and repeat functions, table.insert, unpack and
 * os.date with ones that bound pattern work, nesting, C stack use and result sizes. Find, match,
 * gmatch and gsub fill a match state with InitMatch and reset its capture level before each start
 * position. Match then recurses through DoMatch and its helpers, which share that state's
 * captures, depth and step count. Longer results grow inside userdata on the Lua stack.
 * SandboxLibraries installs everything and must run after the standard libraries are open, since a
 * missing library table is skipped silently.
 */
#include "scriptsandboxlibrary.h"

#include <pthread.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// Every function here may leave through a Lua error (a long jump): no frame
// holds an object with a destructor, and buffers live in the interpreter.

namespace
{
using Limits = stSANDBOX_LIBRARY_LIMITS;

constexpr char kEscape = '%';
// A find pattern with none of these characters is searched as plain text. The closing ')' and ']'
// are not listed, so find("a)", ")") returns 2, 2 instead of a pattern error.
constexpr const char* kSpecials = "^$*+?.([%-";
// Stored in a capture's length field in place of a length. Both marks are negative, so they can't
// be confused with a real length, which is zero or more.
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;

// A growing result held as userdata in one stack slot, so nested calls
// (gsub callbacks calling gsub) keep nothing large on the C stack.
struct stGrowBuffer
{
    lua_State* m_pState;
    // An absolute index, so pushes above the slot do not disturb it. The slot must keep the
    // userdata for as long as m_pData is used, since it is what stops the collector from freeing
    // the bytes.
    int m_i4Slot;
    char* m_pData;
    size_t m_uLength;
    size_t m_uCapacity;
};

// Leaves one value on the Lua stack, and the slot is whatever the top is now. Arguments must
// therefore be settled, as StringGsub does with lua_settop, before this is called.
void BufferInit(stGrowBuffer& buffer, lua_State* state)
{
    buffer.m_pState = state;
    buffer.m_uCapacity = 256;
    buffer.m_uLength = 0;
    buffer.m_pData = static_cast<char*>(lua_newuserdata(state, buffer.m_uCapacity));
    buffer.m_i4Slot = lua_gettop(state);
}

void BufferAdd(stGrowBuffer& buffer, const char* text, size_t length)
{
    if (length > buffer.m_uCapacity - buffer.m_uLength)
    {
        // Keeping the sum under half of SIZE_MAX means that m_uLength + length below can't wrap.
        if (length > SIZE_MAX / 2 - buffer.m_uLength)
        {
            luaL_error(buffer.m_pState, "resulting string too large");
        }
        // Doubling keeps many one-byte additions cheap. A full 256-byte buffer that gets one byte
        // grows to 512; one that holds 250 bytes and gets 600 goes straight to 850, because
        // doubling would not be enough.
        size_t capacity = buffer.m_uCapacity * 2;
        if (capacity < buffer.m_uLength + length)
        {
            capacity = buffer.m_uLength + length;
        }
        char* grown = static_cast<char*>(lua_newuserdata(buffer.m_pState, capacity));
        memcpy(grown, buffer.m_pData, buffer.m_uLength);
        // The old bytes are copied first, because this drops the last reference to the old block.
        // It also pops the new one into the slot, so the stack height is the same before and after
        // growth.
        lua_replace(buffer.m_pState, buffer.m_i4Slot);
        buffer.m_pData = grown;
        buffer.m_uCapacity = capacity;
    }
    memcpy(buffer.m_pData + buffer.m_uLength, text, length);
    buffer.m_uLength += length;
}

// Adds the string on top of the stack and pops it.
void BufferAddTop(stGrowBuffer& buffer)
{
    size_t length = 0;
    // A number on top is turned into a string in place. The value stays on the stack until
    // BufferAdd is done, because growing the buffer can start a collection that would otherwise
    // free the text.
    const char* text = lua_tolstring(buffer.m_pState, -1, &length);
    BufferAdd(buffer, text, length);
    lua_pop(buffer.m_pState, 1);
}

void BufferPush(stGrowBuffer& buffer)
{
    lua_pushlstring(buffer.m_pState, buffer.m_pData, buffer.m_uLength);
}

// Only the first m_i4Level captures are valid. Level is reset for each start position, while
// m_ui8Steps keeps adding up, so the work limit covers a whole find or gsub call and not one
// attempt.
struct stMatchState
{
    const char* m_pSourceInit;
    const char* m_pSourceEnd;
    lua_State* m_pState;
    int m_i4Level;
    int m_i4Depth;
    unsigned long long m_ui8Steps;
    struct
    {
        const char* m_pInit;
        ptrdiff_t m_length;
    } m_captures[LUA_MAXCAPTURES];
};

// Does not return once the limit is passed, since luaL_error jumps out. Match attempts cost one
// step, while scans over bytes cost about one step per eight bytes.
void Charge(stMatchState* ms, unsigned long long steps)
{
    ms->m_ui8Steps += steps;
    if (ms->m_ui8Steps > Limits::m_ui8MaxPatternSteps)
    {
        luaL_error(ms->m_pState, "pattern too complex: the match needs more work than one call may do");
    }
}

void InitMatch(stMatchState* ms, lua_State* state, const char* source, size_t length)
{
    ms->m_pState = state;
    ms->m_pSourceInit = source;
    ms->m_pSourceEnd = source + length;
    ms->m_i4Level = 0;
    ms->m_i4Depth = 0;
    ms->m_ui8Steps = 0;
}

// Takes the digit character itself: '1' becomes index 0, and '0' becomes -1 and is refused. A
// capture that is still open has no length yet, so a pattern such as "(a%1)" raises the error too.
int CheckCapture(stMatchState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->m_i4Level || ms->m_captures[l].m_length == kCaptureUnfinished)
    {
        return luaL_error(ms->m_pState, "invalid capture index");
    }
    return l;
}

// Searches from the newest capture down, so brackets nest: in "((a)b)" the first ')' closes index
// 1 and the second closes index 0.
int CaptureToClose(stMatchState* ms)
{
    int level = ms->m_i4Level;
    for (level--; level >= 0; level--)
    {
        if (ms->m_captures[level].m_length == kCaptureUnfinished)
        {
            return level;
        }
    }
    return luaL_error(ms->m_pState, "invalid pattern capture");
}

// Returns the position just after one single-character item, which is where a repetition sign
// would stand: for "[a-z]+" that is the '+'. It relies on the pattern's terminating zero to detect
// an item that is cut short.
const char* ClassEnd(stMatchState* ms, const char* p)
{
    switch (*p++)
    {
    case kEscape:
        if (*p == '\0')
        {
            luaL_error(ms->m_pState, "malformed pattern (ends with '%%')");
        }
        return p + 1;
    case '[':
    {
        const char* start = p;
        if (*p == '^')
        {
            p++;
        }
        // The body runs before the first test for ']', so a bracket right after '[' or '[^' is a
        // member of the set: "[]]" matches ']'. An escape takes the next character with it, so
        // "%]" does not end the set either.
        do
        {
            if (*p == '\0')
            {
                luaL_error(ms->m_pState, "malformed pattern (missing ']')");
            }
            if (*(p++) == kEscape && *p != '\0')
            {
                p++;
            }
        } while (*p != ']');
        Charge(ms, static_cast<unsigned long long>(p - start));
        return p + 1;
    }
    default:
        return p;
    }
}

// An upper-case letter negates its class: for 'D' and '7' isdigit is true, so the result is 0.
// Anything that is not a class letter is compared literally, which is how "%." matches a dot. The
// character must come as an unsigned char value, as the ctype functions require.
int MatchClass(int c, int cl)
{
    int res = 0;
    switch (tolower(cl))
    {
    case 'a':
        res = isalpha(c);
        break;
    case 'c':
        res = iscntrl(c);
        break;
    case 'd':
        res = isdigit(c);
        break;
    case 'l':
        res = islower(c);
        break;
    case 'p':
        res = ispunct(c);
        break;
    case 's':
        res = isspace(c);
        break;
    case 'u':
        res = isupper(c);
        break;
    case 'w':
        res = isalnum(c);
        break;
    case 'x':
        res = isxdigit(c);
        break;
    case 'z':
        res = (c == 0);
        break;
    default:
        return cl == c;
    }
    return islower(cl) ? res : !res;
}

// Here p is at '[' and ec at the closing ']'. A leading '^' flips sig, so a hit returns 0 and
// running off the end returns 1.
int MatchBracketClass(stMatchState* ms, int c, const char* p, const char* ec)
{
    Charge(ms, static_cast<unsigned long long>(ec - p) / 8 + 1);
    int sig = 1;
    if (*(p + 1) == '^')
    {
        sig = 0;
        p++;
    }
    while (++p < ec)
    {
        if (*p == kEscape)
        {
            p++;
            if (MatchClass(c, static_cast<unsigned char>(*p)))
            {
                return sig;
            }
        }
        else if (*(p + 1) == '-' && p + 2 < ec)
        {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
            {
                return sig;
            }
        }
        else if (static_cast<unsigned char>(*p) == c)
        {
            return sig;
        }
    }
    return !sig;
}

// The caller must have checked that a subject character exists. The end pointer ep matters only
// for sets, where ep - 1 is the closing bracket.
int SingleMatch(stMatchState* ms, int c, const char* p, const char* ep)
{
    switch (*p)
    {
    case '.':
        return 1;
    case kEscape:
        return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[':
        return MatchBracketClass(ms, c, p, ep - 1);
    default:
        return static_cast<unsigned char>(*p) == c;
    }
}

const char* Match(stMatchState* ms, const char* s, const char* p);

// Follows nesting with a counter: with "()" on "(a(b))" it goes 1, 2, 1, 0 and returns the
// position after the last bracket. A subject that ends while the count is above zero gives no
// match.
const char* MatchBalance(stMatchState* ms, const char* s, const char* p)
{
    if (*p == 0 || *(p + 1) == 0)
    {
        luaL_error(ms->m_pState, "unbalanced pattern");
    }
    if (s >= ms->m_pSourceEnd || *s != *p)
    {
        return nullptr;
    }
    const int b = *p;
    const int e = *(p + 1);
    int count = 1;
    const char* const start = s;
    while (++s < ms->m_pSourceEnd)
    {
        // The closing character is tested first, so if both delimiters are the same the second
        // occurrence ends the match instead of nesting deeper.
        if (*s == e)
        {
            if (--count == 0)
            {
                Charge(ms, static_cast<unsigned long long>(s - start) / 8);
                return s + 1;
            }
        }
        else if (*s == b)
        {
            count++;
        }
    }
    Charge(ms, static_cast<unsigned long long>(s - start) / 8);
    return nullptr;
}

// Takes as many characters as fit, then gives them back one at a time until the rest of the
// pattern matches. For "a*ab" on "aaab" it takes three, fails on the remaining "b", and succeeds
// after giving one back.
const char* MaxExpand(stMatchState* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (s + i < ms->m_pSourceEnd && SingleMatch(ms, static_cast<unsigned char>(*(s + i)), p, ep))
    {
        i++;
    }
    Charge(ms, static_cast<unsigned long long>(i) / 8);
    while (i >= 0)
    {
        // Each retry is charged because several repetitions in one pattern multiply the number of
        // retries.
        Charge(ms, 1);
        const char* res = Match(ms, s + i, ep + 1);
        if (res != nullptr)
        {
            return res;
        }
        i--;
    }
    return nullptr;
}

// The reverse of MaxExpand: it tries the rest of the pattern first and takes one more character
// only when that fails, so the shortest repetition wins.
const char* MinExpand(stMatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        Charge(ms, 1);
        const char* res = Match(ms, s, ep + 1);
        if (res != nullptr)
        {
            return res;
        }
        if (s < ms->m_pSourceEnd && SingleMatch(ms, static_cast<unsigned char>(*s), p, ep))
        {
            s++;
        }
        else
        {
            return nullptr;
        }
    }
}

const char* StartCapture(stMatchState* ms, const char* s, const char* p, ptrdiff_t what)
{
    const int level = ms->m_i4Level;
    if (level >= LUA_MAXCAPTURES)
    {
        luaL_error(ms->m_pState, "too many captures");
    }
    ms->m_captures[level].m_pInit = s;
    ms->m_captures[level].m_length = what;
    ms->m_i4Level = level + 1;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
    {
        // The capture is withdrawn when the rest fails, so an alternative tried by a caller starts
        // with the same captures as before.
        ms->m_i4Level--;
    }
    return res;
}

// Sets the length before matching the rest, because a later "%1" may refer to this capture. On
// failure the capture is opened again, so that another attempt can close it further along.
const char* EndCapture(stMatchState* ms, const char* s, const char* p)
{
    const int l = CaptureToClose(ms);
    ms->m_captures[l].m_length = s - ms->m_captures[l].m_pInit;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
    {
        ms->m_captures[l].m_length = kCaptureUnfinished;
    }
    return res;
}

// Succeeds only if the bytes captured earlier appear again at s. The remaining length is tested
// first, so memcmp can't read beyond the subject.
const char* MatchCapture(stMatchState* ms, const char* s, int l)
{
    l = CheckCapture(ms, l);
    const size_t length = static_cast<size_t>(ms->m_captures[l].m_length);
    Charge(ms, length / 8);
    if (static_cast<size_t>(ms->m_pSourceEnd - s) >= length && memcmp(ms->m_captures[l].m_pInit, s, length) == 0)
    {
        return s + length;
    }
    return nullptr;
}

// The body of one match level; tail positions loop instead of recursing.
const char* DoMatch(stMatchState* ms, const char* s, const char* p)
{
    for (;;)
    {
        Charge(ms, 1);
        switch (*p)
        {
        case '(':
            if (*(p + 1) == ')')
            {
                return StartCapture(ms, s, p + 2, kCapturePosition);
            }
            return StartCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')':
            return EndCapture(ms, s, p + 1);
        // This is the success case for the whole match. The pattern is read as a zero-terminated
        // text, so anything behind an embedded zero byte is ignored.
        case '\0':
            return s;
        case '$':
            // Only a final '$' means the end of the subject; elsewhere it falls through and is
            // matched as an ordinary character.
            if (*(p + 1) == '\0')
            {
                return s == ms->m_pSourceEnd ? s : nullptr;
            }
            break;
        case kEscape:
            if (*(p + 1) == 'b')
            {
                s = MatchBalance(ms, s, p + 2);
                if (s == nullptr)
                {
                    return nullptr;
                }
                // Skips the "%b" and its two delimiters, whose presence MatchBalance has already
                // checked.
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f')
            {
                p += 2;
                if (*p != '[')
                {
                    luaL_error(ms->m_pState, "missing '[' after '%%f' in pattern");
                }
                const char* ep = ClassEnd(ms, p);
                // Looks at the real preceding character even when the search began further in,
                // because m_pSourceInit stays at the start of the subject. For "%f[%a]" on "7ab"
                // at 'a', '7' is outside the set and 'a' inside, so it passes without consuming
                // anything.
                const char previous = s == ms->m_pSourceInit ? '\0' : *(s - 1);
                // At the end of the subject this reads its terminating zero.
                const char current = s < ms->m_pSourceEnd ? *s : '\0';
                if (MatchBracketClass(ms, static_cast<unsigned char>(previous), p, ep - 1) ||
                    !MatchBracketClass(ms, static_cast<unsigned char>(current), p, ep - 1))
                {
                    return nullptr;
                }
                p = ep;
                continue;
            }
            if (isdigit(static_cast<unsigned char>(*(p + 1))))
            {
                s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                if (s == nullptr)
                {
                    return nullptr;
                }
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // A single-character class with its optional repetition suffix.
        const char* ep = ClassEnd(ms, p);
        // Only tests the current character and does not consume it; the suffix below decides
        // whether and how often it is taken.
        const int m = s < ms->m_pSourceEnd && SingleMatch(ms, static_cast<unsigned char>(*s), p, ep);
        switch (*ep)
        {
        case '?':
        {
            if (m)
            {
                // Trying with the character needs a nested call, because a failure must come back
                // here to try without it. The second choice has nothing to return to and simply
                // loops.
                const char* res = Match(ms, s + 1, ep + 1);
                if (res != nullptr)
                {
                    return res;
                }
            }
            p = ep + 1;
            continue;
        }
        case '*':
            return MaxExpand(ms, s, p, ep);
        case '+':
            // The first character is required, so it is taken here and the remainder is handled as
            // '*'.
            return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return MinExpand(ms, s, p, ep);
        default:
            if (!m)
            {
                return nullptr;
            }
            s++;
            p = ep;
            continue;
        }
    }
}

// Each nested level passes through here, so a pattern can exhaust neither the depth limit nor the
// thread's C stack unnoticed. Depth is restored only on a normal return, which suffices because an
// error abandons the match state.
const char* Match(stMatchState* ms, const char* s, const char* p)
{
    if (++ms->m_i4Depth > Limits::m_i4MaxPatternDepth || SandboxStackIsShort())
    {
        luaL_error(ms->m_pState, "pattern too complex: it nests deeper than one call may go");
    }
    const char* res = DoMatch(ms, s, p);
    --ms->m_i4Depth;
    return res;
}

void PushOneCapture(stMatchState* ms, int i, const char* s, const char* e)
{
    if (i >= ms->m_i4Level)
    {
        // With no captures, index 0 stands for the whole match from s to e. This makes "%1" usable
        // in a gsub replacement for a pattern without brackets.
        if (i == 0)
        {
            lua_pushlstring(ms->m_pState, s, static_cast<size_t>(e - s));
        }
        else
        {
            luaL_error(ms->m_pState, "invalid capture index");
        }
        return;
    }
    const ptrdiff_t l = ms->m_captures[i].m_length;
    if (l == kCaptureUnfinished)
    {
        luaL_error(ms->m_pState, "unfinished capture");
    }
    if (l == kCapturePosition)
    {
        // Positions are reported counting from 1: a capture three bytes into the subject gives 4.
        lua_pushinteger(ms->m_pState, ms->m_captures[i].m_pInit - ms->m_pSourceInit + 1);
    }
    else
    {
        lua_pushlstring(ms->m_pState, ms->m_captures[i].m_pInit, static_cast<size_t>(l));
    }
}

int PushCaptures(stMatchState* ms, const char* s, const char* e)
{
    // FindAux passes null for s when it has already returned the bounds, so the whole match is not
    // added: find("hello", "l+") gives just 3 and 4.
    const int levels = (ms->m_i4Level == 0 && s != nullptr) ? 1 : ms->m_i4Level;
    luaL_checkstack(ms->m_pState, levels, "too many captures");
    for (int i = 0; i < levels; i++)
    {
        PushOneCapture(ms, i, s, e);
    }
    return levels;
}

// Counts negative positions from the end: for length 5, -1 becomes 5, and -9 becomes -3 and then
// 0. The caller subtracts one and clamps the result at 0.
ptrdiff_t RelativePosition(ptrdiff_t position, size_t length)
{
    if (position < 0)
    {
        position += static_cast<ptrdiff_t>(length) + 1;
    }
    return position >= 0 ? position : 0;
}

int FindAux(lua_State* state, bool find)
{
    size_t l1 = 0;
    size_t l2 = 0;
    const char* s = luaL_checklstring(state, 1, &l1);
    const char* p = luaL_checklstring(state, 2, &l2);
    ptrdiff_t init = RelativePosition(luaL_optinteger(state, 3, 1), l1) - 1;
    if (init < 0)
    {
        init = 0;
    }
    else if (static_cast<size_t>(init) > l1)
    {
        // A start beyond the end is moved to the end, where an empty pattern still matches:
        // find("abc", "", 10) returns 4, 3.
        init = static_cast<ptrdiff_t>(l1);
    }
    if (find && (lua_toboolean(state, 4) || strpbrk(p, kSpecials) == nullptr))
    {
        // Linear whatever the texts hold.
        const void* found = l2 == 0 ? s + init : memmem(s + init, l1 - static_cast<size_t>(init), p, l2);
        if (found != nullptr)
        {
            const char* at = static_cast<const char*>(found);
            lua_pushinteger(state, at - s + 1);
            lua_pushinteger(state, static_cast<lua_Integer>(at - s + static_cast<ptrdiff_t>(l2)));
            return 2;
        }
    }
    else
    {
        stMatchState ms;
        InitMatch(&ms, state, s, l1);
        const bool anchor = *p == '^';
        if (anchor)
        {
            p++;
        }
        const char* s1 = s + init;
        do
        {
            ms.m_i4Level = 0;
            const char* res = Match(&ms, s1, p);
            if (res != nullptr)
            {
                if (find)
                {
                    lua_pushinteger(state, s1 - s + 1);
                    lua_pushinteger(state, res - s);
                    return PushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return PushCaptures(&ms, s1, res);
            }
        } while (s1++ < ms.m_pSourceEnd && !anchor);
    }
    lua_pushnil(state);
    return 1;
}

int StringFind(lua_State* state)
{
    return FindAux(state, true);
}

int StringMatch(lua_State* state)
{
    return FindAux(state, false);
}

// One step of the iterator. The closure holds the subject, the pattern and the byte offset where
// the next search starts; returning no values ends the loop. The match state is new on each step,
// so each step has its own work limit. A leading '^' gets no special treatment here and matches
// literally.
int GmatchNext(lua_State* state)
{
    size_t length = 0;
    const char* s = lua_tolstring(state, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(state, lua_upvalueindex(2));
    stMatchState ms;
    InitMatch(&ms, state, s, length);
    for (const char* src = s + static_cast<size_t>(lua_tointeger(state, lua_upvalueindex(3))); src <= ms.m_pSourceEnd;
         src++)
    {
        ms.m_i4Level = 0;
        const char* e = Match(&ms, src, p);
        if (e != nullptr)
        {
            lua_Integer next = e - s;
            if (e == src)
            {
                // After an empty match the offset moves one further, or the same empty match would
                // be found forever. Over "ab", "x*" matches at 0, 1 and 2, and the stored 3 then
                // ends the loop.
                next++;
            }
            lua_pushinteger(state, next);
            lua_replace(state, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    return 0;
}

int StringGmatch(lua_State* state)
{
    luaL_checkstring(state, 1);
    luaL_checkstring(state, 2);
    // Drops extra arguments so that the closure takes exactly subject, pattern and the offset
    // pushed next, in the order GmatchNext reads them.
    lua_settop(state, 2);
    lua_pushinteger(state, 0);
    lua_pushcclosure(state, GmatchNext, 3);
    return 1;
}

void AddReplacementText(stMatchState* ms, stGrowBuffer& buffer, const char* s, const char* e)
{
    size_t length = 0;
    const char* text = lua_tolstring(ms->m_pState, 3, &length);
    for (size_t i = 0; i < length; i++)
    {
        if (text[i] != kEscape)
        {
            BufferAdd(buffer, text + i, 1);
            continue;
        }
        // A trailing escape stands before the text's terminating zero.
        i++;
        if (!isdigit(static_cast<unsigned char>(text[i])))
        {
            BufferAdd(buffer, text + i, 1);
        }
        else if (text[i] == '0')
        {
            BufferAdd(buffer, s, static_cast<size_t>(e - s));
        }
        else
        {
            // The digit becomes an index from 0. A digit with no matching capture raises an error,
            // except "%1" in a pattern without captures, which gives the whole match.
            PushOneCapture(ms, text[i] - '1', s, e);
            BufferAddTop(buffer);
        }
    }
}

void AddReplacement(stMatchState* ms, stGrowBuffer& buffer, const char* s, const char* e)
{
    lua_State* state = ms->m_pState;
    switch (lua_type(state, 3))
    {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        AddReplacementText(ms, buffer, s, e);
        return;
    case LUA_TFUNCTION:
    {
        lua_pushvalue(state, 3);
        const int n = PushCaptures(ms, s, e);
        lua_call(state, n, 1);
        break;
    }
    // StringGsub has already checked the type, so this is a table. It is looked up by the first
    // capture, or by the whole match if there is none.
    default:
        PushOneCapture(ms, 0, s, e);
        lua_gettable(state, 3);
        break;
    }
    // A nil or false answer keeps the matched text unchanged.
    if (!lua_toboolean(state, -1))
    {
        lua_pop(state, 1);
        lua_pushlstring(state, s, static_cast<size_t>(e - s));
    }
    else if (!lua_isstring(state, -1))
    {
        luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1));
    }
    BufferAddTop(buffer);
}

int StringGsub(lua_State* state)
{
    // Replacement functions may call gsub again.
    if (SandboxStackIsShort())
    {
        return luaL_error(state, "C stack overflow");
    }
    size_t length = 0;
    const char* src = luaL_checklstring(state, 1, &length);
    const char* p = luaL_checkstring(state, 2);
    const int type = lua_type(state, 3);
    // The default can't cut a result short: there is at most one match per byte plus an empty one
    // at the end.
    const lua_Integer maxReplacements = luaL_optinteger(state, 4, static_cast<lua_Integer>(length) + 1);
    luaL_argcheck(state,
                  type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                  "string/function/table expected");
    // Fixes the layout: the replacement stays at index 3, where the helpers read it, and the
    // buffer gets slot 5. The subject remains at index 1, which keeps src valid while callbacks
    // run.
    lua_settop(state, 4);
    const bool anchor = *p == '^';
    if (anchor)
    {
        p++;
    }
    stGrowBuffer buffer;
    BufferInit(buffer, state);
    stMatchState ms;
    InitMatch(&ms, state, src, length);
    lua_Integer n = 0;
    while (n < maxReplacements)
    {
        ms.m_i4Level = 0;
        const char* e = Match(&ms, src, p);
        if (e != nullptr)
        {
            n++;
            AddReplacement(&ms, buffer, src, e);
        }
        // A match that consumed text moves src past it; an empty or failed one copies a single
        // byte so that the loop advances. With "abc", "x*" and "-" this gives "-a-b-c-" and a
        // count of 4.
        if (e != nullptr && e > src)
        {
            src = e;
        }
        else if (src < ms.m_pSourceEnd)
        {
            BufferAdd(buffer, src++, 1);
        }
        else
        {
            break;
        }
        if (anchor)
        {
            break;
        }
    }
    BufferAdd(buffer, src, static_cast<size_t>(ms.m_pSourceEnd - src));
    BufferPush(buffer);
    lua_pushinteger(state, n);
    return 2;
}

// The result is built in place by doubling; its size is checked by the
// interpreter's allocator like any other value.
int StringRep(lua_State* state)
{
    size_t length = 0;
    const char* s = luaL_checklstring(state, 1, &length);
    const lua_Number count = std::trunc(luaL_checknumber(state, 2));
    // Written as a negated test so that a NaN count also gives the empty string.
    if (!(count >= 1) || length == 0)
    {
        lua_pushliteral(state, "");
        return 1;
    }
    // Counts beyond 2^53 are not exact, and no heap holds such a text.
    if (count > 9007199254740992.0 || static_cast<size_t>(count) > SIZE_MAX / length)
    {
        return luaL_error(state, "resulting string too large");
    }
    const size_t total = length * static_cast<size_t>(count);
    char* out = static_cast<char*>(lua_newuserdata(state, total));
    memcpy(out, s, length);
    size_t filled = length;
    while (filled < total)
    {
        // Copies what is already there, limited to what is left: 3 bytes repeated 5 times fill 3,
        // 6, 12, then 15. The chunk is at most filled, so source and target do not overlap.
        const size_t chunk = filled < total - filled ? filled : total - filled;
        memcpy(out + filled, out, chunk);
        filled += chunk;
    }
    lua_pushlstring(state, out, total);
    return 1;
}

// Whole number of an index argument, truncated as the interpreter does.
lua_Number IndexArgument(lua_State* state, int index, lua_Number fallback)
{
    return std::trunc(luaL_optnumber(state, index, fallback));
}

int Unpack(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    const lua_Number first = IndexArgument(state, 2, 1);
    const lua_Number last = lua_isnoneornil(state, 3) ? static_cast<lua_Number>(lua_objlen(state, 1))
                                                       : std::trunc(luaL_checknumber(state, 3));
    // The negated comparison also catches NaN, which yields no results, just like an empty range.
    if (!(first <= last))
    {
        return 0;
    }
    // Compared before any conversion, so no range can wrap.
    if (last - first >= Limits::m_i4MaxUnpack || !lua_checkstack(state, static_cast<int>(last - first) + 1))
    {
        return luaL_error(state, "too many results to unpack");
    }
    const int n = static_cast<int>(last - first) + 1;
    for (int i = 0; i < n; i++)
    {
        lua_pushnumber(state, first + i);
        // Raw access replaces the pushed key with its value and runs no metamethod, so each turn
        // leaves exactly one result on the stack.
        lua_rawget(state, 1);
    }
    return n;
}

int TableInsert(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    lua_Number end = static_cast<lua_Number>(lua_objlen(state, 1)) + 1;
    lua_Number position = end;
    switch (lua_gettop(state))
    {
    case 2:
        break;
    case 3:
        position = std::trunc(luaL_checknumber(state, 2));
        // Below 1 the interpreter's own insert shifts through every index
        // from the table's end down to the position.
        if (!(position >= 1 && position <= 2147483647.0))
        {
            return luaL_argerror(state, 2, "position out of bounds");
        }
        // An insert past the end shifts nothing, since end equals position and the loop does not
        // run. With three elements and position 2, the loop moves 3 to 4 and 2 to 3 from the top
        // down, so no value is overwritten before it is moved.
        if (position > end)
        {
            end = position;
        }
        for (lua_Number i = end; i > position; i--)
        {
            lua_rawgeti(state, 1, static_cast<int>(i) - 1);
            lua_rawseti(state, 1, static_cast<int>(i));
        }
        break;
    default:
        return luaL_error(state, "wrong number of arguments to 'insert'");
    }
    // Takes the value from the top of the stack, which is the last argument in both forms; the
    // shifting loop leaves the stack as it found it.
    lua_rawseti(state, 1, static_cast<int>(position));
    return 0;
}

void SetField(lua_State* state, const char* name, int value)
{
    lua_pushinteger(state, value);
    lua_setfield(state, -2, name);
}

// The re-entrant time conversions: scripts of several connections run at
// once.
int OsDate(lua_State* state)
{
    size_t length = 0;
    const char* s = luaL_optlstring(state, 1, "%c", &length);
    if (length > Limits::m_ui4MaxDateFormat)
    {
        return luaL_argerror(state, 1, "date format too long");
    }
    const time_t t = lua_isnoneornil(state, 2) ? time(nullptr) : static_cast<time_t>(luaL_checknumber(state, 2));
    struct tm parts;
    struct tm* stm = nullptr;
    if (*s == '!')
    {
        stm = gmtime_r(&t, &parts);
        s++;
    }
    else
    {
        stm = localtime_r(&t, &parts);
    }
    // The conversion fails when the year does not fit in struct tm, and the script then gets nil.
    if (stm == nullptr)
    {
        lua_pushnil(state);
        return 1;
    }
    if (strcmp(s, "*t") == 0)
    {
        lua_createtable(state, 0, 9);
        SetField(state, "sec", stm->tm_sec);
        SetField(state, "min", stm->tm_min);
        SetField(state, "hour", stm->tm_hour);
        SetField(state, "day", stm->tm_mday);
        SetField(state, "month", stm->tm_mon + 1);
        SetField(state, "year", stm->tm_year + 1900);
        SetField(state, "wday", stm->tm_wday + 1);
        SetField(state, "yday", stm->tm_yday + 1);
        // A negative value means that daylight saving time is unknown, so the field is left out
        // instead of being set to false.
        if (stm->tm_isdst >= 0)
        {
            lua_pushboolean(state, stm->tm_isdst);
            lua_setfield(state, -2, "isdst");
        }
        return 1;
    }
    stGrowBuffer buffer;
    BufferInit(buffer, state);
    char conversion[3] = {'%', 0, 0};
    for (; *s != '\0'; s++)
    {
        if (*s != '%' || *(s + 1) == '\0')
        {
            BufferAdd(buffer, s, 1);
            continue;
        }
        conversion[1] = *(++s);
        char text[200];
        // Each conversion is expanded alone, so the fixed array has to hold only one piece. A
        // piece that is empty, or does not fit, returns 0 and adds nothing.
        const size_t written = strftime(text, sizeof(text), conversion, stm);
        BufferAdd(buffer, text, written);
    }
    BufferPush(buffer);
    return 1;
}

// Overwrites one function in an existing library table and leaves the stack as it was. Without
// such a table it does nothing.
void Replace(lua_State* state, const char* library, const char* name, lua_CFunction function)
{
    lua_getglobal(state, library);
    if (!lua_istable(state, -1))
    {
        lua_pop(state, 1);
        return;
    }
    lua_pushcfunction(state, function);
    lua_setfield(state, -2, name);
    lua_pop(state, 1);
}
} // namespace

// Tells whether the calling thread has less than the reserve left on its C stack. The lowest
// address is looked up once per thread. If the lookup fails, the answer is false from then on, and
// callers have only their own limits.
bool SandboxStackIsShort()
{
    thread_local const char* t_pLowest = nullptr;
    thread_local bool t_bKnown = false;
    if (!t_bKnown)
    {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0)
        {
            void* lowest = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &lowest, &size) == 0)
            {
                t_pLowest = static_cast<const char*>(lowest);
            }
            pthread_attr_destroy(&attributes);
        }
        t_bKnown = true;
    }
    // The stack grows downwards, so the distance from this frame to the lowest address is the room
    // that is left.
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    return t_pLowest != nullptr && here > t_pLowest &&
           static_cast<size_t>(here - t_pLowest) < Limits::m_uStackReserve;
}

int SandboxLibraries(lua_State* state)
{
    Replace(state, "string", "find", StringFind);
    Replace(state, "string", "match", StringMatch);
    Replace(state, "string", "gmatch", StringGmatch);
    // The older name gets the same function, so it can't bypass the limits.
    Replace(state, "string", "gfind", StringGmatch);
    Replace(state, "string", "gsub", StringGsub);
    Replace(state, "string", "rep", StringRep);
    Replace(state, "table", "insert", TableInsert);
    Replace(state, "os", "date", OsDate);
    // unpack is set as a global directly and does not depend on a library table, while assigning
    // nil below removes newproxy from the globals.
    lua_pushcfunction(state, Unpack);
    lua_setglobal(state, "unpack");
    lua_pushnil(state);
    lua_setglobal(state, "newproxy");
    return 0;
}
