/*
 * Replays the fuzz check on hand-built inputs with known outcomes: each goes through
 * TokenFileCheckOne whole, then cut short, then with single bytes changed. Seeds() builds them
 * with the tokentest helpers and puts a selector byte in front, so that all four readers are
 * reached. The whole seed is checked first, and a failed ASSERT ends the test at that point,
 * leaving the later seeds unrun.
 */
#include <gtest/gtest.h>

#include "tokenfile_check.h"
#include "tokentestfiles.h"

// Has to stay in the global namespace beside the enum: GoogleTest finds PrintTo by
// argument-dependent lookup, which would not look into the unnamed namespace below.
void PrintTo(eTokenFileOutcome outcome, std::ostream* os)
{
    *os << (outcome == eTokenFileOutcome::eAccepted  ? "accepted"
            : outcome == eTokenFileOutcome::eRefused ? "refused"
                                                     : "broken");
}

namespace
{
struct stSeed
{
    const char* m_pszName;
    std::vector<unsigned char> m_bytes;
    // Holds for the untouched bytes; cuts and changed bytes have conditions of their own in the
    // test.
    eTokenFileOutcome m_eOutcome;
    // Whether every shorter prefix must be refused: true where the input
    // names its own length (a file, a blob, a JSON text).
    bool m_bCutsRefused;
};

std::vector<unsigned char> Seed(uint8_t selector, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<unsigned char> Text(const char* text)
{
    // strlen leaves out the terminating zero, so even the longest cut of a policy loses a real
    // character of the JSON.
    return std::vector<unsigned char>(text, text + std::strlen(text));
}

std::vector<stSeed> Seeds()
{
    CTokenElementRecord element;
    element.SetLabel(PString("TE_NUM"));
    CTokenProperties p = element.GetProperties();
    p.SetIVName(PString("TE_IV"));
    element.SetProperties(p);
    tokentest::stTokenFile file;
    file.m_element = tokentest::Encoded(element);
    file.m_books.push_back(tokentest::Blob(1, tokentest::Reversed(10)));
    file.m_books.push_back(tokentest::Blob(1, tokentest::Reversed(10)));
    file.m_ivElement = tokentest::Encoded(CTokenElementRecord());
    file.m_ivBooks.push_back(tokentest::Blob(1, tokentest::Reversed(10)));
    tokentest::stTokenFile version2 = file;
    version2.m_ui4Version = 2;
    // The check takes this byte modulo 5 as the version, so 3 has the list decoded as version 3,
    // the default of stTokenFile.
    std::vector<unsigned char> fieldList(1, 3);
    fieldList.insert(fieldList.end(), file.m_element.begin(), file.m_element.end());
    const auto accepted = eTokenFileOutcome::eAccepted;
    const auto refused = eTokenFileOutcome::eRefused;
    return {
        {"token file", Seed(0, file.Bytes()), accepted, true},
        // The field list has the fields of version 3, which a version 2 header does not.
        {"version 2 header over a newer field list", Seed(0, version2.Bytes()), refused, true},
        {"blob", Seed(1, tokentest::Blob(2, tokentest::Reversed(12))), accepted, true},
        {"content without its head", Seed(1, tokentest::Content(2, tokentest::Reversed(5))), refused, true},
        {"field list", Seed(2, fieldList), accepted, false},
        {"empty policy", Seed(3, Text(R"({"policies":[],"formats":[]})")), accepted, true},
        {"policy naming the element",
         Seed(3, Text(R"({"policies":[{"dataelements":[{"tokenname":"TE_NUM","tokenelement":)"
                      R"({"type":1,"NUMERIC":{"tokenizer":2,"tokenizationrounds":1}}}]}],"formats":[]})")),
         accepted, true},
        {"decimal element with clear characters",
         Seed(3, Text(R"({"policies":[{"dataelements":[{"tokenname":"TE_NUM","tokenelement":)"
                      R"({"type":9,"DECIMAL":{"tokenizer":6,"fromleft":2}}}]}],"formats":[]})")),
         refused, true},
    };
}

// Every seed, every truncation and every single-byte change of it.
TEST(TokenFileFuzzSeeds, ReplayTruncationsAndByteChanges)
{
    for (const stSeed& seed : Seeds())
    {
        const std::vector<unsigned char>& bytes = seed.m_bytes;
        ASSERT_EQ(TokenFileCheckOne(bytes.data(), bytes.size()), seed.m_eOutcome) << seed.m_pszName;
        // Starts with the empty input, which the check refuses before it reads through the data
        // pointer.
        for (size_t n = 0; n < bytes.size(); ++n)
        {
            std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + n);
            const eTokenFileOutcome outcome = TokenFileCheckOne(cut.data(), cut.size());
            ASSERT_NE(outcome, eTokenFileOutcome::eBroken) << seed.m_pszName << " cut at " << n;
            if (seed.m_bCutsRefused)
            {
                ASSERT_EQ(outcome, eTokenFileOutcome::eRefused) << seed.m_pszName << " cut at " << n;
            }
        }
        // Byte 0 is left alone because another selector could send the rest to a different reader.
        for (size_t i = 1; i < bytes.size(); ++i)
        {
            for (unsigned char change : {0x00, 0x01, 0x7F, 0xFF})
            {
                std::vector<unsigned char> changed(bytes);
                // A zero mask would change nothing, so it is turned into 0x80. For 'J' (0x4A) the
                // four results are 0xCA, 0x4B, 0x35 and 0xB5, all different from the original.
                changed[i] = static_cast<unsigned char>(changed[i] ^ change ^ (change == 0 ? 0x80 : 0));
                const eTokenFileOutcome outcome = TokenFileCheckOne(changed.data(), changed.size());
                ASSERT_NE(outcome, eTokenFileOutcome::eBroken) << seed.m_pszName << " byte " << i;
                // A token file without its magic is no token file.
                if (bytes[0] == 0 && i <= 14)
                {
                    // With the selector at index 0, the 14 characters of the magic sit at indexes
                    // 1 to 14.
                    ASSERT_EQ(outcome, eTokenFileOutcome::eRefused) << seed.m_pszName << " byte " << i;
                }
            }
        }
    }
}
} // namespace
