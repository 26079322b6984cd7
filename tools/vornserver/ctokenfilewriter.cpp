/*
 * Builds a token table as a random permutation, combines it with an encoded token element and
 * stores the result in one file. The element carries the label and the numeric settings, the table
 * holds the numbers, and the bytes of both are complete before a file is opened. Errors come back
 * as text, and a failed write or rename removes the temporary file.
 */
#include "ctokenfilewriter.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include "tokentestfiles.h"

namespace
{
constexpr uint32_t kBookEntries = 1000;
constexpr uint32_t kDigitsPerEntry = 3;

// A uniform number below bound from the random generator; false when it
// fails.
bool RandomBelow(uint32_t bound, uint32_t& out)
{
    // Values at or above the last whole multiple of bound are drawn again.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t value = 0;
    do
    {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1)
        {
            return false;
        }
    } while (value >= limit);
    // With bound 1000 the limit is 4294967000, so each remainder from 0 to 999 is equally likely;
    // without the redraw 0 to 295 would come up slightly more often.
    out = value % bound;
    return true;
}
} // namespace

std::string CTokenFileWriter::Write(const std::string& path, const std::string& label)
{
    if (label.empty() || label.size() > 55)
    {
        return "the token element name must have 1 to 55 characters";
    }
    std::vector<uint32_t> book(kBookEntries);
    std::iota(book.begin(), book.end(), 0u);
    // This is a Fisher-Yates shuffle: i runs from 999 down to 1 and j is drawn from 0 to i.
    // Including i itself lets an entry stay in place, which a uniform permutation needs.
    for (uint32_t i = kBookEntries - 1; i > 0; --i)
    {
        uint32_t j = 0;
        if (!RandomBelow(i + 1, j))
        {
            return "the random generator failed";
        }
        std::swap(book[i], book[j]);
    }

    CTokenElementRecord element;
    element.SetLabel(PString(label.c_str()));
    CTokenProperties properties = element.GetProperties();
    properties.SetTokenType(P_TOKEN_NUMERIC);
    properties.SetTokenizer(SLT_1_3);
    element.SetProperties(properties);

    tokentest::stTokenFile file;
    file.m_element = tokentest::Encoded(element);
    file.m_books.push_back(tokentest::Blob(kDigitsPerEntry, book));
    const std::vector<unsigned char> bytes = file.Bytes();

    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        return "cannot create " + temporary;
    }
    size_t written = 0;
    while (written < bytes.size())
    {
        // write may take fewer bytes than asked, so the loop goes on from where the last call
        // ended.
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
        {
            break;
        }
        written += static_cast<size_t>(n);
    }
    // close stands first so that the descriptor is released after a short write too.
    if (close(fd) != 0 || written != bytes.size())
    {
        std::remove(temporary.c_str());
        return "cannot write " + temporary;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return "cannot rename " + temporary + " to " + path;
    }
    return "";
}
