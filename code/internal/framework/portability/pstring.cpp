/*
 * Keeps text as bytes plus a closing zero in a CByteBuffer and converts it to and from numbers,
 * base64 and a zero-free binary encoding. Whole-text writes end in SetText and appends in
 * AppendRaw; both obtain a first block through Reserve and put the terminator back. Readers go
 * through size() and c_str(), which hide the state without storage. Replace and the encoders build
 * their result in a separate std::string and store it last, so the old text stays readable while
 * they work.
 */
#include "pstring.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "pconvert.h"
#include "pnumber.h"

namespace
{
// Room for any 64-bit decimal text.
const unsigned int kNumberText = 70;
const unsigned char kZero = 0;
} // namespace

// Empty values own no storage: most are assigned or dropped unwritten, and the
// first write allocates (Reserve).
PString::PString() : m_buffer(0u) {}

PString::PString(const char* text) : m_buffer(0u)
{
    if (text != nullptr && text[0] != 0)
    {
        SetText(text, static_cast<unsigned int>(strlen(text)));
    }
}

PString::PString(char c) : m_buffer(0u)
{
    if (c != 0)
    {
        SetText(&c, 1);
    }
}

PString::PString(int value) : m_buffer(0u)
{
    char text[kNumberText];
    P_i4toa(value, text, sizeof(text));
    SetText(text, static_cast<unsigned int>(strlen(text)));
}

PString::PString(unsigned int value) : m_buffer(0u)
{
    char text[kNumberText];
    P_ui4toa(value, text, sizeof(text));
    SetText(text, static_cast<unsigned int>(strlen(text)));
}

PString::PString(long value) : PString(static_cast<long long>(value)) {}

PString::PString(unsigned long value) : PString(static_cast<unsigned long long>(value)) {}

PString::PString(long long value) : m_buffer(0u)
{
    char text[kNumberText];
    P_i8toa(value, text, sizeof(text));
    SetText(text, static_cast<unsigned int>(strlen(text)));
}

PString::PString(unsigned long long value) : m_buffer(0u)
{
    const std::string text = std::to_string(value);
    SetText(text.c_str(), static_cast<unsigned int>(text.size()));
}

// Tests the length rather than the storage, so copying a string that became empty but kept its
// block gives one without storage.
PString::PString(const PString& other) : m_buffer(0u)
{
    if (other.size() != 0)
    {
        m_buffer = other.m_buffer;
    }
}

PString::PString(PString&& other) noexcept : m_buffer(static_cast<CByteBuffer&&>(other.m_buffer)) {}

// The capacity test counts the terminator: with a capacity of 32, a text of 31 bytes is copied in
// place and one of 32 takes the buffer assignment. An empty source goes through SetText, which
// allocates nothing.
PString& PString::operator=(const PString& other)
{
    if (this == &other)
    {
        return *this;
    }
    // Storage we already hold is reused; a copy of the other's block only
    // when ours is too small.
    if (other.size() + 1 <= m_buffer.GetCapacity() || other.size() == 0)
    {
        SetText(other.c_str(), other.size());
    }
    else
    {
        m_buffer = other.m_buffer;
    }
    return *this;
}

PString& PString::operator=(PString&& other) noexcept
{
    if (this != &other)
    {
        m_buffer = static_cast<CByteBuffer&&>(other.m_buffer);
    }
    return *this;
}

PString::~PString() = default;

// Acts only on a string without storage; later growth is left to the buffer's SetCount and Add.
// The count passed in includes the terminator.
void PString::Reserve(unsigned int count)
{
    if (m_buffer.GetData() == nullptr)
    {
        m_buffer.Create(count > m_ui4DefaultSize ? count : m_ui4DefaultSize);
    }
}

void PString::EnsureStorage()
{
    if (m_buffer.GetCount() == 0)
    {
        Reserve(m_ui4DefaultSize);
        m_buffer.Add(kZero);
    }
}

// The text must lie outside this string, because the block is resized before the bytes are copied.
// With storage present, n = 0 writes just the terminator and leaves a count of 1.
void PString::SetText(const char* text, unsigned int n)
{
    if (n == 0 && m_buffer.GetData() == nullptr)
    {
        return;
    }
    Reserve(n + 1);
    // One copy into the storage we hold; it grows only when too small.
    if (m_buffer.SetCount(n + 1) != 1)
    {
        return;
    }
    unsigned char* data = m_buffer.GetData();
    if (n != 0)
    {
        memcpy(data, text, n);
    }
    data[n] = 0;
}

unsigned int PString::size() const
{
    const unsigned int count = m_buffer.GetCount();
    // Without the zero case, a string with no storage would wrap around to 4294967295.
    return count == 0 ? 0 : count - 1;
}

const char* PString::c_str() const
{
    return m_buffer.GetCount() == 0 ? "" : reinterpret_cast<const char*>(m_buffer.GetData());
}

char& PString::operator[](int index)
{
    EnsureStorage();
    return reinterpret_cast<char*>(m_buffer.GetData())[index];
}

const char& PString::operator[](int index) const
{
    return c_str()[index];
}

bool PString::operator==(const PString& other) const
{
    // Lengths are compared first, so memcmp stays within both texts.
    return size() == other.size() && memcmp(c_str(), other.c_str(), size()) == 0;
}

bool PString::operator<(const PString& other) const
{
    // "ab" against "abc" compares 2 common bytes, finds them equal, and the shorter length
    // decides.
    const unsigned int common = size() < other.size() ? size() : other.size();
    const int cmp = memcmp(c_str(), other.c_str(), common);
    if (cmp != 0)
    {
        return cmp < 0;
    }
    return size() < other.size();
}

bool PString::operator>(const PString& other) const
{
    return other < *this;
}

int PString::find_first(char c) const
{
    const char* text = c_str();
    for (unsigned int i = 0; i < size(); ++i)
    {
        if (text[i] == c)
        {
            return static_cast<int>(i);
        }
    }
    return npos;
}

int PString::find_last_of(char c) const
{
    const char* text = c_str();
    // The counter runs one above the examined index, which keeps the unsigned value from wrapping.
    // In "/a/b" it starts at 4 and returns 2.
    for (unsigned int i = size(); i > 1; --i)
    {
        if (text[i - 1] == c)
        {
            return static_cast<int>(i - 1);
        }
    }
    return npos;
}

PString PString::substr(unsigned int pos, int len) const
{
    PString part;
    if (pos >= size())
    {
        return part;
    }
    const unsigned int rest = size() - pos;
    // For "abcdef" from position 2 the rest is 4: len 3 gives "cde", while len -1 becomes
    // 4294967295 and is cut to 4, giving "cdef".
    const unsigned int take = static_cast<unsigned int>(len) > rest ? rest : static_cast<unsigned int>(len);
    part.SetText(c_str() + pos, take);
    return part;
}

int PString::erase(unsigned int pos)
{
    if (pos < size())
    {
        m_buffer.Erase(pos);
    }
    return 1;
}

int PString::TrimLeft(char c)
{
    // A zero c is refused because it would match the terminator.
    if (c != 0 && size() != 0)
    {
        // The terminator is never c, so it stays.
        m_buffer.TrimLeft(static_cast<unsigned char>(c));
    }
    return 1;
}

int PString::TrimRight(char c)
{
    unsigned int n = size();
    // The early return also covers a string without storage, whose data pointer is null.
    if (c == 0 || n == 0)
    {
        return 1;
    }
    char* text = reinterpret_cast<char*>(m_buffer.GetData());
    while (n > 0 && text[n - 1] == c)
    {
        // Each trimmed character becomes a zero, so the terminator is already in place when the
        // count shrinks. Trimming spaces from "ab" plus two spaces takes the count from 5 to 3.
        text[--n] = 0;
    }
    m_buffer.SetCount(n + 1);
    return 1;
}

int PString::Trim(char c)
{
    TrimLeft(c);
    return TrimRight(c);
}

// Appending "cd" to "ab" moves the count from 3 to 2, dropping the terminator, then to 4 and 5.
// The source must not be this string's own bytes, since the buffer changes before they are read.
void PString::AppendRaw(const char* text, unsigned int n)
{
    if (n == 0)
    {
        return;
    }
    Reserve(n + 1);
    // Overwrite our terminator with the text, then terminate again.
    m_buffer.SetCount(size());
    m_buffer.Add(reinterpret_cast<const unsigned char*>(text), n);
    m_buffer.Add(kZero);
}

PString& PString::operator+=(const PString& other)
{
    if (this == &other)
    {
        // Appending a string to itself needs a copy, as AppendRaw would otherwise read from the
        // buffer it is changing.
        const PString copy(other);
        AppendRaw(copy.c_str(), copy.size());
    }
    else
    {
        AppendRaw(other.c_str(), other.size());
    }
    return *this;
}

int PString::Append(unsigned int n, const char* text)
{
    if (n == 0 || text == nullptr)
    {
        return 1;
    }
    // The runs between zero bytes go in whole: bodies of megabytes pass here.
    unsigned int i = 0;
    while (i < n)
    {
        const void* zero = memchr(text + i, 0, n - i);
        const unsigned int end =
            zero == nullptr ? n : static_cast<unsigned int>(static_cast<const char*>(zero) - text);
        AppendRaw(text + i, end - i);
        // Steps over the zero byte. Two zeros in a row give a run of length 0, which AppendRaw
        // ignores.
        i = end + 1;
    }
    return 1;
}

int PString::Append(unsigned int n, char c)
{
    if (n != 0 && c != 0)
    {
        const std::string run(n, c);
        AppendRaw(run.data(), n);
    }
    return 1;
}

// Replaced text is not scanned again: "aaa" with "aa" changed to "b" gives "ba". Pattern and
// replacement may be this string itself, because it is written only after the scan.
int PString::Replace(const PString& pattern, const PString& replacement)
{
    const unsigned int plen = pattern.size();
    if (plen == 0)
    {
        return 1;
    }
    const char* text = c_str();
    const unsigned int n = size();
    std::string result;
    result.reserve(n);
    unsigned int i = 0;
    while (i < n)
    {
        // The length test comes first so that memcmp does not run past the end of the text.
        if (n - i >= plen && memcmp(text + i, pattern.c_str(), plen) == 0)
        {
            result.append(replacement.c_str(), replacement.size());
            i += plen;
        }
        else
        {
            result.push_back(text[i]);
            ++i;
        }
    }
    SetText(result.data(), static_cast<unsigned int>(result.size()));
    return 1;
}

int PString::TranslateToXMLEsc()
{
    // "&" first, so the entities written later are not escaped again.
    Replace("&", "&amp;");
    Replace("<", "&lt;");
    Replace(">", "&gt;");
    Replace("'", "&apos;");
    Replace("\"", "&quot;");
    return 1;
}

int PString::ToInt(unsigned int& value) const
{
    // Ten characters hold 4294967295. The limit is on length, not value: where long has 64 bits,
    // "9999999999" is accepted and gives 1410065407. Text without digits gives 0 and still returns
    // 1.
    if (size() > 10)
    {
        return 0;
    }
    value = static_cast<unsigned int>(strtol(c_str(), nullptr, 10));
    return 1;
}

int PString::ToInt(int& value) const
{
    // The eleventh character is for a sign, as in -2147483648.
    if (size() > 11 || (size() == 11 && c_str()[0] != '-'))
    {
        return 0;
    }
    // Low 32 bits of the long value, as the unsigned form.
    value = static_cast<int>(static_cast<unsigned int>(strtol(c_str(), nullptr, 10)));
    return 1;
}

int PString::ToOctal(long long& value) const
{
    // Twenty octal digits carry 60 bits, so a 64-bit long cannot overflow. Parsing stops at the
    // first other character: "0718" gives 57.
    if (size() > 20)
    {
        return 0;
    }
    value = strtol(c_str(), nullptr, 8);
    return 1;
}

int PString::ToInt8(long long& value) const
{
    if (size() > 20)
    {
        return 0;
    }
    std::istringstream in(c_str());
    // Starts from the old value because extraction from an empty text leaves it untouched. "abc"
    // gives 0, and twenty nines give 9223372036854775807.
    long long read = value;
    in >> read;
    value = read;
    return 1;
}

int PString::EncodeBase64()
{
    unsigned int needed = 0;
    // The first call has no output buffer and only obtains the size; the second one encodes. The
    // text is replaced only if both return 1.
    int rc = P_encodebase64(nullptr, 0, reinterpret_cast<const unsigned char*>(c_str()), size(), &needed);
    if (rc != 1)
    {
        return rc;
    }
    std::string encoded(needed + 1, '\0');
    unsigned int written = 0;
    rc = P_encodebase64(&encoded[0], needed + 1, reinterpret_cast<const unsigned char*>(c_str()), size(),
                        &written);
    if (rc == 1)
    {
        SetText(encoded.data(), written);
    }
    return rc;
}

int PString::DecodeBase64()
{
    const unsigned int n = size();
    // Base64 turns four characters into at most three bytes, so the encoded length is room enough.
    std::string decoded(n + 1, '\0');
    unsigned int written = 0;
    const int rc = P_decodebase64(reinterpret_cast<unsigned char*>(&decoded[0]), n + 1, c_str(), n, &written);
    if (rc != -1)
    {
        // Cutting at the first zero byte keeps size() in step with the terminator. A result of -1
        // leaves the text as it was.
        SetText(decoded.data(), static_cast<unsigned int>(strnlen(decoded.data(), written)));
    }
    // Passwords pass through here: the freed copy keeps nothing.
    explicit_bzero(&decoded[0], decoded.size());
    return rc;
}

int PString::EncodeBinary(const unsigned char* data, unsigned int count)
{
    if (data == nullptr || count == 0)
    {
        return -1;
    }
    unsigned int occurs[256] = {};
    for (unsigned int i = 0; i < count; ++i)
    {
        ++occurs[data[i]];
    }
    // The base b makes the bytes b, b + 1 and b + 39 the escaped ones; take
    // the cheapest, the smallest on a tie. b = 39 would be an apostrophe.
    unsigned int base = 1;
    // A candidate's three escaped values are distinct, so its cost cannot exceed count. Base 1
    // therefore stays correct when nothing is cheaper.
    unsigned long long best = count;
    for (unsigned int candidate = 1; candidate < 256; ++candidate)
    {
        if (candidate == 39)
        {
            continue;
        }
        // For the bytes 0, 1, 2 the costs of bases 1, 2 and 3 are 2, 1 and 0, so base 3 wins and
        // the result is 3, 253, 254, 255.
        const unsigned long long cost = static_cast<unsigned long long>(occurs[candidate]) +
                                        occurs[(candidate + 1) % 256] + occurs[(candidate + 39) % 256];
        if (cost < best)
        {
            best = cost;
            base = candidate;
            if (cost == 0)
            {
                break;
            }
        }
    }
    std::string encoded;
    // One base character, one per byte and one more per escape is the exact final size.
    encoded.reserve(1 + static_cast<size_t>(count) + best);
    encoded.push_back(static_cast<char>(base));
    for (unsigned int i = 0; i < count; ++i)
    {
        const unsigned int k = (data[i] - base) & 0xFFu;
        // These differences would come out as a zero, the escape mark or an apostrophe. They are
        // written as 1 followed by 1, 2 or 40, so with base 3 the byte 42 becomes 1, 40.
        if (k == 0 || k == 1 || k == 39)
        {
            encoded.push_back(1);
            encoded.push_back(static_cast<char>(k + 1));
        }
        else
        {
            encoded.push_back(static_cast<char>(k));
        }
    }
    SetText(encoded.data(), static_cast<unsigned int>(encoded.size()));
    return 1;
}

// Reverses EncodeBinary by adding the base modulo 256: 3, 253 gives back 0. On a failure part of
// out may already be written while *outlen is still 0.
int PString::DecodeBinary(unsigned char* out, unsigned int capacity, unsigned int* outlen) const
{
    if (out == nullptr || outlen == nullptr || capacity == 0)
    {
        return -1;
    }
    *outlen = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(c_str());
    const unsigned int n = size();
    if (n == 0)
    {
        return 1;
    }
    const unsigned int base = text[0];
    unsigned int written = 0;
    for (unsigned int i = 1; i < n; ++i)
    {
        unsigned int a = text[i];
        if (a == 1)
        {
            if (++i >= n)
            {
                return -43;
            }
            a = text[i] - 1u;
        }
        if (written == capacity)
        {
            return 0;
        }
        out[written++] = static_cast<unsigned char>((base + a) & 0xFFu);
    }
    *outlen = written;
    return 1;
}

int PString::ToUTF8()
{
    return 1;
}

int PString::ToSystem()
{
    return 1;
}

PString operator+(const PString& a, const PString& b)
{
    // Works on a copy, so a and b stay unchanged and may be the same object.
    PString sum(a);
    sum += b;
    return sum;
}
