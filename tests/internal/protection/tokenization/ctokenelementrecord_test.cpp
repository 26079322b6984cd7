/*
 * Exercises the binary form of token element and codebook records, along with the table sizes,
 * encryption and MAC derived from them. Most element tests start from one of two fixtures: a
 * filled record that is encoded and decoded again, or a hand-built field list that is altered
 * before being passed to the decoder. The decoder takes the layout version as an argument, and its
 * result separates success (1), an empty list (0) and a mismatch (-43). The codebook tests at the
 * end are independent of these fixtures.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ctokencodebook.h"
#include "ctokenelementrecord.h"
#include "pcryptoctx.h"
#include "pdigest.h"
#include "pmsgproc.h"
#include "tokentestfiles.h"

namespace
{
// Fills the settings with mostly distinct, non-default values, so that a field lost or swapped in
// a round trip shows up in the comparison.
CTokenElementRecord Sample()
{
    CTokenElementRecord record;
    record.SetLabel(PString("TE_CARD"));
    record.SetDescription(PString("cards"));
    record.SetCreatedTime(1700000000);
    record.SetModifiedTime(1700000100);
    // This is a copy, so the changes below reach the record only through SetProperties at the end.
    // The format record is likewise built separately and then stored in the copy.
    CTokenProperties p = record.GetProperties();
    p.SetLengthPreserving(1);
    p.SetAllowSeparators(1);
    p.SetTokenizer(SLT_2_6);
    p.SetTokenType(P_TOKEN_CREDITCARD);
    p.SetCharsFromLeft(2);
    p.SetCharsFromRight(3);
    p.SetMinInputLength(6);
    p.SetMaxInputLength(4096);
    p.SetIV(1);
    p.SetTokenRounds(3);
    p.SetTokenValueIdentification(5);
    p.SetTokenValueIdentificationPos(4);
    p.SetOptionString(PString("C:y:y"));
    p.SetIVName(PString("TE_IV"));
    p.SetIntegerSize(4);
    CTokenFormatRecord format;
    format.SetFormatLabel(PString("NUMERIC"));
    unsigned char set[256];
    for (int i = 0; i < 256; ++i)
    {
        // XOR with a constant gives each index its own byte value (0 becomes 0x5A, 1 becomes
        // 0x5B), so a shifted or truncated set cannot compare equal.
        set[i] = static_cast<unsigned char>(i ^ 0x5A);
    }
    format.SetInputSet(set);
    format.SetOutputSet(set);
    format.SetBaseFrom(10);
    format.SetTokenType(P_TOKEN_NUMERIC);
    p.SetTokenFormat(format);
    record.SetProperties(p);
    return record;
}

// Callers use the result within the same full expression, which keeps a temporary vector passed in
// here alive until the decode or encrypt call returns.
CByteBuffer Buffer(const std::vector<unsigned char>& bytes)
{
    return CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Builds a field list from (type, bytes) pairs in order.
std::vector<unsigned char>
FieldList(const std::vector<std::pair<uint8_t, std::vector<unsigned char>>>& fields)
{
    // Each field is a type byte, a 32-bit length and then the bytes. The text "TE" therefore takes
    // 1 + 4 + 2 = 7 bytes.
    std::vector<unsigned char> body;
    for (const auto& f : fields)
    {
        body.push_back(f.first);
        tokentest::PutU32(body, static_cast<uint32_t>(f.second.size()));
        body.insert(body.end(), f.second.begin(), f.second.end());
    }
    std::vector<unsigned char> out;
    // The header is three 32-bit values, 12 bytes in all, the last being the size of the body. It
    // can be written only after the body is complete.
    tokentest::PutU32(out, 16);
    tokentest::PutU32(out, 0);
    tokentest::PutU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<unsigned char> Int(int32_t v)
{
    std::vector<unsigned char> out;
    tokentest::PutU32(out, static_cast<uint32_t>(v));
    return out;
}

// The fields of a version-2 list, with a hook to change one of them.
std::vector<std::pair<uint8_t, std::vector<unsigned char>>> Version2Fields()
{
    // Position gives a field its meaning, since only a type tag is stored: 1 for integers, 6 for
    // text, 7 for raw bytes. Tests change entries by index, for example 10 for length preserving
    // and 16 for the input set, so inserting or moving an entry here means updating those indexes.
    std::vector<std::pair<uint8_t, std::vector<unsigned char>>> f;
    // strlen leaves out the terminator, so text travels without a trailing zero byte.
    auto text = [](const char* t) { return std::vector<unsigned char>(t, t + strlen(t)); };
    f.push_back({6, text("TE")});
    f.push_back({6, text("d")});
    f.push_back({1, Int(SLT_1_3)});
    f.push_back({1, Int(3)});
    f.push_back({1, Int(1)});
    f.push_back({1, Int(P_TOKEN_NUMERIC)});
    f.push_back({1, Int(1)});
    f.push_back({1, Int(1)});
    f.push_back({1, Int(3)});
    f.push_back({1, Int(100)});
    f.push_back({7, {1}});
    f.push_back({7, {1}});
    f.push_back({6, text("opt")});
    f.push_back({1, Int(0)});
    f.push_back({6, {}});
    f.push_back({6, text("NUMERIC")});
    f.push_back({7, std::vector<unsigned char>(10, 0x41)});
    f.push_back({7, std::vector<unsigned char>(256, 0x42)});
    f.push_back({1, Int(10)});
    f.push_back({1, Int(1)});
    f.push_back({1, Int(1000)});
    f.push_back({1, Int(2000)});
    f.push_back({1, Int(0)});
    f.push_back({1, Int(0)});
    return f;
}

TEST(TokenElementRecord, EncodeDecodeRoundTrip)
{
    const CTokenElementRecord original = Sample();
    const std::vector<unsigned char> bytes = tokentest::Encoded(original);
    // The header alone takes 12 bytes, so anything longer proves that fields were written.
    ASSERT_GT(bytes.size(), 12u);
    CTokenElementRecord decoded;
    ASSERT_EQ(decoded.Decode(Buffer(bytes), 3), 1);
    EXPECT_STREQ(decoded.GetLabel().c_str(), "TE_CARD");
    EXPECT_STREQ(decoded.GetDescription().c_str(), "cards");
    EXPECT_EQ(decoded.GetCreatedTime(), 1700000000);
    EXPECT_EQ(decoded.GetModifiedTime(), 1700000100);
    const CTokenProperties& a = original.Properties();
    const CTokenProperties& b = decoded.Properties();
    // Sample sets the label on the record only, yet the decoded properties must report it too.
    EXPECT_STREQ(b.GetLabel().c_str(), "TE_CARD");
    EXPECT_EQ(b.GetTokenizer(), a.GetTokenizer());
    EXPECT_EQ(b.GetTokenType(), a.GetTokenType());
    EXPECT_EQ(b.GetCharsFromLeft(), 2);
    EXPECT_EQ(b.GetCharsFromRight(), 3);
    EXPECT_EQ(b.GetMinInputLength(), 6u);
    EXPECT_EQ(b.GetMaxInputLength(), 4096u);
    EXPECT_EQ(b.GetLengthPreserving(), 1);
    EXPECT_EQ(b.GetAllowSeparators(), 1);
    EXPECT_EQ(b.GetIV(), 1);
    EXPECT_EQ(b.GetTokenRounds(), 3u);
    EXPECT_EQ(b.GetTokenValueIdentification(), 5);
    EXPECT_EQ(b.GetTokenValueIdentificationPos(), 4);
    EXPECT_STREQ(b.GetOptionString().c_str(), "C:y:y");
    EXPECT_STREQ(b.GetIVName().c_str(), "TE_IV");
    EXPECT_EQ(b.GetIntegerSize(), 4);
    EXPECT_STREQ(b.TokenFormat().GetFormatLabel().c_str(), "NUMERIC");
    EXPECT_EQ(0, memcmp(b.TokenFormat().InputSet(), a.TokenFormat().InputSet(), 256));
    EXPECT_EQ(0, memcmp(b.TokenFormat().OutputSet(), a.TokenFormat().OutputSet(), 256));
    EXPECT_EQ(b.TokenFormat().GetBaseFrom(), 10u);
    // Sample gives the format the numeric type, but it comes back as none: the format's own token
    // type does not survive the round trip, unlike the one in the properties.
    EXPECT_EQ(b.TokenFormat().GetTokenType(), P_TOKEN_TYPE_NONE);
}

TEST(TokenElementRecord, VersionTwoListAndShortFields)
{
    CTokenElementRecord record;
    ASSERT_EQ(record.Decode(Buffer(FieldList(Version2Fields())), 2), 1);
    const CTokenProperties& p = record.Properties();
    EXPECT_EQ(p.GetIV(), 0);
    EXPECT_EQ(p.GetTokenRounds(), 0u);
    EXPECT_EQ(p.GetMaxInputLength(), 100u);
    EXPECT_EQ(record.GetCreatedTime(), 1000);
    unsigned char set[256];
    p.TokenFormat().GetInputSet(set);
    // The fixture sends only ten bytes for the input set. Index 9 is the last one copied, and from
    // index 10 on the set must read as zero.
    EXPECT_EQ(set[9], 0x41);
    EXPECT_EQ(set[10], 0);
    EXPECT_EQ(set[255], 0);

    auto fields = Version2Fields();
    fields[10].second = {1, 1}; // length preserving of 2 bytes reads as 0
    ASSERT_EQ(record.Decode(Buffer(FieldList(fields)), 2), 1);
    EXPECT_EQ(record.Properties().GetLengthPreserving(), 0);
}

TEST(TokenElementRecord, ListsThatDoNotMatchTheLayoutAreRefused)
{
    CTokenElementRecord record;
    // The fixture's first field is a different label, "TE". Finding "keep" afterwards shows that a
    // refused list leaves the label alone, even when the bad field comes well after it.
    record.SetLabel(PString("keep"));
    struct stCase
    {
        const char* m_pszName;
        int m_i4Field;
        std::vector<unsigned char> m_value;
        uint8_t m_ui1Type;
    };
    // The set of 257 bytes is one more than its 256 entries. The last two cases keep a plausible
    // value but send it under a type that does not belong at that position.
    const stCase cases[] = {
        {"text too long", 0, std::vector<unsigned char>(2050, 'a'), 6},
        {"set too long", 16, std::vector<unsigned char>(257, 1), 7},
        {"text where an integer belongs", 2, {'x'}, 6},
        {"integer where bytes belong", 10, Int(1), 1},
    };
    for (const stCase& c : cases)
    {
        auto fields = Version2Fields();
        // Type and value are replaced together and FieldList recomputes the lengths, so the list
        // stays well formed and only the changed field can cause the refusal.
        fields[size_t(c.m_i4Field)] = {c.m_ui1Type, c.m_value};
        EXPECT_EQ(record.Decode(Buffer(FieldList(fields)), 2), -43) << c.m_pszName;
        EXPECT_STREQ(record.GetLabel().c_str(), "keep") << c.m_pszName;
    }
    auto fields = Version2Fields();
    // Drops the last four of the 24 fields, starting with the creation time.
    fields.resize(20);
    EXPECT_EQ(record.Decode(Buffer(FieldList(fields)), 2), -43);
    // The same list read as version 3 misses fields.
    EXPECT_EQ(record.Decode(Buffer(FieldList(Version2Fields())), 3), -43);
    // No bytes at all, or a header with an empty body, gives 0 rather than -43, and the record is
    // still left unchanged.
    EXPECT_EQ(record.Decode(CByteBuffer(), 3), 0);
    EXPECT_EQ(record.Decode(Buffer(FieldList({})), 3), 0);
    EXPECT_STREQ(record.GetLabel().c_str(), "keep");
}

TEST(TokenElementRecord, DateTimeCodebookCountFollowsDateInClear)
{
    // Each row is date in clear, tokenize time, expected number of codebooks. With date in clear
    // 0, turning on time raises the count from 1 to 2; the value 3 yields no codebooks.
    const int cases[][3] = {{1, 1, 3}, {2, 0, 6}, {0, 0, 1}, {0, 1, 2}, {3, 0, 0}};
    for (const auto& c : cases)
    {
        CTokenElementRecord record = Sample();
        CTokenProperties p = record.GetProperties();
        p.SetTokenizer(SLT_DATETIME);
        p.SetTokenType(P_TOKEN_DATETIME);
        p.SetDateInClear(c[0]);
        p.SetTokenizeTime(c[1]);
        record.SetProperties(p);
        CTokenElementRecord decoded;
        // The count is read from the decoded record, so both settings must survive encoding for it
        // to come out right.
        ASSERT_EQ(decoded.Decode(Buffer(tokentest::Encoded(record)), 3), 1);
        EXPECT_EQ(decoded.Properties().GetNumCodeBooks(), unsigned(c[2])) << c[0] << "/" << c[1];
    }
}

TEST(TokenElementRecord, LookupTableSizes)
{
    struct stCase
    {
        eP_TOKEN_TYPE m_eType;
        eP_TOKENIZER_TYPE m_eTokenizer;
        unsigned char m_ui1Short;
        int m_i4DateInClear, m_i4TokenizeTime;
        int m_i4Result, m_i4Size;
    };
    // A refused combination returns -1 and normally leaves the size at its starting -5, but the
    // row without a token type expects it to be set to 0. The integer type with SLT_1_3 is refused
    // when the short flag is 1 and needs 16384 when it is 0.
    const stCase cases[] = {
        {P_TOKEN_NUMERIC, SLT_1_3, 0, 0, 0, 1, 4096},
        {P_TOKEN_CREDITCARD, SLT_2_6, 1, 0, 0, 1, 8007680},
        {P_TOKEN_ALPHABETIC, SLT_1_6, 0, 0, 0, -1, -5},
        {P_TOKEN_INTEGER, SLT_1_3, 1, 0, 0, -1, -5},
        {P_TOKEN_INTEGER, SLT_1_3, 0, 0, 0, 1, 16384},
        {P_TOKEN_PRINTABLE, SLT_1_3, 1, 0, 0, 1, 28017664},
        {P_TOKEN_UPPERALPHANUMERIC, SLT_2_3, 1, 0, 0, 1, 380928},
        {P_TOKEN_DECIMAL, P_TOKENIZER_NONE, 0, 0, 0, 1, 2391040},
        {P_TOKEN_DATETIME, SLT_DATETIME, 0, 2, 1, 1, 357376},
        {P_TOKEN_DATETIME, SLT_DATETIME, 0, 1, 0, 1, 3072},
        {P_TOKEN_DATETIME, SLT_DATETIME, 0, 3, 0, -1, -5},
        {P_TOKEN_TYPE_NONE, SLT_1_3, 0, 0, 0, -1, 0},
    };
    for (const stCase& c : cases)
    {
        CTokenElementRecord record;
        CTokenProperties p;
        p.SetTokenType(c.m_eType);
        // One column drives both length preserving and short tokens, so the table never tests them
        // apart.
        p.SetLengthPreserving(c.m_ui1Short);
        p.SetAllowShortToken(c.m_ui1Short);
        p.SetTokenizer(c.m_eTokenizer);
        p.SetDateInClear(c.m_i4DateInClear);
        p.SetTokenizeTime(c.m_i4TokenizeTime);
        record.SetProperties(p);
        // Starts at a value no valid size can have, which makes an untouched output
        // distinguishable from one set to 0.
        int size = -5;
        EXPECT_EQ(record.GetLookupTableMemorySize(size), c.m_i4Result) << c.m_eType << "/" << c.m_eTokenizer;
        EXPECT_EQ(size, c.m_i4Size) << c.m_eType << "/" << c.m_eTokenizer;
    }
}

TEST(TokenElementRecord, EncryptedElementCarriesItsLength)
{
    stP_KEY key{};
    CError error;
    unsigned char bytes[32] = {1, 2, 3};
    ASSERT_EQ(CTokenCodeBook::GetCryptoKey(CByteBuffer(bytes, 32), 1, key, error), 1);
    const std::vector<unsigned char> plain = tokentest::Encoded(Sample());
    CByteBuffer out;
    // Existing content shows that encryption appends to the buffer. The length then sits at offset
    // 2 and the ciphertext at offset 6.
    out.Add(reinterpret_cast<const unsigned char*>("ab"), 2);
    CTokenElementRecord record;
    ASSERT_EQ(record.EncryptTokenElement(Buffer(plain), out, key), 1);
    uint32_t length = 0;
    memcpy(&length, out.GetData() + 2, 4);
    // The ciphertext fills whole 16-byte blocks and is strictly longer than the plain text, so
    // padding is added even when the input already ends on a block boundary.
    EXPECT_EQ(length % 16, 0u);
    EXPECT_GT(length, plain.size());
    EXPECT_EQ(out.GetCount(), 2 + 4 + length);
    std::vector<unsigned char> back(length);
    // Passes in the room available and receives the plain size, which is why only that many bytes
    // are compared below.
    unsigned int backLength = length;
    ASSERT_EQ(P_Decrypt(&key, nullptr, 0, out.GetData() + 6, length, back.data(), &backLength, nullptr), 1);
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + backLength), plain);
}

TEST(TokenCodeBookRecord, MacOverIdentity)
{
    CTokenCodeBookRecord record;
    unsigned char zeros[8] = {};
    unsigned char digest[64];
    // Holds the buffer's capacity going in and the digest's real length coming out; the hex
    // conversion relies on the latter.
    unsigned int n = sizeof(digest);
    // A record with nothing set must give the digest of eight zero bytes as its MAC, in hex.
    ASSERT_EQ(P_Hash(43, zeros, 8, digest, &n, nullptr), 1);
    PString hex;
    CByteBuffer(digest, n).ToHex(hex);
    EXPECT_TRUE(record.CalculateMac() == hex);
    // Setting the path alone must change the MAC, while its length stays at 32 hex characters,
    // which is 16 bytes.
    record.SetPath(PString("books/1.sltf"));
    EXPECT_FALSE(record.CalculateMac() == hex);
    EXPECT_EQ(record.CalculateMac().length(), 32u);
}

TEST(TokenCodeBookRecord, EncodeRefusesPathsOutsideTheTree)
{
    // Covers an absolute path, a leading step up, a climb hidden behind a folder and an empty
    // path. In "a/../../x" the first step up cancels "a" and the second leaves the tree.
    for (const char* path : {"/etc/passwd", "../x", "a/../../x", ""})
    {
        CTokenCodeBookRecord record;
        record.SetPath(PString(path));
        CByteBuffer out;
        CError error;
        EXPECT_EQ(record.Encode(out, error), -1) << path;
        // A refusal must come before anything is written, so the caller's buffer stays empty.
        EXPECT_EQ(out.GetCount(), 0u) << path;
    }
}
} // namespace
