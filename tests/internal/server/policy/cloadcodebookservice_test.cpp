/*
 * Loads the codebooks of a policy's token elements into shared memory and reads them back, first
 * as raw header and records and then through the token provider. The order matters: the policy is
 * published, its data elements are handed to the service, AddTokensToShmem writes the image, and
 * only then is the provider opened on it. The tests share the host, which holds the token files,
 * shares and semaphores. They also cover a load that fails, which must leave the earlier image
 * alone, and a policy without token elements.
 */
#include "cloadcodebookservice.h"

#include <gtest/gtest.h>

#include <sys/sem.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpolicyjsonpublisher.h"
#include "policytesthost.h"
#include "policytokenfiles.h"
#include "semaphoreunits.h"
#include "zavtokenprovider.h"

namespace
{
// A policy of token data elements: DE_TOK and DE_TOK2 on elements that share
// the IV element TE_IV, DE_PLAIN on an element without one.
std::string TokenPolicy()
{
    auto element = [](int id, const char* name, const char* token, const char* iv)
    {
        return std::string(R"({"id":)") + std::to_string(id) + R"(,"name":")" + name +
               R"(","algorithm":"QID_TOKEN","ivtype":"IV_NONE","checksumtype":"CHECKSUM_NONE",)"
               R"("paddingtype":"PADDING_NONE","cipherformat":"CT_HEADER_FORMAT_NONE","tokenname":")" +
               token + R"(","tokenelement":)" + policytoken::TokenElement(token, iv) + "}";
    };
    return R"({"policies":[{"id":1,"name":"P1","type":2,"dataelements":[)" +
           element(9, "DE_TOK", "TE_NUM", "TE_IV") + "," + element(10, "DE_TOK2", "TE_NUM2", "TE_IV") + "," +
           element(11, "DE_PLAIN", "TE_PLAIN", "") +
           R"(],"roles":[{"id":1,"name":"R"}],"roledataelementpermissions":[]}],"formats":[)" +
           policytoken::NumericFormat() + "]}";
}

class CodebookPublication : public ::testing::Test
{
protected:
    // The 30 is the base of the IPC keys; the codebook share has index 2 in the host's shares, so
    // Open uses key 32.
    CodebookPublication() : m_host(30), m_publisher(nullptr, &m_host), m_service(&m_host) {}
    void SetUp() override
    {
        ASSERT_NE(nullptr, m_host.CodebookShare());
        ASSERT_EQ(1, m_publisher.Initialize(m_host.PolicySemaphore(), m_host.PolicyShare(), 0));
        // The last argument makes the books of the three elements differ, which the comparison of
        // tokens in the first test relies on. Nothing is stored here under TE_IV, although it gets
        // a record of its own in the image.
        m_host.m_tokenFiles["tokenelements/TE_NUM"] = policytoken::File("TE_NUM", "TE_IV", 1);
        m_host.m_tokenFiles["tokenelements/TE_NUM2"] = policytoken::File("TE_NUM2", "TE_IV", 2);
        m_host.m_tokenFiles["tokenelements/TE_PLAIN"] = policytoken::File("TE_PLAIN", "", 3);
        m_host.m_sValidated = TokenPolicy();
        ASSERT_EQ(1, m_publisher.Publish(PString(m_host.m_sValidated.c_str())))
            << m_publisher.GetErrorText().c_str();
        // Must follow the publication, since the service takes its token elements from what the
        // publisher collected.
        m_service.SetPublishedDataElements(m_publisher.GetDataElements());
    }
    void TearDown() override
    {
        // A test that never opened the provider leaves the zeroed link, and there is nothing to
        // close.
        if (m_link.m_ui1Open == 1)
            zavCloseTokenInternalProvider(&m_link);
    }
    int Open()
    {
        // The size and the token processing attribute have to be filled in before the open call.
        m_link.m_ui4Size = sizeof(m_link);
        m_link.m_attributes.m_ui4TokenProcessing = 1;
        return zavOpenTokenInternalProvider(&m_link, TestIpcKey(32), static_cast<unsigned>(m_host.m_shares[2].second),
                                            m_message);
    }
    // One value through the token provider's entry; the output text or the
    // item's code as "#<code>".
    std::string Run(bool tokenize, const char* element, const std::string& value)
    {
        // The item takes a pointer to writable bytes, so the constant argument is copied first.
        std::string in = value;
        std::vector<unsigned char> buffer(256);
        stP_DATA_ITEM input{};
        input.m_pData = reinterpret_cast<unsigned char*>(&in[0]);
        input.m_ui4Length = static_cast<uint32_t>(in.size());
        stP_DATA_ITEM output{};
        output.m_pData = buffer.data();
        output.m_ui4Capacity = static_cast<uint32_t>(buffer.size());
        unsigned int processed = 0;
        int errorIndex = -1;
        stZAV_ACTION_RESULT result{};
        // Both entry points have the same signature, so the flag picks the function and the
        // arguments are written once.
        const int rc = (tokenize ? zavTokenize : zavDetokenize)(&m_link, element, nullptr, 0, 0, &input, 1, &output,
                                                                 &processed, &errorIndex, &result);
        if (rc != 1)
            return "#" + std::to_string(rc);
        return std::string(reinterpret_cast<const char*>(output.m_pData), output.m_ui4Length);
    }

    // Declared before the publisher and the service, which keep its address: members are built in
    // this order and destroyed in reverse, so the host outlives both.
    CTestPolicyHost m_host;
    CPolicyJsonPublisher m_publisher;
    CLoadCodebookService m_service;
    stZAV_TOKEN_PROVIDER m_link{};
    char m_message[P_RETURNINFO_SIZE] = {};
};
} // namespace

TEST_F(CodebookPublication, PublishedImageIsReadByTheTokenProvider)
{
    ASSERT_EQ(1, m_service.AddTokensToShmem(0x1234567890LL)) << m_service.GetErrorText().c_str();
    const auto* share = static_cast<const unsigned char*>(m_host.CodebookShare());
    stZAV_CODEBOOK_SHM_HEADER header;
    std::memcpy(&header, share, sizeof(header));
    EXPECT_EQ(ZAV_CODEBOOK_MAGIC, header.m_ui4Magic);
    EXPECT_EQ(ZAV_CODEBOOK_VERSION, header.m_ui4Version);
    EXPECT_EQ(0x34567890u, header.m_ui4LastUpdated) << "low 32 bits of the time stamp";
    // TE_NUM, then its IV element right after it, then TE_NUM2 sharing that
    // IV element, then TE_PLAIN.
    ASSERT_EQ(4u, header.m_ui4RecordCount);
    std::vector<stTOKENELEMENT_SHM_RECORD> records(4);
    // The records follow the header directly; copying them out gives properly aligned structures
    // to compare.
    std::memcpy(records.data(), share + ZAV_CODEBOOK_HEADER_SIZE, 4 * sizeof(stTOKENELEMENT_SHM_RECORD));
    const char* names[] = {"TE_NUM", "TE_IV", "TE_NUM2", "TE_PLAIN"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(names[i], records[i].m_szName);
    // Records 0 and 2 point to the same data block, that of record 1, so the shared IV element is
    // stored only once.
    EXPECT_EQ(records[1].m_ui4DataOffset, records[0].m_ui4IvDataOffset);
    EXPECT_EQ(records[1].m_ui4DataOffset, records[2].m_ui4IvDataOffset);
    // Zero stands for no IV element and cannot be a real offset, because the data blocks start
    // behind the header and the records.
    EXPECT_EQ(0u, records[3].m_ui4IvDataOffset);
    // Blocks follow each other without gaps: one book pair of 1000 entries.
    const uint32_t block = 8 * (1 + 1000);
    // With a header of 16 bytes and records of 652, the first block starts at 16 + 4 * 652 = 2624.
    // A block takes 8 * 1001 = 8008 bytes, so the next ones start at 10632, 18640 and 26648.
    EXPECT_EQ(ZAV_CODEBOOK_HEADER_SIZE + 4 * sizeof(stTOKENELEMENT_SHM_RECORD), records[0].m_ui4DataOffset);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(records[i - 1].m_ui4DataOffset + block, records[i].m_ui4DataOffset) << names[i];

    ASSERT_EQ(1, Open()) << m_message;
    stZAV_ACTION_RESULT result{};
    stTOKENELEMENT_SHM_RECORD read{};
    ASSERT_EQ(1, GetTokenProperties(&m_link, "TE_NUM2", &read, &result, m_message)) << m_message;
    EXPECT_EQ(0, std::memcmp(&read, &records[2], sizeof(read)));
    for (const char* element : {"TE_NUM", "TE_NUM2", "TE_PLAIN"})
    {
        // The values include separators and a run of zeros; a token must keep the length, differ
        // from its value and lead back to it.
        for (const std::string value : {"1234567890", "4111-1111-1111-1111", "000"})
        {
            const std::string token = Run(true, element, value);
            ASSERT_EQ(value.size(), token.size()) << element << " " << value << " " << token;
            EXPECT_NE(value, token) << element;
            EXPECT_EQ(value, Run(false, element, token)) << element << " " << token;
        }
    }
    // The elements' own books differ, so their tokens do too.
    EXPECT_NE(Run(true, "TE_NUM", "1234567890"), Run(true, "TE_NUM2", "1234567890"));
    EXPECT_EQ("#-8", Run(true, "TE_OTHER", "1234"));
    // The calls above, the failed one included, must have given back their semaphore units.
    EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, FreeUnitsWithoutLease(*m_host.m_semaphores[2].GetHandle()));
}

TEST_F(CodebookPublication, FailedLoadLeavesThePreviousImage)
{
    ASSERT_EQ(1, m_service.AddTokensToShmem(100));
    const auto* share = static_cast<const unsigned char*>(m_host.CodebookShare());
    // Header, four records and four blocks, 34656 bytes in all. The length is passed explicitly
    // because the image contains zero bytes.
    const std::string before(reinterpret_cast<const char*>(share), 16 + 4 * 652 + 4 * 8008);
    struct Case
    {
        const char* m_what;
        const char* m_file;
        std::string m_content;
    };
    // The content \x01 is a marker telling the loop to remove the file; it is never stored as file
    // content.
    const Case cases[] = {
        {"missing token file", "tokenelements/TE_NUM2", "\x01"},
        {"empty token file", "tokenelements/TE_NUM2", ""},
        {"token file cut short", "tokenelements/TE_NUM2", policytoken::File("TE_NUM2", "TE_IV").substr(0, 200)},
    };
    for (const Case& c : cases)
    {
        const std::string kept = m_host.m_tokenFiles[c.m_file];
        if (c.m_content == "\x01")
            m_host.m_tokenFiles.erase(c.m_file);
        else
            m_host.m_tokenFiles[c.m_file] = c.m_content;
        // The new time stamp 200 differs from the 100 in the image, so even a rewritten header
        // alone would show in the comparison below.
        EXPECT_NE(1, m_service.AddTokensToShmem(200)) << c.m_what;
        EXPECT_TRUE(before == std::string(reinterpret_cast<const char*>(share), before.size())) << c.m_what;
        // Restores the file so that the next case starts from a complete set with just one fault.
        m_host.m_tokenFiles[c.m_file] = kept;
    }
}

TEST_F(CodebookPublication, NoTokenElementsGiveAnEmptyImage)
{
    // Replaces the list handed over in SetUp.
    m_service.SetPublishedDataElements({});
    ASSERT_EQ(1, m_service.AddTokensToShmem(5));
    ASSERT_EQ(1, Open());
    // The empty image can be opened, but a lookup answers 0 here, unlike the -8 for an unknown
    // name among existing elements.
    EXPECT_EQ("#0", Run(true, "TE_NUM", "1234")) << "no token elements available";
}
