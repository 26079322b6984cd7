/*
 * Tests a reader that finds a named FPE record in a policy image and copies it into a caller's
 * struct, along with small byte helpers for reversing, XOR and alphabet tables. The fixture builds
 * an image with two records, and each test changes the builder or the built bytes before passing
 * them to the reader through Export. The reader is expected to return 1 for a copied record, 0 for
 * an old image, -8 for an unknown name, -43 for a damaged image and -1 for a null image. Where a
 * lookup gives 0, -8 or -43, the tests also want the output record zeroed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pfpeutil.h"
#include "zavpolicyimage.h"
#include "zavtestrandom.h"

namespace
{

// Looks at the raw bytes of the whole struct, so a stale value in an unused field or in padding
// also counts as non-zero.
bool allZero(const stP_FPE_PROP& p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&p);
    for (size_t i = 0; i < sizeof(p); ++i)
    {
        if (b[i] != 0)
        {
            return false;
        }
    }
    return true;
}

class FpePropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A second record under another name means the reader has to compare names to find the
        // right one.
        m_image.AddFpeProp("other");
        stP_FPE_PROP& p = m_image.AddFpeProp("CCN");
        p.m_ui4Id = 7;
        p.m_i4Algorithm = 11;
        p.m_ui4FromLeft = 6;
        p.m_ui4FromRight = 4;
        p.m_ui4MaxMessageLength = 4096;
        p.m_ui4MinInputLength = 2;
        p.m_ui4Word24 = 24;
        p.m_ui4ValueIdentification = 1;
        p.m_ui4ValueIdentificationPos = 3;
        p.m_ui4AllowShortInput = 1;
        p.m_ui4Word40 = 40;
        p.m_ui4Word44 = 44;
        strcpy(p.m_szMode, "FF1");
        strcpy(p.m_szPlaintextAlphabet, "NUMERIC");
        strcpy(p.m_szPlainEncoding, "UTF-8");
        strcpy(p.m_szCiphertextAlphabet, "NUMERIC");
        strcpy(p.m_szIvName, "iv");
        strcpy(p.m_szCipherEncoding, "UTF-8");
        strcpy(p.m_szSplNumHandlingType, "none");
        p.m_ui1AllowSeparators = 1;
        p.m_ui1Rounds = 10;
        p.m_ui1LengthPreserving = 1;
        strcpy(p.m_szTweakMode, "ext");
        strcpy(p.m_szKeyMode, "own");
    }

    // Returns the reader's own result code and leaves the record in m_prop and the message in
    // m_msg, both overwritten by the next call.
    int Export(const std::vector<unsigned char>& image, const char* name)
    {
        // The 0x5A fill makes a zero found later proof that the reader wrote it. Without it, a
        // record left untouched could pass for a cleared one.
        memset(&m_prop, 0x5A, sizeof(m_prop));
        memset(&m_msg, 0, sizeof(m_msg));
        return P_ExportFPEPropFromSHM(image.data(), image.size(), name, &m_prop, &m_msg);
    }

    CZavPolicyImage m_image;
    stP_FPE_PROP m_prop;
    stP_RETURNINFO m_msg;
};

} // namespace

TEST_F(FpePropTest, CopiesTheNamedRecord)
{
    const std::vector<unsigned char> image = m_image.Build();
    ASSERT_EQ(1, Export(image, "CCN"));
    EXPECT_EQ(7u, m_prop.m_ui4Id);
    EXPECT_EQ(11, m_prop.m_i4Algorithm);
    EXPECT_EQ(6u, m_prop.m_ui4FromLeft);
    EXPECT_EQ(4u, m_prop.m_ui4FromRight);
    EXPECT_EQ(4096u, m_prop.m_ui4MaxMessageLength);
    EXPECT_EQ(2u, m_prop.m_ui4MinInputLength);
    EXPECT_EQ(24u, m_prop.m_ui4Word24);
    EXPECT_EQ(3u, m_prop.m_ui4ValueIdentificationPos);
    EXPECT_EQ(44u, m_prop.m_ui4Word44);
    // The source record holds 40 here and the output held 0x5A bytes, so 0 shows that the reader
    // clears this field instead of copying or skipping it.
    EXPECT_EQ(0u, m_prop.m_ui4Word40) << "not copied";
    EXPECT_STREQ("", m_prop.m_szIvName) << "not copied";
    EXPECT_STREQ("CCN", m_prop.m_szName);
    EXPECT_STREQ("FF1", m_prop.m_szMode);
    EXPECT_STREQ("NUMERIC", m_prop.m_szCiphertextAlphabet);
    EXPECT_STREQ("none", m_prop.m_szSplNumHandlingType);
    EXPECT_EQ(10, m_prop.m_ui1Rounds);
    EXPECT_EQ(1, m_prop.m_ui1LengthPreserving);
    EXPECT_STREQ("ext", m_prop.m_szTweakMode);
    EXPECT_STREQ("own", m_prop.m_szKeyMode);
    EXPECT_EQ(0, m_prop.m_abUnused363[0]);

    // Names compare exactly.
    EXPECT_EQ(-8, Export(image, "ccn"));
    EXPECT_STREQ("No such fpe element", m_msg.m_szMessage);
    EXPECT_TRUE(allZero(m_prop));
    // The longer name catches a comparison that stops at the end of the stored "CCN".
    EXPECT_EQ(-8, Export(image, "CCNX"));
}

TEST_F(FpePropTest, OldImageGivesZeroRecord)
{
    // Version 1 is not an error: the result is 0 with a zeroed record and no message, even though
    // the image does contain "CCN".
    m_image.Header().m_ui4Version = 1;
    ASSERT_EQ(0, Export(m_image.Build(), "CCN"));
    EXPECT_TRUE(allZero(m_prop));
    EXPECT_STREQ("", m_msg.m_szMessage);
}

TEST_F(FpePropTest, BadImagesAreRefused)
{
    std::vector<unsigned char> image = m_image.Build();
    // Counts and offsets that point past the image, and a cut image.
    const struct
    {
        // Zero in offset or size means that the valid image's own value is kept. The image holds
        // two records, so a count of 3 is one too many. A count of 0x80000000 times an even record
        // size is 0 in 32-bit arithmetic, which would slip past a bounds check done in that width.
        const char* what;
        uint32_t count;
        uint32_t offset;
        size_t size;
    } cases[] = {
        {"count too large", 3, 0, 0},
        {"count wraps", 0x80000000u, 0, 0},
        {"offset past end", 2, static_cast<uint32_t>(image.size()), 0},
        {"image cut in a record", 2, 0, image.size() - 1},
        {"image shorter than its header", 2, 0, 100},
    };
    stP_POLICY_HEADER header;
    memcpy(&header, image.data(), sizeof(header));
    for (const auto& c : cases)
    {
        // Each case starts from the untouched header, so damage from one case does not carry over
        // to the next.
        stP_POLICY_HEADER h = header;
        h.m_ui4FpePropCount = c.count;
        if (c.offset != 0)
        {
            h.m_ui4FpePropOffset = c.offset;
        }
        std::vector<unsigned char> bad = image;
        memcpy(bad.data(), &h, sizeof(h));
        if (c.size != 0)
        {
            bad.resize(c.size);
        }
        EXPECT_EQ(-43, Export(bad, "CCN")) << c.what;
        EXPECT_TRUE(allZero(m_prop)) << c.what;
    }
    EXPECT_EQ(-1, P_ExportFPEPropFromSHM(nullptr, image.size(), "CCN", &m_prop, &m_msg));
}

// A reader that assumed a whole segment read past any smaller buffer; every
// caller has to say how large its image is.
namespace
{
// Chosen only if the reader can be called with these argument types; otherwise the decltype fails
// and overload resolution drops this template without a compile error. The call is never
// evaluated, and the comma makes the return type bool.
template <typename... Args>
constexpr auto exportsWith(int) -> decltype(P_ExportFPEPropFromSHM(std::declval<Args>()...), true)
{
    return true;
}
// The fallback. An ellipsis ranks below the int parameter for the argument 0, so this overload
// wins only when the other one is dropped.
template <typename... Args> constexpr bool exportsWith(...)
{
    return false;
}
} // namespace

TEST(FpePropReader, TakesOnlyAnImageWithItsSize)
{
    // The extra parentheses keep the commas between template arguments from splitting the macro's
    // argument.
    EXPECT_FALSE((exportsWith<const void*, const char*, stP_FPE_PROP*, stP_RETURNINFO*>(0)));
    EXPECT_TRUE((exportsWith<const void*, size_t, const char*, stP_FPE_PROP*, stP_RETURNINFO*>(0)));
}

TEST_F(FpePropTest, UnterminatedTextsStayInsideTheirFields)
{
    stP_FPE_PROP& p = m_image.AddFpeProp("long");
    // The fields are filled to the last byte with no terminator. The copy has to give up its last
    // character for one, so the expected texts are one shorter than their fields.
    memset(p.m_szMode, 'M', sizeof(p.m_szMode));
    memset(p.m_szPlaintextAlphabet, 'A', sizeof(p.m_szPlaintextAlphabet));
    memset(p.m_szKeyMode, 'K', sizeof(p.m_szKeyMode));
    ASSERT_EQ(1, Export(m_image.Build(), "long"));
    EXPECT_EQ("MMM", std::string(m_prop.m_szMode));
    EXPECT_EQ(std::string(63, 'A'), std::string(m_prop.m_szPlaintextAlphabet));
    EXPECT_EQ(std::string(9, 'K'), std::string(m_prop.m_szKeyMode));

    // A record name that fills its field cannot match a name that does not fit.
    stP_FPE_PROP& full = m_image.AddFpeProp("");
    memset(full.m_szName, 'N', sizeof(full.m_szName));
    EXPECT_EQ(-8, Export(m_image.Build(), std::string(56, 'N').c_str()));
}

TEST_F(FpePropTest, MutatedImagesStayInBounds)
{
    // Deterministic damage to the header fields the reader trusts and to the
    // records, on exact-size copies so that any read past the end is caught.
    const std::vector<unsigned char> valid = m_image.Build();
    const size_t hot[] = {4, 7, 464, 465, 467, 468, 469, 471};
    CZavTestRandom random(464);
    for (int round = 0; round < 500; ++round)
    {
        std::vector<unsigned char> image = valid;
        for (int k = 0; k < 3; ++k)
        {
            // Two draws are joined to reach further than the low 15 bits alone. The lowest bit
            // then picks between a listed header offset and a position taken modulo the image
            // size.
            const unsigned int r = random.Next() << 15 | random.Next();
            const size_t pos = (r & 1) != 0 ? hot[r % (sizeof(hot) / sizeof(hot[0]))] : r % image.size();
            image[pos] = static_cast<unsigned char>(random.Next());
        }
        // Every fourth round, starting with round 0, also cuts the image to a length below its
        // full size, possibly to nothing.
        if (round % 4 == 0)
        {
            image.resize((random.Next() << 15 | random.Next()) % image.size());
        }
        // The empty name is tried too, since damage that zeroes the first byte of a stored name
        // turns it into an empty one.
        for (const char* name : {"CCN", "other", ""})
        {
            const int rc = Export(image, name);
            // Damage may hit the version, the names or the bounds, so any of these four results is
            // acceptable, but no other.
            ASSERT_TRUE(rc == 1 || rc == 0 || rc == -8 || rc == -43) << rc;
            if (rc != 1)
            {
                ASSERT_TRUE(allZero(m_prop)) << round;
                continue;
            }
            // A length below the field size proves there is a terminator inside the field, which
            // the string comparison below relies on.
            ASSERT_LT(strnlen(m_prop.m_szName, sizeof(m_prop.m_szName)), sizeof(m_prop.m_szName));
            ASSERT_LT(strnlen(m_prop.m_szKeyMode, sizeof(m_prop.m_szKeyMode)), sizeof(m_prop.m_szKeyMode));
            ASSERT_STREQ(name, m_prop.m_szName);
        }
    }
}

TEST(FpeUtil, ReverseAndXor)
{
    unsigned char b[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(1, P_Reverse(b, 5));
    EXPECT_EQ(0, memcmp(b, "\x05\x04\x03\x02\x01", 5));
    // Works on the result of the first call: 5 4 3 2 1 with its first four bytes reversed gives 2
    // 3 4 5 1, and the fifth byte must stay.
    ASSERT_EQ(1, P_Reverse(b, 4));
    EXPECT_EQ(0, memcmp(b, "\x02\x03\x04\x05\x01", 5));
    // A length of zero counts as success, whereas a null buffer gives -1.
    EXPECT_EQ(1, P_Reverse(b, 0));
    EXPECT_EQ(-1, P_Reverse(nullptr, 3));

    unsigned char a[] = {0xF0, 0x0F, 0xAA};
    const unsigned char k[] = {0xFF, 0xFF, 0x55};
    // The output is also the first input, so working in place has to be supported. For example,
    // 0xF0 with 0xFF gives 0x0F.
    ASSERT_EQ(1, P_nxor(a, k, a, 3));
    EXPECT_EQ(0, memcmp(a, "\x0F\xF0\xFF", 3));
    EXPECT_EQ(-1, P_nxor(a, nullptr, a, 3));
}

// The in table maps a character to its digit value and out maps a value back, with 0xFF expected
// just past the last digit. In radix 62, 'A' has the value 36.
TEST(FpeUtil, AlphabetByRadix)
{
    unsigned char in[256], out[256];
    unsigned int radix = 10;
    ASSERT_EQ(1, setFPEAlphabet(in, out, &radix));
    EXPECT_EQ(10u, radix);
    EXPECT_EQ(9, in['9']);
    EXPECT_EQ(0xFF, out[10]);
    radix = 62;
    ASSERT_EQ(1, setFPEAlphabet(in, out, &radix));
    EXPECT_EQ(62u, radix);
    EXPECT_EQ(36, in['A']);
    // The marker byte shows whether the call with radix 36 writes to the table; that call returns
    // 36 instead of 1 and must leave it alone.
    memset(in, 0x11, sizeof(in));
    radix = 36;
    EXPECT_EQ(36, setFPEAlphabet(in, out, &radix));
    EXPECT_EQ(0x11, in[0]) << "nothing filled";
    EXPECT_EQ(-1, setFPEAlphabet(in, out, nullptr));
}
