#pragma once

#include <cstdio>
#include <string>

#include "../../protection/tokenization/tokentestfiles.h"
#include "palphabet.h"

// Token files as the central server delivers them, and the policy members
// that go with them: a numeric token element of one 1000-entry codebook
// that may name an IV element of its own.
namespace policytoken
{
inline std::string Hex(const unsigned char* bytes, size_t length)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i)
    {
        std::snprintf(two, sizeof(two), "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// The "formats" entry of the numeric token format.
inline std::string NumericFormat()
{
    unsigned char in[256], out[256];
    unsigned int base = 0;
    P_alphabetNumeric(in, out, 256, &base);
    return R"({"type":1,"basefrom":)" + std::to_string(base) + R"(,"label":"NUMERIC","inputset":")" +
           Hex(in, 256) + R"(","outputset":")" + Hex(out, 256) + R"("})";
}

inline CTokenElementRecord Element(const std::string& label, const std::string& ivName)
{
    CTokenElementRecord record;
    record.SetLabel(PString(label.c_str()));
    CTokenProperties p = record.GetProperties();
    p.SetTokenType(P_TOKEN_NUMERIC);
    p.SetTokenizer(SLT_1_3);
    p.SetIVName(PString(ivName.c_str()));
    record.SetProperties(p);
    return record;
}

// A permutation of 0..999 that differs per seed and from the identity.
inline std::vector<uint32_t> Book(uint32_t seed)
{
    std::vector<uint32_t> values(1000);
    for (uint32_t i = 0; i < 1000; ++i)
        values[i] = (i * 7 + seed * 13 + 1) % 1000; // 7 is prime to 1000
    return values;
}

inline std::string File(const std::string& label, const std::string& ivName = "", uint32_t seed = 1)
{
    tokentest::stTokenFile file;
    file.m_element = tokentest::Encoded(Element(label, ivName));
    file.m_books.push_back(tokentest::Blob(3, Book(seed)));
    if (!ivName.empty())
    {
        file.m_ivElement = tokentest::Encoded(Element(ivName, ""));
        file.m_ivBooks.push_back(tokentest::Blob(3, Book(seed + 100)));
    }
    const std::vector<unsigned char> bytes = file.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// The "tokenelement" member of a data element that uses the file.
inline std::string TokenElement(const std::string& label, const std::string& ivName = "")
{
    return R"({"id":1,"type":1,"label":")" + label + R"(","ivname":")" + ivName +
           R"(","NUMERIC":{"tokenizer":2,"tokenizationrounds":1,"lengthpreserving":1,)"
           R"("minlength":3,"maxlength":4096,"allowseparators":1}})";
}
} // namespace policytoken
