/*
 * Pins down how CByteBuffer manages a block of bytes: a count says how many are valid, a capacity
 * how many the storage holds, and the tests check both along with the contents. Storage may be
 * absent, in which case the data pointer is null and the capacity 0. Most cases build a buffer
 * with Bytes, run one operation, compare its return code, and read the result back through Valid;
 * TailIsZero then looks at the storage past the count. Later tests cover hex and base64 conversion
 * together with PString, ordering and concatenation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "cbytebuffer.h"
#include "pstring.h"

namespace
{
// The vector ends with the call, so the buffer has to hold a copy. Its capacity equals its count,
// which leaves no spare room for a later append.
CByteBuffer Bytes(std::vector<unsigned char> bytes)
{
    return CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Copies only the counted bytes; a buffer without storage gives an empty vector.
std::vector<unsigned char> Valid(const CByteBuffer& b)
{
    return std::vector<unsigned char>(b.GetData(), b.GetData() + b.GetCount());
}

// Every byte behind the count is zero.
bool TailIsZero(const CByteBuffer& b)
{
    for (unsigned int i = b.GetCount(); i < b.GetCapacity(); ++i)
    {
        if (b.GetData()[i] != 0)
        {
            return false;
        }
    }
    return true;
}
} // namespace

TEST(ByteBufferConstruction, CapacitiesAndStorage)
{
    // A default buffer has one block of 256 bytes but no valid byte yet.
    EXPECT_EQ(256u, CByteBuffer().GetCapacity());
    EXPECT_EQ(0u, CByteBuffer().GetCount());
    EXPECT_TRUE(TailIsZero(CByteBuffer()));

    CByteBuffer none(0);
    EXPECT_EQ(nullptr, none.GetData());
    EXPECT_EQ(0u, none.GetCapacity());

    CByteBuffer sized(40u);
    EXPECT_EQ(40u, sized.GetCapacity());
    EXPECT_EQ(0u, sized.GetCount());

    // The unsigned char overload stores the value as content. Taken as a capacity, 0x41 would give
    // 65 bytes and a count of 0.
    CByteBuffer one(static_cast<unsigned char>(0x41));
    EXPECT_EQ(1u, one.GetCapacity());
    EXPECT_EQ(std::vector<unsigned char>{0x41}, Valid(one));

    // A char is a byte, a wider integer a capacity.
    EXPECT_EQ(1u, CByteBuffer('A').GetCount());
    EXPECT_EQ(0u, CByteBuffer(static_cast<size_t>(64)).GetCount());
    EXPECT_EQ(64u, CByteBuffer(static_cast<size_t>(64)).GetCapacity());
    // A negative size ends as capacity 0 instead of wrapping to a huge unsigned number.
    EXPECT_EQ(0u, CByteBuffer(-5).GetCapacity());

    const unsigned char data[] = {1, 2, 3};
    CByteBuffer copy(data, 3);
    EXPECT_EQ(3u, copy.GetCapacity());
    EXPECT_EQ(nullptr, CByteBuffer(data, 0).GetData());
}

TEST(ByteBufferConstruction, CopiesAreDeepAndKeepCapacity)
{
    CByteBuffer a;
    a.Add(reinterpret_cast<const unsigned char*>("abc"), 3);
    // The copy takes over the full capacity of 256, not just the 3 bytes in use, and writing to it
    // must leave the source alone.
    CByteBuffer b(a);
    b[0] = 'x';
    EXPECT_EQ('a', a[0]);
    EXPECT_EQ(256u, b.GetCapacity());
    EXPECT_EQ(3u, b.GetCount());

    CByteBuffer c;
    c = a;
    // Self-assignment must not release the storage before it is copied.
    c = c;
    EXPECT_EQ(a, c);

    CByteBuffer moved(std::move(c));
    EXPECT_EQ(a, moved);
    // The source of a move is left without storage, so the block has one owner.
    EXPECT_EQ(nullptr, c.GetData());
    EXPECT_EQ(0u, CByteBuffer(CByteBuffer(0)).GetCapacity());
}

TEST(ByteBufferStorage, CreateDestroyClearGrow)
{
    CByteBuffer b(0);
    // Create tells three outcomes apart: -1 for a size of zero, 1 for new storage, 0 when called
    // again on a buffer that already has it.
    EXPECT_EQ(-1, b.Create(0u));
    EXPECT_EQ(1, b.Create(10u));
    EXPECT_EQ(0, b.Create(10u));
    EXPECT_EQ(10u, b.GetCapacity());

    b.Add(reinterpret_cast<const unsigned char*>("hello"), 5);
    // Grow takes an increment, not a target: 10 + 6 = 16. The 5 valid bytes stay and the added
    // room is zeroed.
    EXPECT_EQ(1, b.Grow(6));
    EXPECT_EQ(16u, b.GetCapacity());
    EXPECT_EQ(5u, b.GetCount());
    EXPECT_TRUE(TailIsZero(b));

    // Clear drops the contents but keeps the storage for reuse; Destroy below gives up the storage
    // too.
    EXPECT_EQ(1, b.Clear());
    EXPECT_EQ(0u, b.GetCount());
    EXPECT_EQ(16u, b.GetCapacity());
    EXPECT_EQ(0, b.GetData()[0]);

    EXPECT_EQ(1, b.Destroy());
    EXPECT_EQ(nullptr, b.GetData());
    EXPECT_EQ(0u, b.GetCapacity());
}

TEST(ByteBufferStorage, SetCountGrowsByExcessPlusBlock)
{
    CByteBuffer b(10u);
    b.Add(reinterpret_cast<const unsigned char*>("abcdef"), 6);
    EXPECT_EQ(1, b.SetCount(2));
    EXPECT_EQ(2u, b.GetCount());
    EXPECT_EQ('c', b.GetData()[2]); // lowering the count keeps the bytes
    // The count exceeds the capacity of 10 by 10, so the storage grows by 10 + 256, from 10 to
    // 276.
    EXPECT_EQ(1, b.SetCount(20));
    EXPECT_EQ(20u + 256u, b.GetCapacity());
    EXPECT_EQ(20u, b.GetCount());
}

TEST(ByteBufferStorage, AssignAdoptsMallocBlock)
{
    // The test never frees this block: Assign makes the buffer its owner and keeps the same
    // pointer, without copying.
    auto* block = static_cast<unsigned char*>(malloc(4));
    memcpy(block, "wxyz", 4);
    CByteBuffer b;
    EXPECT_EQ(1, b.Assign(block, 4));
    EXPECT_EQ(4u, b.GetCapacity());
    EXPECT_EQ(4u, b.GetCount());
    EXPECT_EQ(block, b.GetData());
    // A refused null leaves the block adopted before in place.
    EXPECT_EQ(-1, b.Assign(nullptr, 3));
    EXPECT_EQ(block, b.GetData());
}

TEST(ByteBufferAdd, GrowthInBlocks)
{
    // When an append does not fit existing storage, the capacity grows by the appended size
    // rounded down to a multiple of 256, plus 256. For 250 + 300 that is 256 + 256 + 256 = 768.
    struct Case
    {
        unsigned int initialCapacity;
        unsigned int before;
        unsigned int added;
        unsigned int capacity;
    } cases[] = {
        {256, 250, 10, 512},  // +256
        {256, 250, 300, 768}, // +256 (300 rounded down) +256
        {256, 0, 256, 256},   // fits exactly
        {256, 1, 256, 768},   // 256 rounded down is 256, +256
        {0, 0, 5, 5},         // first storage is exactly the append
    };
    for (const auto& c : cases)
    {
        CByteBuffer b(c.initialCapacity);
        std::vector<unsigned char> first(c.before, 0x11), second(c.added, 0x22);
        // Add refuses a length of zero, so cases that start empty skip the first append.
        if (c.before != 0)
        {
            b.Add(first.data(), c.before);
        }
        EXPECT_EQ(1, b.Add(second.data(), c.added));
        EXPECT_EQ(c.capacity, b.GetCapacity()) << c.before << "+" << c.added;
        EXPECT_EQ(c.before + c.added, b.GetCount());
        EXPECT_TRUE(TailIsZero(b));
        EXPECT_EQ(0x22, b.GetData()[b.GetCount() - 1]);
    }
}

TEST(ByteBufferAdd, RefusesNothingToAdd)
{
    CByteBuffer b = Bytes({1, 2});
    const unsigned char x = 9;
    EXPECT_EQ(-1, b.Add(nullptr, 3));
    EXPECT_EQ(-1, b.Add(&x, 0));
    // A source with storage but no valid bytes counts as nothing to add.
    EXPECT_EQ(-1, b.Add(CByteBuffer()));
    EXPECT_EQ((std::vector<unsigned char>{1, 2}), Valid(b));
}

TEST(ByteBufferAdd, AppendsItselfAcrossReallocation)
{
    CByteBuffer b = Bytes({1, 2, 3});
    // The buffer is full at 3 bytes, so it needs new storage while the source still lies in the
    // old one. The old bytes must stay readable until they are copied.
    EXPECT_EQ(1, b.Add(b));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 1, 2, 3}), Valid(b));
    // A raw pointer into the buffer's own storage must work as well, here to its second byte.
    EXPECT_EQ(1, b.Add(b.GetData() + 1, 2));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 1, 2, 3, 2, 3}), Valid(b));
}

TEST(ByteBufferContents, EraseGetSet)
{
    CByteBuffer b = Bytes({1, 2, 3, 4, 5});
    EXPECT_EQ(0, b.Erase(5));
    EXPECT_EQ(5u, b.GetCount());
    // Erase zeroes from the index to the end and leaves the count at index + 1. Erase(2) on five
    // bytes thus gives a count of 3 with a zero last, not 2.
    EXPECT_EQ(1, b.Erase(2));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 0}), Valid(b));
    EXPECT_EQ(0, b.GetData()[3]);
    EXPECT_EQ(0, b.GetData()[4]);

    unsigned char byte = 0;
    EXPECT_EQ(1, b.Get(1, byte));
    EXPECT_EQ(2, byte);
    // Get and Set check against the count, so index 3 is refused although the storage has 5 bytes.
    EXPECT_EQ(0, b.Get(3, byte));
    EXPECT_EQ(1, b.Set(0, 7));
    EXPECT_EQ(0, b.Set(3, 7));
    EXPECT_EQ(7, b[0]);

    CByteBuffer none(0);
    EXPECT_EQ(0, none.Erase(0));
    EXPECT_EQ(0, none.Get(0, byte));
}

TEST(ByteBufferContents, Trims)
{
    CByteBuffer right = Bytes({0x41, 0x42, 0, 0});
    EXPECT_EQ(1, right.TrimRight(0));
    EXPECT_EQ((std::vector<unsigned char>{0x41, 0x42}), Valid(right));

    // Only the leading run goes; the 7 behind the 1 stays. The rest moves to the front, and the
    // places it leaves are zeroed.
    CByteBuffer left = Bytes({7, 7, 1, 7});
    EXPECT_EQ(1, left.TrimLeft(7));
    EXPECT_EQ((std::vector<unsigned char>{1, 7}), Valid(left));
    EXPECT_TRUE(TailIsZero(left));

    // Trimming everything away empties the buffer but keeps its storage.
    CByteBuffer only = Bytes({7});
    EXPECT_EQ(1, only.TrimLeft(7));
    EXPECT_EQ(0u, only.GetCount());
    EXPECT_EQ(1u, only.GetCapacity());

    CByteBuffer none(0);
    EXPECT_EQ(1, none.TrimRight(0));
    EXPECT_EQ(1, none.TrimLeft(0));
}

TEST(ByteBufferConversion, ToHex)
{
    PString hex("kept");
    // An empty buffer is refused and the target string stays as it was.
    EXPECT_EQ(-1, CByteBuffer().ToHex(hex));
    EXPECT_EQ(PString("kept"), hex);

    // The result replaces the old text rather than being appended to it.
    EXPECT_EQ(1, Bytes({0x00, 0xAB, 0x0F}).ToHex(hex));
    EXPECT_EQ(PString("00AB0F"), hex);
    EXPECT_EQ(6u, hex.size());
    EXPECT_EQ(256u, hex.GetBuffer().GetCapacity());

    // 128 bytes give 257 characters with the terminator: one more block.
    std::vector<unsigned char> many(128, 0xFF);
    EXPECT_EQ(1, Bytes(many).ToHex(hex));
    EXPECT_EQ(256u, hex.size());
    EXPECT_EQ(512u, hex.GetBuffer().GetCapacity());
}

TEST(ByteBufferConversion, ToByte)
{
    // ToByte replaces the contents on success. An empty text returns 0 yet still empties the
    // buffer, unlike an odd length. In "1G" the digit before the bad character counts alone,
    // giving 0x01 and not 0x10.
    struct Case
    {
        const char* text;
        int rc;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"0aFF", 1, {0x0A, 0xFF}},
        {"", 0, {}},
        {"abc", 0, {9, 9}}, // odd length: unchanged
        {"1G", 1, {0x01}},
    };
    for (const auto& c : cases)
    {
        CByteBuffer b = Bytes({9, 9});
        EXPECT_EQ(c.rc, b.ToByte(PString(c.text))) << c.text;
        EXPECT_EQ(c.bytes, Valid(b)) << c.text;
    }

    // The decoder makes its own storage when the buffer has none: ten digits give five bytes.
    CByteBuffer tiny(0);
    EXPECT_EQ(1, tiny.ToByte(PString("0102030405")));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4, 5}), Valid(tiny));

    // Its own bytes up to the first zero as hex.
    CByteBuffer self = Bytes({'4', '1', '4', '2', 0, '4'});
    // Source and target are the same buffer here. Decoding stops at the zero, so the '4' behind it
    // is ignored, and the old digits must not remain in the tail.
    EXPECT_EQ(1, self.ToByte());
    EXPECT_EQ((std::vector<unsigned char>{0x41, 0x42}), Valid(self));
    EXPECT_TRUE(TailIsZero(self));

    CByteBuffer other;
    EXPECT_EQ(1, other.ToByte(Bytes({'F', 'f'})));
    EXPECT_EQ(std::vector<unsigned char>{0xFF}, Valid(other));
}

TEST(ByteBufferConversion, DecodeBase64Appends)
{
    CByteBuffer b = Bytes({'>'});
    // The text decodes to "foob", which goes behind the '>' already there; ToByte would have
    // replaced it.
    EXPECT_EQ(1, b.DecodeBase64(PString("Zm9vYg==")));
    EXPECT_EQ((std::vector<unsigned char>{'>', 'f', 'o', 'o', 'b'}), Valid(b));

    // Text that decodes to no bytes gives -1, while the malformed text below gives 0. Neither
    // changes the buffer.
    for (const char* nothing : {"", "===="})
    {
        CByteBuffer kept = Bytes({1});
        EXPECT_EQ(-1, kept.DecodeBase64(PString(nothing))) << nothing;
        EXPECT_EQ(std::vector<unsigned char>{1}, Valid(kept));
    }
    CByteBuffer bad = Bytes({1});
    EXPECT_EQ(0, bad.DecodeBase64(PString("Zm9v\nYg==")));
    EXPECT_EQ(std::vector<unsigned char>{1}, Valid(bad));
}

// Keys pass through the decoders. The block a decoder frees is the next one
// the allocator hands out of the same size (on this thread); none of the
// key may be left in it.
TEST(ByteBufferConversion, DecodedTemporariesAreWipedBeforeTheyAreFreed)
{
    std::vector<unsigned char> key(48);
    for (size_t i = 0; i < key.size(); ++i)
    {
        // 37 is odd, so the 48 values all differ and a match of 16 bytes cannot be chance. The
        // first two are 0xA5 and 0xA5 ^ 0x25 = 0x80.
        key[i] = static_cast<unsigned char>(0xA5 ^ (i * 37));
    }
    const CByteBuffer bytes(key.data(), static_cast<unsigned int>(key.size()));
    PString hex;
    ASSERT_EQ(1, bytes.ToHex(hex));
    PString base64;
    base64.Append(static_cast<unsigned int>(key.size()), reinterpret_cast<const char*>(key.data()));
    ASSERT_EQ(1, base64.EncodeBase64());
    struct stCase
    {
        const char* m_what;
        unsigned int m_ui4Block;
        int (*m_decode)(CByteBuffer&, const PString&);
        const PString& m_text;
    };
    // The block size must match the decoder's temporary, or malloc would hand out some other
    // block. For 48 key bytes, hex has 96 digits and asks for 96 / 2 + 1 = 49 bytes; base64 asks
    // for its text length, 64.
    const stCase cases[] = {
        {"hex", hex.size() / 2 + 1, [](CByteBuffer& b, const PString& t) { return b.ToByte(t); }, hex},
        {"base64", base64.size(), [](CByteBuffer& b, const PString& t) { return b.DecodeBase64(t); }, base64},
    };
    for (const stCase& c : cases)
    {
        CByteBuffer decoded(0);
        ASSERT_EQ(1, c.m_decode(decoded, c.m_text)) << c.m_what;
        // Nothing of the test's own may be freed in between.
        auto* next = static_cast<unsigned char*>(malloc(c.m_ui4Block));
        ASSERT_NE(nullptr, next);
        bool found = false;
        // Searches at every offset for key bytes 16 to 31. The start of the key would be a poor
        // mark, as an allocator may overwrite the first bytes of a freed block with its own data.
        for (size_t at = 0; at + 16 <= c.m_ui4Block && !found; ++at)
        {
            found = memcmp(next + at, key.data() + 16, 16) == 0;
        }
        free(next);
        EXPECT_FALSE(found) << c.m_what;
        // The wipe must spare the result itself.
        EXPECT_EQ(key, Valid(decoded)) << c.m_what;
    }
}

TEST(ByteBufferOrder, BytewiseUnsignedPrefixFirst)
{
    // The first differing byte decides before length does, so {1, 0xFF} sorts before {2}. The pair
    // 0x7F and 0x80 fails if bytes are compared as signed, where 0x80 is -128.
    struct Case
    {
        std::vector<unsigned char> a, b;
    } lessCases[] = {
        {{1, 2}, {1, 2, 0}},
        {{1, 0xFF}, {2}},
        {{0x7F}, {0x80}},
        {{}, {0}},
    };
    for (const auto& c : lessCases)
    {
        const CByteBuffer a = Bytes(c.a), b = Bytes(c.b);
        EXPECT_TRUE(a < b);
        EXPECT_FALSE(b < a);
        EXPECT_TRUE(b > a);
        EXPECT_FALSE(a > b);
        EXPECT_FALSE(a == b);
    }
    const CByteBuffer x = Bytes({3, 4});
    // std::map needs a strict order, in which nothing is less than itself.
    EXPECT_FALSE(x < x);
    EXPECT_FALSE(x > x);
    EXPECT_TRUE(x == x);
    // Capacity does not matter, only the valid bytes.
    CByteBuffer y(100u);
    y.Add(x);
    EXPECT_TRUE(x == y);

    std::map<CByteBuffer, int> keyed;
    keyed[Bytes({2})] = 2;
    keyed[Bytes({1, 9})] = 1;
    // The key inserted last, {1, 9}, must come first.
    EXPECT_EQ(1, keyed.begin()->second);
}

TEST(ByteBufferJoin, PlusConcatenates)
{
    const CByteBuffer sum = Bytes({1}) + Bytes({2, 3});
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), Valid(sum));
    // The sum gets exactly the room it needs, 1 + 2 bytes, with no spare block.
    EXPECT_EQ(3u, sum.GetCapacity());
    // Two empty operands give no storage at all, although the left one has 256 bytes of capacity.
    const CByteBuffer empty = CByteBuffer() + CByteBuffer(0);
    EXPECT_EQ(nullptr, empty.GetData());
    EXPECT_EQ(0u, empty.GetCount());
}
