#include <gtest/gtest.h>

#include "tokenfile_check.h"
#include "tokentestfiles.h"

namespace
{
std::vector<unsigned char> Seed(uint8_t selector, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<std::vector<unsigned char>> Seeds()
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
    return {
        Seed(0, file.Bytes()),
        Seed(0, version2.Bytes()),
        Seed(1, tokentest::Blob(2, tokentest::Reversed(12))),
        Seed(1, tokentest::Content(2, tokentest::Reversed(5))),
        Seed(2, file.m_element),
        Seed(3, std::vector<unsigned char>({'{', '"', 'p', 'o', 'l', 'i', 'c', 'i', 'e', 's',
                                            '"', ':', '[', ']', ',', '"', 'f', 'o', 'r', 'm',
                                            'a', 't', 's', '"', ':', '[', ']', '}'})),
    };
}

// Every seed, every truncation and every single-byte change of it.
TEST(TokenFileFuzzSeeds, ReplayTruncationsAndByteChanges)
{
    for (const std::vector<unsigned char>& seed : Seeds())
    {
        ASSERT_TRUE(TokenFileCheckOne(seed.data(), seed.size()));
        for (size_t n = 0; n < seed.size(); ++n)
        {
            std::vector<unsigned char> cut(seed.begin(), seed.begin() + n);
            ASSERT_TRUE(TokenFileCheckOne(cut.data(), cut.size())) << "cut at " << n;
        }
        for (size_t i = 1; i < seed.size(); ++i)
        {
            for (unsigned char change : {0x00, 0x01, 0x7F, 0xFF})
            {
                std::vector<unsigned char> changed(seed);
                changed[i] = static_cast<unsigned char>(changed[i] ^ change ^ (change == 0 ? 0x80 : 0));
                ASSERT_TRUE(TokenFileCheckOne(changed.data(), changed.size())) << "byte " << i;
            }
        }
    }
}
} // namespace
