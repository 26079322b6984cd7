/*
 * Exercises the codebook functions and the CTokenCodeBook class around them: creation, inversion,
 * shuffling, import, serialising, saving and loading. A codebook is a table of distinct values in
 * shuffled order, so the tests compare sorted copies, or apply a book and then its inverse,
 * instead of expecting a fixed order. Where the exact order matters, a counting random source
 * makes the draws predictable. Creation, import and inversion return 1 on success, and the refused
 * calls checked here leave the output handle null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "ctokencodebook.h"
#include "pcalendar.h"
#include "tokentestfiles.h"
#include "zavtesttempdir.h"

namespace
{
// Owns one book for the length of a test. Creation functions write to m_p through its address, and
// the destructor also runs when an ASSERT leaves the test early. Keep it uncopied: two holders
// would each pass the same pointer to the destroy call.
struct stCodeBookPtr
{
    STP_TOKENCODEBOOK* m_p = nullptr;
    ~stCodeBookPtr() { P_TokenDestroyCodeBook(&m_p, nullptr); }
};

// Returns a copy, so a test can sort it while the book keeps its own order. The book must not be
// null.
std::vector<uint32_t> Values(const STP_TOKENCODEBOOK* book)
{
    return std::vector<uint32_t>(book->values, book->values + book->count);
}

// Counts calls and fails from a given one on.
struct stCountingRandom
{
    int m_i4Calls = 0;
    // Number of the first call that fails, counted from 1; 0 means that no call fails.
    int m_i4FailAt = 0;
    static int Fill(unsigned char* buffer, unsigned int length, void* context)
    {
        auto* self = static_cast<stCountingRandom*>(context);
        ++self->m_i4Calls;
        if (self->m_i4FailAt != 0 && self->m_i4Calls >= self->m_i4FailAt)
        {
            return -77;
        }
        // Each byte is the call number, so the first call yields 0x01010101 in either byte order
        // and the swaps can be worked out by hand.
        memset(buffer, self->m_i4Calls, length);
        return 1;
    }
};

// Builds the same key on each call. The bytes run 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so
// none overflows.
stP_KEY CodebookKey()
{
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i)
    {
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    stP_KEY key{};
    CError error;
    CTokenCodeBook::GetCryptoKey(CByteBuffer(bytes, 32), 3, key, error);
    return key;
}

TEST(CodeBook, CreationShapes)
{
    stCodeBookPtr range;
    // Both ends belong to the range, so 1 to 31 gives 31 entries.
    ASSERT_EQ(P_TokenCreateCodeBookRange(1, 31, &range.m_p, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(range.m_p->count, 31u);
    EXPECT_EQ(range.m_p->width, 2u);
    std::vector<uint32_t> v = Values(range.m_p);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v.front(), 1u);
    EXPECT_EQ(v.back(), 31u);
    EXPECT_EQ(std::set<uint32_t>(v.begin(), v.end()).size(), 31u);

    stCodeBookPtr ten;
    ASSERT_EQ(P_TokenCreateCodeBookRange(0, 9, &ten.m_p, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ten.m_p->count, 10u);
    // The largest value, 9, has one digit, yet the width is still 2.
    EXPECT_EQ(ten.m_p->width, 2u);
    stCodeBookPtr none;
    EXPECT_EQ(P_TokenCreateCodeBookRange(5, 5, &none.m_p, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(none.m_p, nullptr);

    stCodeBookPtr leap, common;
    // Mode 0 picks the leap years and mode 1 the others. 1900 is not a leap year, so the leap
    // years run from 1904 to 2000: 96 / 4 + 1 = 25, which leaves 101 - 25 = 76 common years.
    ASSERT_EQ(P_TokenCreateYearCodeBook(1900, 2000, 0, &leap.m_p, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(P_TokenCreateYearCodeBook(1900, 2000, 1, &common.m_p, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(leap.m_p->count, 25u);
    EXPECT_EQ(common.m_p->count, 76u);
    for (uint32_t y : Values(leap.m_p))
    {
        EXPECT_EQ(P_isLeapYear(y), 1) << y;
    }
    for (uint32_t y : Values(common.m_p))
    {
        EXPECT_EQ(P_isLeapYear(y), 0) << y;
    }
}

TEST(CodeBook, OffsetCodebookAndItsDecimalInverse)
{
    stCodeBookPtr book, inverse;
    // Base 9, width 2 and offset 11 give two-digit numbers made of the digits 1 to 9: 9 * 9 = 81
    // values from 11 to 99, none containing a 0.
    ASSERT_EQ(P_TokenCreateCodeBookAlt(9, 2, &book.m_p, nullptr, 11, nullptr, nullptr), 1);
    EXPECT_EQ(book.m_p->count, 81u);
    std::vector<uint32_t> v = Values(book.m_p);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v.front(), 11u);
    EXPECT_EQ(v.back(), 99u);
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](uint32_t x) { return x % 10 == 0; }), 0);
    ASSERT_EQ(P_TokenInvertCodeBookDecimal(&inverse.m_p, book.m_p, 1, 0, nullptr), 1);
    // Rank r of the domain maps to entry r; the inverse at the entry's rank gives r's number back.
    for (uint32_t r = 0; r < 81; ++r)
    {
        const uint32_t token = book.m_p->values[r];
        // Takes the offset off each digit and reads the rest in base 9. Token 25 gives (2 - 1) * 9
        // + (5 - 1) = 13, and 99 gives 80, the last index.
        const uint32_t rank = (token / 10 - 1) * 9 + (token % 10 - 1);
        EXPECT_EQ(inverse.m_p->values[rank], v[r]);
    }
}

TEST(CodeBook, InversionsUndoAndRefuseNonPermutations)
{
    stCodeBookPtr book, inverse, year, yearInverse;
    ASSERT_EQ(P_TokenCreateCodeBookAlt(10, 3, &book.m_p, nullptr, 0, nullptr, nullptr), 1);
    ASSERT_EQ(P_TokenInvertCodeBook(&inverse.m_p, book.m_p), 1);
    for (uint32_t i = 0; i < 1000; ++i)
    {
        // With offset 0 the values are 0 to 999, so they serve directly as indexes into the
        // inverse.
        EXPECT_EQ(inverse.m_p->values[book.m_p->values[i]], i);
    }
    ASSERT_EQ(P_TokenCreateYearCodeBook(600, 3337, 0, &year.m_p, nullptr, nullptr, nullptr), 1);
    // There are 834 - 33 + 8 = 809 leap years up to 3337 and 149 - 5 + 1 = 145 before 600, which
    // leaves 664.
    EXPECT_EQ(year.m_p->count, 664u);
    ASSERT_EQ(P_TokenInvertYearCodeBook(&yearInverse.m_p, year.m_p, nullptr), 1);
    std::vector<uint32_t> sorted = Values(year.m_p);
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < year.m_p->count; ++i)
    {
        // Year sorted[i] tokenizes to values[i]; the inverse at that token's rank gives it back.
        const auto rank =
            std::lower_bound(sorted.begin(), sorted.end(), year.m_p->values[i]) - sorted.begin();
        EXPECT_EQ(yearInverse.m_p->values[rank], sorted[i]);
    }

    // Two inputs now share one value, so no inverse can exist.
    book.m_p->values[0] = book.m_p->values[1];
    stCodeBookPtr bad;
    EXPECT_EQ(P_TokenInvertCodeBook(&bad.m_p, book.m_p), -43);
    // 1000 is one past the largest value of this book and has no slot in the inverse.
    book.m_p->values[0] = 1000;
    EXPECT_EQ(P_TokenInvertCodeBook(&bad.m_p, book.m_p), -43);
    EXPECT_EQ(bad.m_p, nullptr);
    year.m_p->values[0] = 601;
    EXPECT_EQ(P_TokenInvertCodeBookDecimal(&bad.m_p, year.m_p, 9, 0, nullptr), -1);
}

TEST(CodeBook, ShuffleDrawsFourBytesPerEntryAndStopsAtFirstFailure)
{
    stCodeBookPtr book;
    ASSERT_EQ(P_TokenCreateCodeBookAlt(10, 1, &book.m_p, nullptr, 0, nullptr, nullptr), 1);
    // Puts the entries in order first, so that the result shows just the swaps of the shuffle
    // below.
    for (uint32_t i = 0; i < 10; ++i)
    {
        book.m_p->values[i] = i;
    }
    stCountingRandom random;
    random.m_i4FailAt = 3;
    // The callback's own code comes back unchanged, and the two swaps made before the third draw
    // stay in the book.
    EXPECT_EQ(P_TokenShuffleCodebook(book.m_p, stCountingRandom::Fill, &random), -77);
    EXPECT_EQ(random.m_i4Calls, 3);
    // Two swaps: r = 0x01010101 -> j = 16843009 % 10 + 0 = 9; r = 0x02020202 -> j = 8 + 1 = 9.
    const std::vector<uint32_t> expected = {9, 0, 2, 3, 4, 5, 6, 7, 8, 1};
    EXPECT_EQ(Values(book.m_p), expected);

    // With no entries there is nothing to draw, so a null callback is accepted and the result is 0
    // instead of 1.
    STP_TOKENCODEBOOK empty{0, 1, nullptr};
    EXPECT_EQ(P_TokenShuffleCodebook(&empty, nullptr, nullptr), 0);
}

TEST(CodeBook, FailedShuffleFailsTheCreation)
{
    stCountingRandom random;
    random.m_i4FailAt = 5;
    stCodeBookPtr range, alt;
    EXPECT_EQ(P_TokenCreateCodeBookRange(0, 99, &range.m_p, nullptr, stCountingRandom::Fill, &random), -77);
    EXPECT_EQ(range.m_p, nullptr);
    // The counter carries over between creations. Without the reset the next one would fail on its
    // first draw, not after four good ones.
    random.m_i4Calls = 0;
    EXPECT_EQ(P_TokenCreateCodeBookAlt(10, 2, &alt.m_p, nullptr, 0, stCountingRandom::Fill, &random), -77);
    EXPECT_EQ(alt.m_p, nullptr);
}

TEST(CodeBook, SerialisationAndBufferForms)
{
    uint32_t entries[2] = {0x01020304, 7};
    STP_TOKENCODEBOOK book{2, 5, entries};
    unsigned char out[16];
    // Width, count and entries are written as big-endian 32-bit numbers, in that order: 8 + 4 * 2
    // = 16 bytes.
    ASSERT_EQ(P_SerializeCodeBook(&book, out), 1);
    const unsigned char expected[16] = {0, 0, 0, 5, 0, 0, 0, 2, 1, 2, 3, 4, 0, 0, 0, 7};
    EXPECT_EQ(0, memcmp(out, expected, 16));

    // Without the head: the caller's size bytes are the content.
    stCodeBookPtr plain;
    unsigned int position = 0;
    // The fifth argument is the content size. A nonzero value means that no head is present; 0
    // makes the import take the length from the head.
    ASSERT_EQ(P_TokenImportCodeBookEx(&plain.m_p, expected, 16, &position, 16, nullptr), 1);
    EXPECT_EQ(position, 16u);
    EXPECT_EQ(plain.m_p->width, 5u);
    EXPECT_EQ(Values(plain.m_p), std::vector<uint32_t>({0x01020304, 7}));

    // With the head, behind some bytes, the position moves by 12 + L.
    std::vector<unsigned char> buffer(3, 0xEE);
    const std::vector<unsigned char> blob = tokentest::Blob(3, {2, 0, 1});
    buffer.insert(buffer.end(), blob.begin(), blob.end());
    stCodeBookPtr headed;
    position = 3;
    ASSERT_EQ(P_TokenImportCodeBookEx(&headed.m_p, buffer.data(), buffer.size(), &position, 0, nullptr), 1);
    EXPECT_EQ(position, buffer.size());
    EXPECT_EQ(Values(headed.m_p), std::vector<uint32_t>({2, 0, 1}));
}

TEST(CodeBook, BlobsThatDoNotHoldTogetherAreRefused)
{
    const std::vector<unsigned char> blob = tokentest::Blob(3, {2, 0, 1});
    struct stCase
    {
        const char* m_pszName;
        std::vector<unsigned char> m_bytes;
        // Passed on as the size argument: 0 for the blobs with a head, nonzero for bare content.
        unsigned int m_ui4Size;
    };
    std::vector<unsigned char> longL = blob;
    // Last byte of the 12-byte head, the low byte of the content length. The content has 8 + 3 * 4
    // = 20 bytes, so a length of 255 reaches past the buffer.
    longL[11] = 0xFF;
    std::vector<unsigned char> moreEntries = blob;
    moreEntries[19] = 4; // count 4, content holds 3
    std::vector<unsigned char> zeroCount = tokentest::Content(1, {});
    const stCase cases[] = {
        {"cut head", std::vector<unsigned char>(blob.begin(), blob.begin() + 10), 0},
        {"cut content", std::vector<unsigned char>(blob.begin(), blob.end() - 1), 0},
        {"length past end", longL, 0},
        {"count past content", moreEntries, 0},
        {"no entries", zeroCount, 8},
        {"size past end", tokentest::Content(1, {0}), 13},
    };
    for (const stCase& c : cases)
    {
        // Exact-size heap copy so any read past the end is caught.
        std::vector<unsigned char> exact(c.m_bytes);
        stCodeBookPtr book;
        unsigned int position = 0;
        stP_RETURNINFO info{};
        EXPECT_EQ(
            P_TokenImportCodeBookEx(&book.m_p, exact.data(), exact.size(), &position, c.m_ui4Size, &info),
            -43)
            << c.m_pszName;
        EXPECT_EQ(book.m_p, nullptr) << c.m_pszName;
        // A refused import must not move the position, so the caller still stands at the start of
        // the blob.
        EXPECT_EQ(position, 0u) << c.m_pszName;
    }
}

TEST(CodeBook, FileFormRoundTripAndVersionOne)
{
    CZavTestTempDir dir;
    const stP_KEY key = CodebookKey();
    CTokenCodeBook book(key);
    ASSERT_EQ(book.Create(nullptr, 10, 2, 0), 1);
    const PString path = PString(dir.Path().c_str()) + PString("/book.sltf");
    ASSERT_EQ(book.Save(path), 1);
    // Save does not overwrite: a second call on the same path fails with -5.
    EXPECT_EQ(book.Save(path), -5);
    EXPECT_STREQ(book.GetErrorText().c_str(), "File already exists.");
    EXPECT_EQ(book.SaveToFile(PString(""), 1), -1);

    CTokenCodeBook loaded(key);
    ASSERT_EQ(loaded.Load(path), 1);
    EXPECT_EQ(Values(loaded.GetHandle()), Values(book.GetHandle()));
    PString s1, s2;
    ASSERT_EQ(book.GetSignature(s1), 1);
    ASSERT_EQ(loaded.GetSignature(s2), 1);
    EXPECT_EQ(s1.length(), 40u);
    EXPECT_TRUE(s1 == s2);

    // Version 1: the same ciphertext without the 12-byte head.
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(all.size(), 12u);
    const PString v1 = PString(dir.Path().c_str()) + PString("/book.v1");
    std::ofstream(v1.c_str(), std::ios::binary).write(all.data() + 12, all.size() - 12);
    CTokenCodeBook old(key);
    ASSERT_EQ(old.Load(v1), 1);
    EXPECT_EQ(Values(old.GetHandle()), Values(book.GetHandle()));

    // Another key does not read it.
    stP_KEY other = key;
    // One flipped key bit is enough to make the load fail, and the object must then hold no book.
    other.m_key.m_abData[0] ^= 1;
    CTokenCodeBook wrong(other);
    EXPECT_NE(wrong.Load(path), 1);
    EXPECT_EQ(wrong.GetHandle(), nullptr);
    CTokenCodeBook missing(key);
    EXPECT_EQ(missing.Load(PString(dir.Path().c_str()) + PString("/none")), -8);
}

TEST(CodeBook, ObjectInversionsAndSerialize)
{
    const stP_KEY key{};
    CTokenCodeBook book(key);
    CByteBuffer out;
    EXPECT_EQ(book.Serialize(out), -1);
    // Starts at a non-null dummy, so that the null check below proves the failed call wrote the
    // pointer. It must not be dereferenced or deleted before that.
    CTokenCodeBook* inverse = reinterpret_cast<CTokenCodeBook*>(1);
    EXPECT_NE(book.MakeInvertedCopy(inverse), 1);
    EXPECT_EQ(inverse, nullptr);

    ASSERT_EQ(book.CreateRange(nullptr, 1, 31), 1);
    ASSERT_EQ(book.MakeInvertedCopyRange(inverse, 1), 1);
    for (uint32_t i = 0; i < 31; ++i)
    {
        // The range starts at 1, so value v belongs at index v - 1 of the inverse. If entry 0
        // holds 7, inverse entry 6 holds 1.
        EXPECT_EQ(inverse->GetHandle()->values[book.GetHandle()->values[i] - 1], i + 1);
    }
    // The caller owns the copy that MakeInvertedCopyRange hands out.
    delete inverse;
    ASSERT_EQ(book.Serialize(out), 1);
    EXPECT_EQ(out.GetCount(), 8u + 4 * 31);

    CError error;
    stP_KEY built{};
    EXPECT_EQ(CTokenCodeBook::GetCryptoKey(CByteBuffer(257), 1, built, error), 1);
    CByteBuffer tooLong(300);
    // The count decides, not the constructor argument: a buffer merely built with 257 was accepted
    // above, while a count of 257 gives -16.
    tooLong.SetCount(257);
    EXPECT_EQ(CTokenCodeBook::GetCryptoKey(tooLong, 1, built, error), -16);
    EXPECT_STREQ(error.ToString().c_str(), "Invalid key buffer size");
}
} // namespace
