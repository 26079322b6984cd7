/*
 * Checks the stored form of CRandomFile from both sides: the bytes Save writes are compared with
 * an image assembled here, and damaged images are handed to Load. The image comes from plain
 * string joins and OpenSSL's SHA1, so a mistake that Save and Load share would still show. The
 * tests look at return codes together with error texts, because several kinds of damage give the
 * same code.
 */
#include "cptlibenv.h"
#include "crandomfile.h"
#include "zavtesttempdir.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>

#include <string>

namespace
{

// The highest byte comes first, so be32(16) gives 00 00 00 10. The braces build the string from
// four separate characters, which keeps the zero bytes.
std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string sha1(const std::string& text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

// The file as the format lays it out, built independently of the writer.
std::string blobImage(const std::string& label, const std::string& data)
{
    // Every field is preceded by its length. The cookie therefore sits at offsets 4 to 7, the
    // 16-character id at 12 to 27, the digest at 32 to 51, and the label starts at 56. The digest
    // covers label and data joined together, without their lengths.
    return be32(4) + be32(0x00133C8F) + be32(16) + "Jex BLOB FILE v1" + be32(20) + sha1(label + data) +
           be32(static_cast<uint32_t>(label.size())) + label + be32(static_cast<uint32_t>(data.size())) +
           data;
}

class RandomFile : public ::testing::Test
{
protected:
    // Declared first, so it is constructed before the directory and destroyed after it.
    CCptLibStart m_lib;
    CZavTestTempDir m_dir;
};

TEST_F(RandomFile, SaveWritesTheFormatOwnerOnlyAndLoadReadsItBack)
{
    CRandomFile file;
    // The length 13 is given explicitly because the text starts with a zero byte, which would
    // otherwise end it at once: 3 binary bytes plus the 10 of "pool bytes".
    const std::string data("\x00\x01\xFEpool bytes", 13);
    file.SetLabel("poolkey");
    file.SetData(CByteBuffer(reinterpret_cast<const unsigned char*>(data.data()), 13));
    const std::string path = m_dir / "random.dat";
    ASSERT_EQ(file.Save(path.c_str()), 1) << file.GetErrorText().c_str();
    EXPECT_EQ(CZavTestTempDir::Read(path), blobImage("poolkey", data));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CRandomFile loaded;
    ASSERT_EQ(loaded.Load(path.c_str()), 1) << loaded.GetErrorText().c_str();
    EXPECT_STREQ(loaded.GetLabel().c_str(), "poolkey");
    EXPECT_EQ(loaded.GetData(), file.GetData());

    // An existing file is never replaced.
    CRandomFile other;
    other.SetLabel("x");
    other.SetData(CByteBuffer(reinterpret_cast<const unsigned char*>("y"), 1));
    EXPECT_EQ(other.Save(path.c_str()), -5);
    EXPECT_EQ(CZavTestTempDir::Read(path), blobImage("poolkey", data));

    // Neither label nor data was set, so Save refuses before the path matters.
    CRandomFile empty;
    EXPECT_EQ(empty.Save((m_dir / "new.dat").c_str()), -1);
    EXPECT_STREQ(empty.GetErrorText().c_str(), "Required data has not been set");
}

TEST_F(RandomFile, LoadRefusesDamagedFiles)
{
    const std::string good = blobImage("label", "0123456789abcdef");
    std::string badCookie = good;
    // Offset 7 is the last cookie byte, which turns from 8F into 8E.
    badCookie[7] ^= 1;
    std::string badId = good;
    // Offset 20 is the ninth character of the id, the space before FILE.
    badId[20] = 'X';
    std::string changedData = good;
    changedData[changedData.size() - 1] ^= 0x40;
    // Cuts off the 16 data bytes and their 4-byte length, then announces almost 4 GB with four
    // bytes following. Load has to report a short read and not rely on the announced length.
    std::string hugeData = good.substr(0, good.size() - 16 - 4) + be32(0xFFFFFFF0) + "0123";
    // The digest is correct for an empty label with data "x", so the refusal can come only from
    // the label length of zero.
    const std::string emptyLabel = be32(4) + be32(0x00133C8F) + be32(16) + "Jex BLOB FILE v1" + be32(20) +
                                   sha1("x") + be32(0) + be32(1) + "x";
    struct Case
    {
        const char* name;
        std::string contents;
        int expected;
        std::string text;
    } cases[] = {
        {"cookie", badCookie, -43, "is not a Random BLOB"},
        {"file id", badId, -43, "is not a Random BLOB"},
        {"ends inside the data", good.substr(0, good.size() - 3), -43, "Failed to read data value"},
        {"ends inside the header", good.substr(0, 10), -43, "Failed to read file header"},
        {"data length beyond the file", hugeData, -43, "Failed to read data value"},
        {"changed data byte", changedData, -24, "File integrity check failed"},
        {"empty label", emptyLabel, -1, "Failed to read label value"},
        {"empty file", "", -43, "Failed to read file header"},
    };
    for (const Case& c : cases)
    {
        const std::string path = m_dir.Write("case.dat", c.contents);
        CRandomFile file;
        EXPECT_EQ(file.Load(path.c_str()), c.expected) << c.name;
        EXPECT_NE(std::string(file.GetErrorText().c_str()).find(c.text), std::string::npos)
            << c.name << ": " << file.GetErrorText().c_str();
    }
    CRandomFile file;
    EXPECT_EQ(file.Load(""), -1);
    // Just the sign of the code is checked here; the text identifies the failing step.
    EXPECT_LT(file.Load((m_dir / "absent.dat").c_str()), 0);
    EXPECT_NE(std::string(file.GetErrorText().c_str()).find("Failed to get the size of file"),
              std::string::npos);
}

TEST_F(RandomFile, TheLabelEndsAtItsFirstZeroByte)
{
    // Eight bytes: "key", the zero byte and "tail". The stored length stays 8, so Load must still
    // step over the whole field to find the data length.
    const std::string label("key\0tail", 8);
    // The stored hash covers the label as it is read back.
    std::string image = be32(4) + be32(0x00133C8F) + be32(16) + "Jex BLOB FILE v1" + be32(20) +
                        sha1("keyDATA") + be32(8) + label + be32(4) + "DATA";
    CRandomFile file;
    ASSERT_EQ(file.Load(m_dir.Write("z.dat", image).c_str()), 1) << file.GetErrorText().c_str();
    EXPECT_STREQ(file.GetLabel().c_str(), "key");
}

} // namespace
