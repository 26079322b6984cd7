/*
 * Sizes the work area for an FF1 value and converts the value to the form the cipher works on and
 * back. That form is single bytes for cards and ASCII values, and UTF-16 in host byte order for
 * the others. Layout has to run first, because ToWorkingForm takes both its output bound and its
 * choice between copying and using the input in place from the same stFpeLayout. FromWorkingForm
 * comes last, on the finished value. Failures go through Fail, which sets the log code and message
 * and hands back a negative code.
 */
#include <cstring>

#include "punicode.h"
#include "zavaudit.h"
#include "zavfpeprotect.h"

namespace zavfpeprotect
{

// Each part starts where the one before it ends. For 10 bytes of non-card UTF-8, room and copy are
// both 22, so the copy lies at 44, the assembled value at 66, the UTF-8 output at 88, and the end
// is 158.
stFpeLayout Layout(const stFpeCall& call, unsigned int length)
{
    const unsigned int enc = call.m_ui4Encoding;
    const bool utf16 = enc == kEncUtf16Le || enc == kEncUtf16Be;
    stFpeLayout l;
    l.m_room = length;
    if (call.m_bCard)
    {
        // UTF-16 input: the swapped units after the UTF-8 result.
        const bool narrow = enc == kEncAscii || enc == kEncUtf8;
        // 32 bytes of UTF-16 give a room of 36 and a copy of 68, which is 36 for the UTF-8 result
        // and 32 for the units.
        l.m_room = narrow ? length : length + 4ull;
        l.m_copy = narrow ? length : 2ull * length + 4;
    }
    else if (enc == kEncUtf8)
    {
        // One UTF-8 byte yields at most one 16-bit unit, so two bytes per input byte are enough.
        l.m_room = l.m_copy = 2ull * length + 2;
    }
    else if (utf16 && (enc == kEncUtf16Be) != BigEndianHost())
    {
        l.m_copy = length;
    }
    l.m_at = 2 * l.m_room;
    l.m_assembled = l.m_at + l.m_copy;
    l.m_utf8 = l.m_assembled + l.m_room;
    l.m_end = l.m_utf8 + (!call.m_bCard && enc == kEncUtf8 ? 3 * l.m_room + 4 : 0);
    return l;
}

// The working form of the value: *value is data itself when nothing needs
// converting, else the copy at work. 1, or the item's failure.
int ToWorkingForm(stFpeCall& call, const unsigned char* data, unsigned int length, const stFpeLayout& layout,
                  unsigned char* work, const unsigned char** value, unsigned int* valueLength)
{
    char scratch[P_RETURNINFO_SIZE];
    scratch[0] = '\0';
    const bool host16Be = BigEndianHost();
    const unsigned int enc = call.m_ui4Encoding;
    *value = work;
    *valueLength = length;
    if (call.m_bCard)
    {
        if (enc == kEncAscii || enc == kEncUtf8)
        {
            std::memcpy(work, data, length);
            return 1;
        }
        unsigned char* units = work + length + 4;
        std::memcpy(units, data, length);
        if ((enc == kEncUtf16Be) != host16Be)
            Swap16(units, length);
        unsigned int produced = 0;
        const int rc = P_Utf16ToUtf8(units, static_cast<int>(length), work, &produced, length + 4, scratch);
        // Only code points below 0x80 take one UTF-8 byte per 16-bit unit, so this equality
        // rejects the rest: 16 digits in 32 bytes produce 16, but one two-byte character among
        // them makes it 17.
        if (rc != 1 || produced * 2 != length)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data for FPE creditcard", call.m_pMessage,
                        -43);
        *valueLength = produced;
        return 1;
    }
    if (enc == kEncUtf8)
    {
        unsigned int produced = 0;
        const int rc = P_Utf8ToUtf16(data, static_cast<int>(length), work, &produced,
                                     static_cast<unsigned int>(layout.m_copy), scratch);
        if (rc != 1)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID,
                        rc == -58 ? "Invalid character is encountered." : "Invalid input data", call.m_pMessage, -43);
        *valueLength = produced;
        return 1;
    }
    if ((enc == kEncUtf16Le || enc == kEncUtf16Be) && length % 2 != 0)
        return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data", call.m_pMessage, -43);
    // A zero copy size means Layout found the bytes usable as they are; *value then aliases the
    // caller's input, which must outlive its use.
    if (layout.m_copy == 0)
    {
        *value = data;
        return 1;
    }
    std::memcpy(work, data, length);
    Swap16(work, length);
    return 1;
}

// Writes the finished working-form value in the request's encoding; room
// takes the UTF-8 form.
int FromWorkingForm(stFpeCall& call, const unsigned char* value, unsigned int length, unsigned char* room,
                    size_t roomSize, unsigned char* out, unsigned int capacity, unsigned int* produced)
{
    const char* small = "Output buffer is too small";
    const bool host16Be = BigEndianHost();
    const unsigned int enc = call.m_ui4Encoding;
    if (BytesOut(call))
    {
        if (length > capacity)
            return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
        std::memcpy(out, value, length);
        *produced = length;
        return 1;
    }
    if (call.m_bCard)
    {
        // Computed in 64 bits, since doubling a large length could wrap and pass the test.
        if (2ull * length > capacity)
            return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
        for (unsigned int i = 0; i < length; ++i)
        {
            out[2 * i] = enc == kEncUtf16Be ? 0 : value[i];
            out[2 * i + 1] = enc == kEncUtf16Be ? value[i] : 0;
        }
        *produced = 2 * length;
        return 1;
    }
    if (enc == kEncUtf8)
    {
        char scratch[P_RETURNINFO_SIZE];
        scratch[0] = '\0';
        unsigned int needed = 0;
        const int rc =
            P_Utf16ToUtf8(value, static_cast<int>(length), room, &needed, static_cast<unsigned int>(roomSize), scratch);
        if (rc != 1)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data", call.m_pMessage, -43);
        // The size is known only after converting, so the conversion goes to room and out stays
        // untouched when it is too small.
        if (needed > capacity)
            return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
        std::memcpy(out, room, needed);
        *produced = needed;
        return 1;
    }
    if (length > capacity)
        return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
    std::memcpy(out, value, length);
    // The swap is done in out, after the copy, so the working value keeps its host order.
    if ((enc == kEncUtf16Be) != host16Be)
        Swap16(out, length);
    *produced = length;
    return 1;
}

} // namespace zavfpeprotect
