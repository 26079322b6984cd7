/*
 * Creates, inverts, stores, loads and signs codebooks, which are arrays of 32-bit values where the
 * position stands for one side of the mapping and the entry for the other. Creation lists the
 * domain in ascending order and shuffles it; inversion has to rebuild that same ascending order to
 * know which value each position stood for. Stored content is width, count and entries, encrypted
 * in a file. A book handed out through *out belongs to the caller, who releases it with
 * P_TokenDestroyCodeBook; *out is written only on success.
 */
#include "ptokencodebook.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "pcalendar.h"
#include "pcryptoctx.h"
#include "pdigest.h"
#include "pfile.h"

namespace
{
const unsigned char g_abMagic[4] = {'S', 'L', 'T', 'F'};
constexpr unsigned int HEAD_SIZE = 8; // width and count of the serialised content

void PutU32BE(unsigned char* p, uint32_t v)
{
    // The byte order is fixed by the shifts and not by the machine, so stored content reads the
    // same on any host.
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t GetU32BE(const unsigned char* p)
{
    // Each byte is widened before its shift; as a plain int, a first byte of 128 or more shifted
    // by 24 would not fit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void SetInfo(stP_RETURNINFO* info, const char* text)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
}

STP_TOKENCODEBOOK* NewCodeBook(uint32_t count, uint32_t width)
{
    auto* book = static_cast<STP_TOKENCODEBOOK*>(std::calloc(1, sizeof(STP_TOKENCODEBOOK)));
    if (book == nullptr)
    {
        return nullptr;
    }
    // At least one entry is allocated even for a count of 0, so a null pointer here can only mean
    // that memory ran out.
    book->values = static_cast<uint32_t*>(std::calloc(count == 0 ? 1 : count, sizeof(uint32_t)));
    if (book->values == nullptr)
    {
        std::free(book);
        return nullptr;
    }
    book->count = count;
    book->width = width;
    return book;
}

// Working buffers of plain codebook content are wiped before they are freed.
struct CWipedBytes
{
    // Sized once in the constructor. Growing it later would free the old block without wiping it.
    std::vector<unsigned char> m_bytes;
    explicit CWipedBytes(size_t n) : m_bytes(n) {}
    ~CWipedBytes()
    {
        if (!m_bytes.empty())
        {
            OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
        }
    }
    unsigned char* Data() { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
};

// Parses serialised content of exactly the bytes given.
int ParseContent(const unsigned char* data, size_t length, STP_TOKENCODEBOOK** out, stP_RETURNINFO* info)
{
    if (length < HEAD_SIZE)
    {
        SetInfo(info, "Codebook content is too short");
        return -43;
    }
    const uint32_t width = GetU32BE(data);
    const uint32_t count = GetU32BE(data + 4);
    // Dividing the room instead of multiplying the count keeps a huge count from overflowing the
    // test. A length of 20 leaves 12 bytes, so a count up to 3 passes. Bytes after the last entry
    // are ignored, and the width is not checked here.
    if (count == 0 || (length - HEAD_SIZE) / 4 < count)
    {
        SetInfo(info, "Codebook content does not hold its entries");
        return -43;
    }
    STP_TOKENCODEBOOK* book = NewCodeBook(count, width);
    if (book == nullptr)
    {
        return -14;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        book->values[i] = GetU32BE(data + HEAD_SIZE + 4 * size_t(i));
    }
    *out = book;
    return 1;
}

// Stirs the library generator with the clock before a creation.
void Stir()
{
    for (int i = 0; i < 10000; ++i)
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const unsigned int m = static_cast<unsigned int>(now.tv_nsec / 1000000);
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(m & 0xF), static_cast<unsigned char>(m >> 12),
            static_cast<unsigned char>((m >> 4) & 0xF), static_cast<unsigned char>((m >> 8) & 0xF)};
        RAND_add(bytes, sizeof(bytes), 0.1);
    }
}

bool LowDigitsNonZero(uint64_t value, unsigned int digits)
{
    // Numbers shorter than digits fail as well: 5 with 2 digits passes the first round, becomes 0
    // and fails the second. 101 fails with 2 digits on its middle zero, while 101 with 1 digit
    // passes.
    for (unsigned int i = 0; i < digits; ++i)
    {
        if (value % 10 == 0)
        {
            return false;
        }
        value /= 10;
    }
    return true;
}

unsigned int DecimalDigits(uint32_t n)
{
    unsigned int digits = 1;
    while (n >= 10)
    {
        n /= 10;
        ++digits;
    }
    return digits;
}

int CreateRange(uint32_t low, uint32_t high, STP_TOKENCODEBOOK** out)
{
    // Worked out in 64 bits, because the range 0 to 4294967295 has 4294967296 values, which would
    // wrap to 0 in 32 bits. That one full range is refused.
    const uint64_t count = uint64_t(high) - low + 1;
    if (count > 0xFFFFFFFFull)
    {
        return -1;
    }
    // The width is the digit count of the number of entries, not of the highest value: 1900 to
    // 1999 has 100 entries and so width 3.
    STP_TOKENCODEBOOK* book = NewCodeBook(static_cast<uint32_t>(count), DecimalDigits(uint32_t(count)));
    if (book == nullptr)
    {
        return -14;
    }
    for (uint32_t i = 0; i < book->count; ++i)
    {
        book->values[i] = low + i;
    }
    *out = book;
    return 1;
}

// Position of value in the ascending list, or -1.
long long Search(const uint32_t* list, uint32_t n, uint32_t value)
{
    // The value, if present, lies in positions lower up to but not including upper. The list must
    // be ascending, or present values are missed.
    uint32_t lower = 0;
    uint32_t upper = n;
    while (lower < upper)
    {
        const uint32_t middle = lower + (upper - lower) / 2;
        if (list[middle] == value)
        {
            return middle;
        }
        if (list[middle] < value)
        {
            lower = middle + 1;
        }
        else
        {
            upper = middle;
        }
    }
    return -1;
}

// Inverts through a sorted domain list; -8 for a value not in it, -43 for a
// value met twice.
int InvertByDomain(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook, const uint32_t* domain)
{
    // The domain must hold count ascending values, since the search relies on both.
    STP_TOKENCODEBOOK* inverse = NewCodeBook(codebook->count, codebook->width);
    if (inverse == nullptr)
    {
        return -14;
    }
    // With count entries, all found in the domain and none met twice, every position of the
    // inverse gets filled. Without this check a repeated value would leave another position at 0.
    std::vector<bool> seen(codebook->count, false);
    for (uint32_t i = 0; i < codebook->count; ++i)
    {
        const long long p = Search(domain, codebook->count, codebook->values[i]);
        if (p < 0 || seen[size_t(p)])
        {
            P_TokenDestroyCodeBook(&inverse, nullptr);
            return p < 0 ? -8 : -43;
        }
        seen[size_t(p)] = true;
        // Position i of the book stood for domain[i]. With domain 1, 2, 3 and book 3, 1, 2 the
        // value 3 is found at position 2, which receives 1; the whole inverse is 2, 3, 1.
        inverse->values[p] = domain[i];
    }
    *out = inverse;
    return 1;
}

bool Usable(const STP_TOKENCODEBOOK* codebook)
{
    // Width is tested too because parsed content may carry 0, and with no digits to look at the
    // decimal inversion would let every number into its domain.
    return codebook != nullptr && codebook->values != nullptr && codebook->count != 0 && codebook->width != 0;
}
} // namespace

int P_TokenCompare(const void* a, const void* b)
{
    const uint32_t x = *static_cast<const uint32_t*>(a);
    const uint32_t y = *static_cast<const uint32_t*>(b);
    // Compared and not subtracted, as the difference of two unsigned values wraps and would give
    // the wrong sign.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int P_TokenRandom_OpenSSL(unsigned char* buffer, unsigned int length, void* /*context*/)
{
    // A failing generator must not pass for randomness: an unshuffled
    // codebook would turn tokens into the clear values.
    return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 1 : 0;
}

int P_TokenShuffleCodebook(STP_TOKENCODEBOOK* codebook, P_TOKEN_RANDOM_FUNC random, void* context)
{
    if (codebook == nullptr || (codebook->count != 0 && codebook->values == nullptr))
    {
        return -1;
    }
    if (codebook->count == 0)
    {
        // An empty book gives 0, the same as a failure of the default generator; the create
        // functions turn both into -1.
        return 0;
    }
    if (random == nullptr)
    {
        random = P_TokenRandom_OpenSSL;
    }
    const uint32_t count = codebook->count;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t r = 0;
        const int rc = random(reinterpret_cast<unsigned char*>(&r), sizeof(r), context);
        if (rc != 1)
        {
            // The book is left partly shuffled here, so the create functions destroy it instead of
            // handing it out.
            return rc;
        }
        // The partner is drawn from the whole book, counted from i and wrapped at the end: with 10
        // entries, i = 7 and a remainder of 5 the sum 12 becomes position 2. The sum is kept in 64
        // bits because it can pass 32. Entries are only swapped, so the book keeps exactly the
        // values it started with.
        uint64_t j = uint64_t(r % count) + i;
        if (j >= count)
        {
            j -= count;
        }
        std::swap(codebook->values[i], codebook->values[j]);
    }
    return 1;
}

int P_SerializeCodeBook(const STP_TOKENCODEBOOK* codebook, unsigned char* out)
{
    // There is no length parameter, so the caller must provide 8 + 4 * count bytes, which is 4008
    // for 1000 entries.
    if (codebook == nullptr || out == nullptr || (codebook->count != 0 && codebook->values == nullptr))
    {
        return -1;
    }
    PutU32BE(out, codebook->width);
    PutU32BE(out + 4, codebook->count);
    for (uint32_t i = 0; i < codebook->count; ++i)
    {
        PutU32BE(out + HEAD_SIZE + 4 * size_t(i), codebook->values[i]);
    }
    return 1;
}

// Makes a book of base to the power of digits entries. Offset 0 lists 0 upwards; any other offset
// lists the numbers from there on whose low digits contain no zero. Base 9, 2 digits and offset 11
// give 81 entries: 11 to 19, 21 to 29 and so on up to 99.
int P_TokenCreateCodeBookAlt(unsigned int base, unsigned int digits, STP_TOKENCODEBOOK** out,
                             stP_RETURNINFO* /*info*/, unsigned int offset, P_TOKEN_RANDOM_FUNC random,
                             void* context)
{
    if (out == nullptr || (offset != 0 && digits > 7))
    {
        return -1;
    }
    uint64_t count = 1;
    for (unsigned int i = 0; i < digits; ++i)
    {
        count *= base;
        // Tested after every step, so the 64-bit product of two 32-bit values cannot overflow. For
        // base 10, 9 digits fit and 10 are refused.
        if (count > 0xFFFFFFFFull)
        {
            return -1;
        }
    }
    STP_TOKENCODEBOOK* book = NewCodeBook(static_cast<uint32_t>(count), digits);
    if (book == nullptr)
    {
        return -14;
    }
    uint64_t next = offset;
    for (uint32_t i = 0; i < book->count; ++i)
    {
        if (offset == 0)
        {
            book->values[i] = i;
            continue;
        }
        while (!LowDigitsNonZero(next, digits))
        {
            ++next;
        }
        book->values[i] = static_cast<uint32_t>(next++);
    }
    // This affects only the library generator; a random function passed in that does not draw on
    // it is not changed.
    Stir();
    const int rc = P_TokenShuffleCodebook(book, random, context);
    if (rc != 1)
    {
        P_TokenDestroyCodeBook(&book, nullptr);
        // A base of 0 ends here as well, since it makes an empty book.
        return rc == 0 ? -1 : rc;
    }
    *out = book;
    return 1;
}

int P_TokenCreateCodeBookRange(unsigned int low, unsigned int high, STP_TOKENCODEBOOK** out,
                               stP_RETURNINFO* /*info*/, P_TOKEN_RANDOM_FUNC random, void* context)
{
    // Equal bounds are refused too, so a range has at least two values.
    if (out == nullptr || low >= high)
    {
        return -1;
    }
    STP_TOKENCODEBOOK* book = nullptr;
    int rc = CreateRange(low, high, &book);
    if (rc != 1)
    {
        return rc;
    }
    Stir();
    rc = P_TokenShuffleCodebook(book, random, context);
    if (rc != 1)
    {
        P_TokenDestroyCodeBook(&book, nullptr);
        return rc == 0 ? -1 : rc;
    }
    *out = book;
    return 1;
}

int P_TokenCreateYearCodeBook(unsigned int first, unsigned int last, unsigned char mode,
                              STP_TOKENCODEBOOK** out, stP_RETURNINFO* info, P_TOKEN_RANDOM_FUNC random,
                              void* context)
{
    if (out == nullptr || mode > 1)
    {
        return -1;
    }
    STP_TOKENCODEBOOK* range = nullptr;
    // The whole range is shuffled first and filtered afterwards, so the years that are kept stay
    // in shuffled order and need no second shuffle.
    int rc = P_TokenCreateCodeBookRange(first, last, &range, info, random, context);
    if (rc != 1)
    {
        return rc;
    }
    const uint32_t leap = P_getNumLeapDays(first, last);
    // Mode 1 keeps the common years and mode 0 the leap years.
    const uint32_t count = mode == 1 ? range->count - leap : leap;
    STP_TOKENCODEBOOK* book = NewCodeBook(count, range->width);
    if (book == nullptr)
    {
        P_TokenDestroyCodeBook(&range, nullptr);
        SetInfo(info, "Out of memory!");
        return -14;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < range->count; ++i)
    {
        const bool isLeap = P_isLeapYear(range->values[i]) == 1;
        // The count comes from one calendar function and the choice from another; the bound on n
        // keeps the writes inside the book should they disagree.
        if ((mode == 1) != isLeap && n < count)
        {
            book->values[n++] = range->values[i];
        }
    }
    P_TokenDestroyCodeBook(&range, nullptr);
    *out = book;
    return 1;
}

int P_TokenInvertCodeBook(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook)
{
    return P_TokenInvertCodeBookRange(out, codebook, 0);
}

// Works for a book that is a permutation of low to low + count - 1. There the position follows
// from a subtraction, so no search is needed.
int P_TokenInvertCodeBookRange(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook, unsigned int low)
{
    if (out == nullptr || !Usable(codebook))
    {
        return -1;
    }
    STP_TOKENCODEBOOK* inverse = NewCodeBook(codebook->count, codebook->width);
    if (inverse == nullptr)
    {
        return -14;
    }
    std::vector<bool> seen(codebook->count, false);
    for (uint32_t i = 0; i < codebook->count; ++i)
    {
        const uint64_t index = uint64_t(codebook->values[i]) - low;
        // An entry outside the range would write past the inverse, and a repeated one would leave
        // a gap, so both end with -43.
        if (codebook->values[i] < low || index >= codebook->count || seen[size_t(index)])
        {
            P_TokenDestroyCodeBook(&inverse, nullptr);
            return -43;
        }
        seen[size_t(index)] = true;
        // With low 1900 and 1925 as the first entry, position 25 of the inverse receives 1900.
        inverse->values[index] = low + i;
    }
    *out = inverse;
    return 1;
}

int P_TokenInvertCodeBookDecimal(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook,
                                 unsigned int index, unsigned int /*unused*/, stP_RETURNINFO* /*info*/)
{
    static const uint32_t s_start[6] = {1, 11, 111, 1111, 11111, 111111};
    if (out == nullptr || !Usable(codebook) || index > 5)
    {
        return -1;
    }
    std::vector<uint32_t> domain(codebook->count);
    // Rebuilds the ascending list that the book was shuffled from. The index must fit the offset
    // used at creation, or entries fall outside the list and the inversion gives -8. Index 1 with
    // width 2 starts at 11, then takes 12 and so on, passing over 20.
    uint64_t next = s_start[index];
    for (uint32_t i = 0; i < codebook->count; ++i)
    {
        while (!LowDigitsNonZero(next, codebook->width))
        {
            ++next;
        }
        if (next > 0xFFFFFFFFull)
        {
            return -43;
        }
        domain[i] = static_cast<uint32_t>(next++);
    }
    return InvertByDomain(out, codebook, domain.data());
}

int P_TokenInvertYearCodeBook(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook,
                              stP_RETURNINFO* info)
{
    if (out == nullptr || !Usable(codebook))
    {
        SetInfo(info, "Null input");
        return -1;
    }
    // Years of one kind have gaps between them, so positions cannot be computed from the values.
    // The book is its own domain once sorted, which is why no range has to be passed in.
    std::vector<uint32_t> sorted(codebook->values, codebook->values + codebook->count);
    std::sort(sorted.begin(), sorted.end());
    // The entries in their shuffled order are the tokens of the sorted years.
    STP_TOKENCODEBOOK* inverse = NewCodeBook(codebook->count, codebook->width);
    if (inverse == nullptr)
    {
        SetInfo(info, "Out of memory!");
        return -14;
    }
    std::vector<bool> seen(codebook->count, false);
    for (uint32_t i = 0; i < codebook->count; ++i)
    {
        const long long p = Search(sorted.data(), codebook->count, codebook->values[i]);
        if (p < 0 || seen[size_t(p)])
        {
            P_TokenDestroyCodeBook(&inverse, nullptr);
            return p < 0 ? -8 : -43;
        }
        seen[size_t(p)] = true;
        // For the book 2008, 2000, 2004 the sorted years are 2000, 2004, 2008. The first entry is
        // found at position 2, which receives 2000, and the inverse becomes 2004, 2008, 2000.
        inverse->values[p] = sorted[i];
    }
    *out = inverse;
    return 1;
}

int P_TokenImportCodeBook(STP_TOKENCODEBOOK** out, const stP_KEY* key, FILE* file, unsigned int size,
                          stP_RETURNINFO* info)
{
    if (out == nullptr || key == nullptr || file == nullptr)
    {
        return -1;
    }
    unsigned char head[8];
    unsigned int got = 0;
    // Eight bytes are read before the layout is known: they are either the magic and version or
    // the start of the ciphertext.
    int rc = P_readFile(file, head, sizeof(head), &got);
    if (rc != 1)
    {
        SetInfo(info, "Failed to read codebook file header");
        return rc;
    }
    std::vector<unsigned char> cipher;
    if (std::memcmp(head, g_abMagic, 4) == 0)
    {
        const uint32_t version = GetU32BE(head + 4);
        unsigned char word[4];
        if (version < 2 || P_readFile(file, word, 4, &got) != 1)
        {
            return 0;
        }
        const uint32_t length = GetU32BE(word);
        // The length comes from the file, so it is held against size before it decides how much
        // memory is taken.
        if (length == 0 || length > size)
        {
            SetInfo(info, "Failed to read codebook content");
            return 0;
        }
        cipher.resize(length);
        if (P_readFile(file, cipher.data(), length, &got) != 1 || got != length)
        {
            SetInfo(info, "Failed to read codebook content");
            return 0;
        }
    }
    else
    {
        // Version 1: the whole file is ciphertext.
        if (size <= sizeof(head))
        {
            return 0;
        }
        // The bytes already read belong to the ciphertext, so they go back in front and only the
        // rest is read.
        cipher.assign(head, head + sizeof(head));
        cipher.resize(size);
        if (P_readFile(file, cipher.data() + sizeof(head), size - sizeof(head), &got) != 1 ||
            got != size - sizeof(head))
        {
            return 0;
        }
    }
    CWipedBytes plain(cipher.size());
    // Goes in as the room available and comes back as the length of the plain content, which may
    // be shorter; only that part is parsed.
    unsigned int plainLength = static_cast<unsigned int>(plain.Size());
    rc = P_Decrypt(key, nullptr, 0, cipher.data(), static_cast<unsigned int>(cipher.size()), plain.Data(),
                   &plainLength, info);
    if (rc != 1)
    {
        return rc;
    }
    return ParseContent(plain.Data(), plainLength, out, info);
}

int P_TokenImportCodeBookEx(STP_TOKENCODEBOOK** out, const unsigned char* buffer, unsigned int bufferSize,
                            unsigned int* position, unsigned int size, stP_RETURNINFO* info)
{
    if (out == nullptr || buffer == nullptr || position == nullptr)
    {
        return -1;
    }
    const uint64_t start = *position;
    // The position is compared first, because the subtraction would wrap if it lay past the end.
    if (start > bufferSize || bufferSize - start < 8)
    {
        SetInfo(info, "Codebook runs past the end of its buffer");
        return -43;
    }
    const unsigned char* at = buffer + start;
    const uint64_t left = bufferSize - start;
    uint64_t contentOffset = 0;
    uint64_t contentLength = 0;
    if (std::memcmp(at, g_abMagic, 4) == 0)
    {
        if (left < 12)
        {
            SetInfo(info, "Codebook runs past the end of its buffer");
            return -43;
        }
        contentOffset = 12;
        // The length follows the magic and the version word. The content itself is taken as plain,
        // with no decryption in this function.
        contentLength = GetU32BE(at + 8);
    }
    else
    {
        contentLength = size;
    }
    // The subtraction cannot wrap, as left is at least 12 whenever the offset is 12. On success
    // the position moves by both: from 0, a header and 48 bytes of content lead to 60. On failure
    // it stays where it was.
    if (contentLength > left - contentOffset)
    {
        SetInfo(info, "Codebook runs past the end of its buffer");
        return -43;
    }
    CWipedBytes copy(contentLength);
    if (contentLength != 0)
    {
        std::memcpy(copy.Data(), at + contentOffset, contentLength);
    }
    const int rc = ParseContent(copy.Data(), copy.Size(), out, info);
    if (rc == 1)
    {
        *position = static_cast<unsigned int>(start + contentOffset + contentLength);
    }
    return rc;
}

int P_TokenExportCodeBook(const STP_TOKENCODEBOOK* codebook, const stP_KEY* key, FILE* file,
                          unsigned int* length, stP_RETURNINFO* info)
{
    // The upper bound on the count keeps the content, the 20 extra bytes and the length word
    // within 32 bits.
    if (codebook == nullptr || key == nullptr || file == nullptr || length == nullptr ||
        codebook->values == nullptr || codebook->count == 0 || codebook->count > (0xFFFFFFFFu - 64) / 4)
    {
        return -1;
    }
    unsigned char head[8];
    std::memcpy(head, g_abMagic, 4);
    PutU32BE(head + 4, P_TOKEN_CODEBOOK_VERSION);
    unsigned int written = 0;
    // The header goes out before the encryption, so a later failure leaves a file that holds only
    // these 8 bytes.
    int rc = P_writeFile(file, head, sizeof(head), &written);
    if (rc != 1)
    {
        SetInfo(info, "Failed to write codebook file header");
        return rc;
    }
    const size_t plainLength = HEAD_SIZE + 4 * size_t(codebook->count);
    CWipedBytes plain(plainLength);
    P_SerializeCodeBook(codebook, plain.Data());
    std::vector<unsigned char> record(4 + plainLength + 20);
    // Goes in as the room for ciphertext and comes back as the length used. For 1000 entries the
    // content is 4008 bytes and the room 4028.
    unsigned int cipherLength = static_cast<unsigned int>(plainLength + 20);
    rc = P_Encrypt(key, nullptr, 0, plain.Data(), static_cast<unsigned int>(plainLength), record.data() + 4,
                   &cipherLength, info);
    if (rc != 1)
    {
        return rc;
    }
    // The length word can be filled in only now that the encryption has settled it. The *length
    // given back counts this word and the ciphertext, but not the 8 header bytes.
    PutU32BE(record.data(), cipherLength);
    rc = P_writeFile(file, record.data(), cipherLength + 4, &written);
    if (rc != 1)
    {
        SetInfo(info, "Failed to write codebook to file");
        return rc;
    }
    *length = cipherLength + 4;
    return 1;
}

int P_TokenSignCodeBook(const STP_TOKENCODEBOOK* codebook, const stP_BLOB* key, unsigned char* out,
                        unsigned int* outLength, stP_RETURNINFO* info)
{
    // The limit on the count keeps count * 4 within 32 bits.
    if (codebook == nullptr || key == nullptr || out == nullptr || outLength == nullptr ||
        codebook->values == nullptr || codebook->count == 0 || codebook->count > 0x3FFFFFFFu)
    {
        SetInfo(info, "Invalid parameter!");
        return -1;
    }
    if (*outLength < 20)
    {
        SetInfo(info, "Buffer too small!");
        return -16;
    }
    // The digest is taken over the entries as they lie in memory, not over the big-endian
    // serialised form, so it differs from one made over serialised content.
    return P_HMAC(key, 46, codebook->count * 4u, codebook->values, outLength, out, info);
}

int P_TokenDestroyCodeBook(STP_TOKENCODEBOOK** codebook, void* /*unused*/)
{
    if (codebook == nullptr)
    {
        return -1;
    }
    // The pointer is cleared after the release, so a second call finds null and still returns 1.
    if (*codebook != nullptr)
    {
        if ((*codebook)->values != nullptr)
        {
            // Wiped before the release because the entries are the mapping itself. The size
            // follows NewCodeBook, which allocates one entry for a count of 0.
            OPENSSL_cleanse((*codebook)->values,
                            size_t((*codebook)->count == 0 ? 1 : (*codebook)->count) * 4);
            std::free((*codebook)->values);
        }
        std::free(*codebook);
        *codebook = nullptr;
    }
    return 1;
}
