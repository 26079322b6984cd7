/*
 * Checks tokenization with codebooks that lie in shared memory, from the bare link up to the
 * provider. One fixture creates a System V segment and semaphore and publishes a sample image,
 * which the link functions then read. The bounds tests go round both and aim a link at a private
 * buffer holding a damaged image. The derived fixture adds a published policy and a provider that
 * opens the link on its own, and its tests change, replace or remove the share between calls.
 * Return codes, log codes, null outputs and free semaphore units are compared after the calls.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipckeys.h"
#include "palphabet.h"
#include "pthreading.h"
#include "policyfixture.h"
#include "ppolicypublisher.h"
#include "providerfixture.h"
#include "semaphoreunits.h"
#include "zavcontextpool.h"
#include "zavcodebookimage.h"
#include "zavsamplecodebook.h"
#include "zavtokenprovider.h"

namespace
{
using namespace zavsample;

// Items over strings; outputs get buffers of their own.
struct CItems
{
    // The items point into m_values and m_buffers, so neither may change size afterwards, and a
    // copied CItems would still point at the original's storage. An empty string gives a valid
    // pointer with length 0.
    explicit CItems(const std::vector<std::string>& values, unsigned int capacity = 512) : m_values(values)
    {
        for (std::string& v : m_values)
        {
            stP_DATA_ITEM item{};
            item.m_pData = reinterpret_cast<unsigned char*>(&v[0]);
            item.m_ui4Length = static_cast<uint32_t>(v.size());
            m_in.push_back(item);
            m_buffers.emplace_back(capacity);
        }
        for (auto& b : m_buffers)
        {
            stP_DATA_ITEM item{};
            item.m_pData = b.data();
            item.m_ui4Capacity = capacity;
            m_out.push_back(item);
        }
    }
    std::string Out(size_t i) const
    {
        // The length is the one the call wrote. It starts at 0, so an output that was never filled
        // reads as an empty string.
        return std::string(reinterpret_cast<const char*>(m_out[i].m_pData), m_out[i].m_ui4Length);
    }
    unsigned int Count() const { return static_cast<unsigned int>(m_in.size()); }

    std::vector<std::string> m_values;
    std::vector<std::vector<unsigned char>> m_buffers;
    std::vector<stP_DATA_ITEM> m_in, m_out;
    unsigned int m_processed = 0;
    int m_errorIndex = -1;
};

// A real codebook share and semaphore under a key of this process. The
// communication id is chosen so that the share's standard key lands on it.
class CodebookShare : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_key = TestIpcKey(40);
        // System V objects survive a run that was killed, so leftovers under this key are removed
        // before new ones are created.
        RemoveTestIpcObjects(40);
        CreateShare();
        Publish(SampleImage(7));
        // The standard key is the base plus the communication id, so subtracting the base from the
        // test key gives the id that leads back to it.
        m_attributes.m_ui4CommunicationId = m_key - ZAV_CODEBOOK_KEY_BASE;
        m_attributes.m_ui4TokenProcessing = 1;
    }
    void TearDown() override
    {
        // Closing a link that isn't open returns -1, so the flag is asked first. The link is
        // closed before the segment it reads is destroyed.
        if (m_link.m_ui1Open == 1)
        {
            zavCloseTokenProvider(&m_link);
        }
        P_destroySharedMem(&m_shm, nullptr);
        P_destroySemaphore(&m_sem, nullptr);
        RemoveTestIpcObjects(40);
    }

    void CreateShare()
    {
        // Also called by tests that have destroyed the share. It only creates the objects; an
        // image is there after Publish.
        unsigned int perm = 0600;
        long long group = -1;
        void* address = nullptr;
        ASSERT_EQ(1, P_createSharedMem(&m_shm, m_key, ZAV_CODEBOOK_SHM_SIZE, &address, &perm, &group, nullptr));
        m_share = static_cast<unsigned char*>(address);
        ASSERT_EQ(1, P_createSemaphore(&m_sem, m_key, ZAV_CODEBOOK_SEMAPHORE_COUNT, &perm, &group, nullptr));
    }
    // Writes an image as the load-codebook service does: all units held.
    void Publish(const std::vector<unsigned char>& image)
    {
        // Holding all units keeps every reader that takes a unit out while the bytes change. The
        // image must fit into ZAV_CODEBOOK_SHM_SIZE, as the copy isn't bounded. Bytes behind a
        // shorter image keep their old contents: a 16-byte image replaces just the first 16 bytes.
        // A failed assertion leaves only this function, not the test.
        ASSERT_EQ(1, P_getAllSemaphore(&m_sem, nullptr));
        std::memcpy(m_share, image.data(), image.size());
        ASSERT_EQ(1, P_releaseAllSemaphore(&m_sem, nullptr));
    }
    int Units() { return FreeUnitsWithoutLease(m_sem); }

    int Tokenize(unsigned char direction, const char* element, CItems& items, unsigned int dataType = 0,
                 const std::string* iv = nullptr)
    {
        // The result is reset for each call, so a code from an earlier call can't pass for this
        // one's. Without an IV the call gets a null pointer and length 0.
        m_result = stZAV_ACTION_RESULT{};
        const unsigned char* ivBytes = iv != nullptr ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr;
        const unsigned int ivLength = iv != nullptr ? static_cast<unsigned int>(iv->size()) : 0;
        // Direction 1 tokenizes and any other value detokenizes.
        auto run = direction == 1 ? zavTokenize : zavDetokenize;
        return run(&m_link, element, ivBytes, ivLength, dataType, items.m_in.data(), items.Count(),
                   items.m_out.data(), &items.m_processed, &items.m_errorIndex, &m_result);
    }
    std::string Message()
    {
        char text[ZAV_TOKEN_MSG_SIZE] = {};
        zavGetTokenProviderMessage(&m_link, text);
        return text;
    }

    unsigned int m_key = 0;
    stP_SHAREDMEM m_shm{};
    stP_SEMAPHORE m_sem{-1, 0};
    unsigned char* m_share = nullptr;
    stZAV_TOKEN_ATTRIBUTES m_attributes{};
    stZAV_TOKEN_PROVIDER m_link{};
    stZAV_ACTION_RESULT m_result{};
};

TEST_F(CodebookShare, EveryTokenTypeRoundTripsOverTheShare)
{
    ASSERT_EQ(1, zavOpenTokenProvider(&m_attributes, &m_link, nullptr)) << Message();
    EXPECT_EQ(1, m_link.m_ui1Open);
    EXPECT_EQ(sizeof(stZAV_TOKEN_PROVIDER), m_link.m_ui4Size);
    const std::string iv = "customer-9";
    struct Case
    {
        const char* element;
        std::vector<std::string> values;
        const std::string* iv;
    };
    // Each list mixes lengths or separators for its element. The last element takes an external
    // IV, and the same one has to be given in both directions for the values to come back.
    const std::vector<Case> cases = {
        {"num3", {"1234567890", "4111-1111-1111", "9999"}, nullptr},
        {"alnum", {"Hello World 42", "abc", "Zz9-Yy8"}, nullptr},
        {"short26", {"7", "42", "123", "12345", "1234567", "12345678901234"}, nullptr},
        {"short13", {"5", "61", "472", "98765"}, nullptr},
        {"dec", {"12.50", "-1234567.89", "98765432109876543210"}, nullptr},
        {"dt", {"2020-05-17 10:20:30", "1999-12-31T23:59:59", "2021-06-15"}, nullptr},
        {"num6iv", {"5555555555", "123456"}, &iv},
    };
    for (const Case& c : cases)
    {
        CItems clear(c.values);
        ASSERT_EQ(1, Tokenize(1, c.element, clear, 0, c.iv)) << c.element << ": " << Message();
        EXPECT_EQ(clear.Count(), clear.m_processed);
        EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units()) << "the unit is given back";
        std::vector<std::string> tokens;
        bool changed = false;
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            // Log code 6 marks a tokenized item, and 8 below a detokenized one.
            EXPECT_EQ(6, clear.m_out[i].m_i4LogReturnCode) << c.element << " " << c.values[i];
            tokens.push_back(clear.Out(i));
            // One changed value per element is enough. A very short value such as "7" has so few
            // possible tokens that it may map to itself, so asking for a change in each item would
            // be wrong.
            changed = changed || tokens.back() != c.values[i];
        }
        EXPECT_TRUE(changed) << c.element;
        CItems back(tokens);
        ASSERT_EQ(1, Tokenize(0, c.element, back, 0, c.iv)) << c.element << ": " << Message();
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            EXPECT_EQ(c.values[i], back.Out(i)) << c.element << " token " << tokens[i];
            EXPECT_EQ(8, back.m_out[i].m_i4LogReturnCode);
        }
    }
}

TEST_F(CodebookShare, RefusalsOfTheLink)
{
    CItems items({"123456"});
    // Token processing 2 is refused where 1 is accepted. The link stays closed, so the
    // tokenization after it ends with code 12 and the close with -1.
    stZAV_TOKEN_ATTRIBUTES off = m_attributes;
    off.m_ui4TokenProcessing = 2;
    EXPECT_EQ(-1, zavOpenTokenProvider(&off, &m_link, nullptr));
    EXPECT_EQ("Invalid tokenproc", Message());
    EXPECT_EQ(-1, Tokenize(1, "num3", items));
    EXPECT_EQ(12u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ(-1, zavCloseTokenProvider(&m_link));

    ASSERT_EQ(1, zavOpenTokenProvider(&m_attributes, &m_link, nullptr));
    struct Case
    {
        const char* element;
        unsigned int dataType;
        int rc;
        unsigned int code;
        const char* text;
    };
    // An unknown element gives -8 with log code 2, a data type that the element's token type
    // doesn't take gives -9 with code 26. Both are found after the link is open, so each path also
    // has to return its semaphore unit and null the output.
    const Case cases[] = {
        {"missing", 0, -8, 2, "No such token element"},
        {"dt", 2, -9, 26, "Unsupported operation for that datatype"},
        {"num3", 4, -9, 26, "Unsupported operation for that datatype"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.rc, Tokenize(1, c.element, items, c.dataType)) << c.element;
        EXPECT_EQ(c.code, m_result.m_ui4LogReturnCode) << c.element;
        EXPECT_EQ(c.text, Message());
        EXPECT_EQ(1, items.m_out[0].m_ui1IsNull);
        EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units()) << "failing paths give the unit back";
    }

    // The record count at offset 8 is zero, which makes this a header without elements. An image
    // with no elements at all returns 0, as opposed to -8 for one missing name.
    const unsigned char empty[16] = {0x00, 0x00, 0xDE, 0xC0, 2};
    Publish(std::vector<unsigned char>(empty, empty + sizeof(empty)));
    EXPECT_EQ(0, Tokenize(1, "num3", items));
    EXPECT_EQ("No token elements available", Message());
    EXPECT_EQ(2u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ(1, zavCloseTokenProvider(&m_link));
    EXPECT_EQ(nullptr, m_link.m_pShare);
}

// The link stays open across the change, so the second call has to read the new tables through the
// mapping it already has. Seeds 7 and 8 give different codebooks, so the same value must get
// another token.
TEST_F(CodebookShare, RepublishedInPlaceIsSeenByTheNextCall)
{
    ASSERT_EQ(1, zavOpenTokenProvider(&m_attributes, &m_link, nullptr));
    CItems first({"1234567890"});
    ASSERT_EQ(1, Tokenize(1, "num3", first));
    Publish(SampleImage(8));
    CItems second({"1234567890"});
    ASSERT_EQ(1, Tokenize(1, "num3", second));
    EXPECT_NE(first.Out(0), second.Out(0));
}

TEST_F(CodebookShare, SaveAndLoadCopyTheWholeRecord)
{
    ASSERT_EQ(1, zavOpenTokenProvider(&m_attributes, &m_link, nullptr));
    std::vector<unsigned char> buffer(sizeof(stZAV_TOKEN_PROVIDER));
    // The size goes in as the capacity of the buffer. One byte less than the record is refused,
    // both here and when loading.
    unsigned int size = static_cast<unsigned int>(buffer.size()) - 1;
    EXPECT_EQ(-1, zavSaveTokenProvider(&m_link, buffer.data(), &size));
    size = static_cast<unsigned int>(buffer.size());
    ASSERT_EQ(1, zavSaveTokenProvider(&m_link, buffer.data(), &size));
    // The loaded copy holds the same share pointer as the original and has no mapping of its own.
    // Only the original is closed, by TearDown.
    stZAV_TOKEN_PROVIDER copy{};
    EXPECT_EQ(-1, zavLoadTokenProvider(&copy, buffer.data(), size - 1));
    ASSERT_EQ(1, zavLoadTokenProvider(&copy, buffer.data(), size));
    EXPECT_EQ(m_link.m_pShare, copy.m_pShare);
}

// The element table of the sample image, for mutation.
size_t RecordOffset(const std::vector<unsigned char>& image, const char* name)
{
    // The image starts with a header whose record count is at offset 8, followed by records of
    // fixed size that begin with the element's name. Nothing is bounded here, so this is for
    // intact images only.
    uint32_t count = 0;
    std::memcpy(&count, image.data() + 8, 4);
    for (uint32_t i = 0; i < count; ++i)
    {
        const size_t at = ZAV_CODEBOOK_HEADER_SIZE + i * sizeof(stTOKENELEMENT_SHM_RECORD);
        if (std::strcmp(reinterpret_cast<const char*>(image.data() + at), name) == 0)
            return at;
    }
    // 0 means not found. It can't be a real record, since the header comes first.
    return 0;
}

void Put32(std::vector<unsigned char>& image, size_t at, uint32_t value)
{
    // Copying the bytes works at unaligned offsets too and uses the byte order of the host. The
    // caller must keep the offset at least four bytes before the end.
    std::memcpy(image.data() + at, &value, 4);
}

uint32_t Get32(const std::vector<unsigned char>& image, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}

// Damaged images in buffers of their exact size: every offset and count
// read from them is checked before use, so they fail cleanly.
TEST(CodebookShareBounds, DamagedImagesAreRefusedWithoutReadingOutside)
{
    const std::vector<unsigned char> good = SampleImage(3);
    const size_t num3 = RecordOffset(good, "num3");
    const size_t shortRecord = RecordOffset(good, "short26");
    const size_t ivRecord = RecordOffset(good, "num6iv");
    ASSERT_NE(0u, num3);
    // Offset 68 of a record holds its data offset. The plain numbers 56, 72, 80, 604 and 620 in
    // the cases are byte offsets into stTOKENELEMENT_SHM_RECORD as well, so they have to follow
    // when its layout changes.
    const uint32_t num3Data = Get32(good, num3 + 68);
    struct Case
    {
        const char* what;
        const char* element;
        std::function<void(std::vector<unsigned char>&)> mutate;
        int rc;
    };
    // Offsets and counts that don't fit the image give -43, while a foreign header or an unusable
    // property gives -9. The large values aim at overflow: 0xFFFFFFFC plus 4 is 0 in 32 bits, and
    // 0x40000000 entries of four bytes come to 2^32, also 0 in 32 bits. An end check done in
    // 32-bit arithmetic would let both through.
    const Case cases[] = {
        {"intact", "num3", [](std::vector<unsigned char>&) {}, 1},
        {"record count past the end", "num3", [](std::vector<unsigned char>& i) { Put32(i, 8, 0x7FFFFFFF); }, -43},
        {"data offset past the end", "num3",
         [&](std::vector<unsigned char>& i) { Put32(i, num3 + 68, uint32_t(i.size()) - 4); }, -43},
        {"data offset wraps", "num3", [&](std::vector<unsigned char>& i) { Put32(i, num3 + 68, 0xFFFFFFFC); }, -43},
        {"misaligned data offset", "num3", [&](std::vector<unsigned char>& i) { Put32(i, num3 + 68, num3Data + 2); },
         -43},
        {"table count too large", "num3", [&](std::vector<unsigned char>& i) { Put32(i, num3Data, 0x40000000); },
         -43},
        {"inverse count differs", "num3", [&](std::vector<unsigned char>& i) { Put32(i, num3Data + 4 + 4000, 999); },
         -43},
        {"entry count differs from the table", "num3",
         [&](std::vector<unsigned char>& i) { Put32(i, num3 + 72, 100000); }, -43},
        {"too many codebooks", "num3", [&](std::vector<unsigned char>& i) { Put32(i, num3 + 56, 5000); }, -43},
        {"short token table of the wrong size", "short26",
         [&](std::vector<unsigned char>& i) { Put32(i, shortRecord + 604, 11); }, -43},
        {"IV offset past the end", "num6iv",
         [&](std::vector<unsigned char>& i) { Put32(i, ivRecord + 80, uint32_t(i.size()) - 100); }, -43},
        {"wrong magic", "num3", [](std::vector<unsigned char>& i) { Put32(i, 0, 0xC0DE0001); }, -9},
        {"wrong version", "num3", [](std::vector<unsigned char>& i) { Put32(i, 4, 3); }, -9},
        {"zero token rounds", "num3", [&](std::vector<unsigned char>& i) { Put32(i, num3 + 620, 0); }, -9},
    };
    for (const Case& c : cases)
    {
        // Each case damages a new copy, so the cases don't add up and their order is free.
        std::vector<unsigned char> image = good;
        c.mutate(image);
        // A buffer of exactly the image's size: reading past it is caught.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size()]);
        std::memcpy(exact.get(), image.data(), image.size());
        // The link is put together by hand instead of being opened, so no segment or semaphore is
        // involved. The size in it is what tells the call where the image ends.
        stZAV_TOKEN_PROVIDER link{};
        link.m_pShare = exact.get();
        link.m_shm.m_ui4Size = static_cast<unsigned int>(image.size());
        link.m_attributes.m_ui4TokenProcessing = 1;
        CItems items({"123456789", "4711"});
        stZAV_ACTION_RESULT result{};
        const int rc = zavInternalTokenization(&link, 1, c.element, nullptr, 0, 0, items.m_in.data(),
                                               items.Count(), items.m_out.data(), &items.m_processed,
                                               &items.m_errorIndex, &result);
        EXPECT_EQ(c.rc, rc) << c.what << ": " << link.m_szMessage;
        // Only the layout failures share one message and log code. Those with -9 come from
        // different checks, so just their return code and the null outputs are compared.
        if (c.rc == -43)
        {
            EXPECT_STREQ("Invalid shared memory contents", link.m_szMessage) << c.what;
            EXPECT_EQ(26u, result.m_ui4LogReturnCode) << c.what;
        }
        if (c.rc != 1)
        {
            EXPECT_EQ(1, items.m_out[0].m_ui1IsNull) << c.what;
            EXPECT_EQ(1, items.m_out[1].m_ui1IsNull) << c.what;
        }
    }
}

TEST(CodebookShareSets, IvSetAndPropertiesComeFromTheRecord)
{
    const std::vector<unsigned char> image = SampleImage(5);
    stZAV_TOKEN_PROVIDER link{};
    // The link takes a pointer to writable memory, so it gets a copy, and the original stays
    // available for comparison.
    std::vector<unsigned char> share = image;
    link.m_pShare = share.data();
    link.m_shm.m_ui4Size = static_cast<unsigned int>(share.size());
    stTOKENELEMENT_SHM_RECORD record;
    stZAV_ACTION_RESULT result{};
    char message[P_RETURNINFO_SIZE] = {};
    ASSERT_EQ(1, GetTokenProperties(&link, "num6iv", &record, &result, message));
    // The record of an element with an IV carries the data offset of the IV element. Here it has
    // to equal the one stored at offset 68 of "ivel".
    EXPECT_EQ(Get32(image, RecordOffset(image, "ivel") + 68), record.m_ui4IvDataOffset);
    stTOKENELEMENT_PROPERTIES properties;
    zavTokenRecordToProperties(&record, &properties);
    EXPECT_EQ(unsigned(SLT_1_6), properties.m_ui4Tokenizer);
    EXPECT_EQ(6u, properties.m_ui4MinInputLength);
    // Names must match in full: "num6i" is only the beginning of "num6iv" and isn't found. A name
    // of 60 characters has to end in the same way.
    EXPECT_EQ(-8, GetTokenProperties(&link, "num6i", &record, &result, message));
    const std::string longName(60, 'n');
    EXPECT_EQ(-8, GetTokenProperties(&link, longName.c_str(), &record, &result, message));

    // The external IV needs an IV element; an element without one refuses it.
    CItems items({"123456789"});
    // The length passed is 1, so the terminator isn't part of the IV. The refusal comes from the
    // element, since "num3" names no IV element.
    const unsigned char iv[] = "k";
    EXPECT_EQ(-9, zavInternalTokenization(&link, 1, "num3", iv, 1, 0, items.m_in.data(), 1, items.m_out.data(),
                                          &items.m_processed, &items.m_errorIndex, &result));
    EXPECT_STREQ("IV can't be used with this token element", link.m_szMessage);
}

TEST(TokenDataTypes, TableOfTokenTypesAndDataTypes)
{
    struct Case
    {
        unsigned int tokenType;
        std::vector<unsigned int> accepted;
    };
    // Each row lists the data types that a token type takes. Data type 0 goes with all the named
    // token types, while the numbers 0 and 18 are no usable token types and refuse even that.
    const Case cases[] = {
        {P_TOKEN_NUMERIC, {0, 1}},        {P_TOKEN_EMAIL, {0, 1}},       {P_TOKEN_DATETIME, {0, 1}},
        {P_TOKEN_DATE_YYYYMMDD, {0, 1, 3}}, {P_TOKEN_DATE_MMDDYYYY, {0, 1, 3}}, {P_TOKEN_UNICODE, {0, 2}},
        {P_TOKEN_BINARY, {0}},            {P_TOKEN_INTEGER, {0, 4}},     {0, {}},
        {18, {}},
    };
    for (const Case& c : cases)
    {
        // Running through 0 to 5 checks the refusals along with the accepted ones; 5 is in no row.
        for (unsigned int dataType = 0; dataType <= 5; ++dataType)
        {
            const bool expected =
                std::find(c.accepted.begin(), c.accepted.end(), dataType) != c.accepted.end();
            EXPECT_EQ(expected, zavTokenTypeAcceptsDataType(c.tokenType, dataType))
                << c.tokenType << "/" << dataType;
        }
    }
}

TEST(TokenEmptyItems, OnlySuccessfulEmptyInputsBecomeEmptyAgain)
{
    unsigned char a[4] = {}, b[4] = {};
    stP_DATA_ITEM in[4] = {};
    in[0].m_ui4Length = 0; // empty value
    in[1].m_ui4Length = 3; // failed item
    in[1].m_pData = a;
    in[2].m_ui1IsNull = 1; // null value
    in[3].m_ui4Length = 0; // empty value whose item failed
    stP_DATA_ITEM out[4] = {};
    // An output turns from null to empty only if its input was not null, had length 0 and ended
    // with a success code. Item 0 meets all three. Item 1 has length 3 and code 44, item 2 was
    // null on input despite its code 6, and item 3 is empty but failed with 22.
    const int32_t codes[4] = {6, 44, 6, 22};
    for (int i = 0; i < 4; ++i)
    {
        out[i].m_ui1IsNull = 1;
        out[i].m_pData = b;
        out[i].m_i4LogReturnCode = codes[i];
    }
    // With mode 0 nothing is changed, so the same arrays can be used again for mode 1.
    zavRestoreEmptyTokenItems(in, out, 4, 0);
    EXPECT_EQ(1, out[0].m_ui1IsNull) << "mode 0 keeps empty values null";
    zavRestoreEmptyTokenItems(in, out, 4, 1);
    EXPECT_EQ(0, out[0].m_ui1IsNull);
    EXPECT_EQ(1, out[1].m_ui1IsNull);
    EXPECT_EQ(1, out[2].m_ui1IsNull);
    EXPECT_EQ(1, out[3].m_ui1IsNull);
}

// The provider's entry: the link opened from the published policy, reopened
// when the share is replaced.
class ProviderTokenization : public CodebookShare
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the communication id given to the provider below
        // is worked out there.
        CodebookShare::SetUp();
        m_policyKey = TestIpcKey(41);
        RemoveTestIpcObjects(41);
        unsigned int perm = 0600;
        long long group = -1;
        void* address = nullptr;
        ASSERT_EQ(1, P_createSharedMem(&m_policyShm, m_policyKey, 64 * 1024, &address, &perm, &group, nullptr));
        ASSERT_EQ(1, P_createSemaphore(&m_policySem, m_policyKey, P_POLICY_SEMAPHORE_COUNT, &perm, &group,
                                       nullptr));
        // The policy has to be in the share before the provider reads it. This one has token
        // processing switched on.
        PublishPolicy(1);
        m_provider = NewProvider();
        // The provider is given the mapped policy share and a copy of the semaphore record, which
        // refers to the same kernel semaphore. Its token link stays closed; with the communication
        // id it can open the link on the first call.
        m_provider->m_pPolicyShare = address;
        m_provider->m_policySemaphore = m_policySem;
        m_provider->m_shmObjects.m_ui4CommunicationId = m_attributes.m_ui4CommunicationId;
        ASSERT_EQ(1, P_createMutex(&m_provider->m_policyMutex));
        m_request.m_ui4Action = ZAV_ACTION_PROTECT;
        // PerformTokenization isn't passed an element name. It finds it in the key context of the
        // temporary cache.
        std::strcpy(m_temp.m_keyCtx.m_szTokenElementName, "num3");
    }
    void TearDown() override
    {
        // The provider's link reads the codebook share, so it is closed before the base fixture
        // destroys that share.
        if (m_provider->m_tokenProvider.m_ui1Open == 1)
        {
            zavCloseTokenProvider(&m_provider->m_tokenProvider);
        }
        P_destroyMutex(&m_provider->m_policyMutex);
        P_destroySharedMem(&m_policyShm, nullptr);
        P_destroySemaphore(&m_policySem, nullptr);
        RemoveTestIpcObjects(41);
        CodebookShare::TearDown();
    }
    void PublishPolicy(uint8_t tokenProcessing)
    {
        // The builder goes from creation straight to publishing, so the policy has no contents of
        // its own and only the token setting matters here. The publisher is opened and closed
        // within the call, which lets a test publish again over the same share.
        stP_POLICYBUILDER* builder = nullptr;
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, nullptr));
        stP_PUBLISHER_CONFIG config{};
        config.m_ui4Key = m_policyKey;
        config.m_ui4Size = 64 * 1024;
        config.m_abTokenConfig[0] = tokenProcessing;
        stP_PUBLISHER* publisher = nullptr;
        ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, nullptr));
        ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, nullptr));
        P_closeZavPublisher(&publisher);
        P_destroyPolicyBuilder(&builder, nullptr);
    }
    int Perform(unsigned int action, CItems& items)
    {
        // Result and message are cleared first, so that what a test reads afterwards was written
        // by this call.
        m_request.m_ui4Action = action;
        m_result = stZAV_ACTION_RESULT{};
        std::memset(m_message, 0, sizeof(m_message));
        return PerformTokenization(m_provider.get(), &m_request, nullptr, 0, items.m_in.data(), items.Count(),
                                   items.m_out.data(), &items.m_processed, &items.m_errorIndex, &m_result,
                                   &m_temp, m_message);
    }
    int PolicyUnits() { return FreeUnitsWithoutLease(m_policySem); }

    unsigned int m_policyKey = 0;
    stP_SHAREDMEM m_policyShm{};
    stP_SEMAPHORE m_policySem{-1, 0};
    std::unique_ptr<stZAV_PROVIDER> m_provider;
    stZAV_REQUEST m_request{};
    stZAV_TEMP_CACHE m_temp{};
    char m_message[P_RETURNINFO_SIZE] = {};
};

TEST_F(ProviderTokenization, ProtectAndUnprotectOpenTheLinkOnce)
{
    CItems clear({"1234567890", ""});
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, clear)) << m_message;
    EXPECT_EQ(6u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ(1, m_provider->m_tokenProvider.m_ui1Open);
    EXPECT_EQ(1, clear.m_out[1].m_ui1IsNull) << "an empty output comes back null";
    // Remembering the mapped address shows whether the second call used the same link; the
    // comparison below expects it not to have moved.
    void* share = m_provider->m_tokenProvider.m_pShare;
    CItems back({clear.Out(0)});
    ASSERT_EQ(1, Perform(ZAV_ACTION_UNPROTECT, back)) << m_message;
    EXPECT_EQ(8u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ("1234567890", back.Out(0));
    EXPECT_EQ(share, m_provider->m_tokenProvider.m_pShare) << "kept open";
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, PolicyUnits());
    EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units());
    EXPECT_EQ(0, pthread_mutex_trylock(&m_provider->m_policyMutex)) << "policy mutex given back";
    pthread_mutex_unlock(&m_provider->m_policyMutex);

    // Tokenization knows only protect and unprotect. Reprotect is refused with -9 and log code 26
    // even though the link is open.
    EXPECT_EQ(-9, Perform(ZAV_ACTION_REPROTECT, back));
    EXPECT_EQ(26u, m_result.m_ui4LogReturnCode);
    EXPECT_STREQ("The requested action is not supported for tokenization", m_message);

    stTOKENELEMENT_PROPERTIES properties{};
    ASSERT_EQ(1, GetTokenPropertiesFromShmem(m_provider.get(), "dec", &properties, &m_result, m_message));
    EXPECT_EQ(unsigned(P_TOKEN_DECIMAL), properties.m_ui4TokenType);
    EXPECT_EQ(-8, GetTokenPropertiesFromShmem(m_provider.get(), "none", &properties, &m_result, m_message));
    EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units());
}

TEST_F(ProviderTokenization, DisabledTokenization)
{
    // The codebook share is intact and no link has been opened yet, so the refusal rests on the
    // policy's setting alone. It applies to reading properties as well as to tokenizing.
    PublishPolicy(0);
    CItems items({"1234567890"});
    EXPECT_EQ(-9, Perform(ZAV_ACTION_PROTECT, items));
    EXPECT_EQ(26u, m_result.m_ui4LogReturnCode);
    EXPECT_STREQ("Tokenization is disabled", m_message);
    EXPECT_EQ(1, items.m_out[0].m_ui1IsNull);
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, PolicyUnits());
    stTOKENELEMENT_PROPERTIES properties{};
    EXPECT_EQ(-9, GetTokenPropertiesFromShmem(m_provider.get(), "num3", &properties, &m_result, m_message));
    EXPECT_EQ(26u, m_result.m_ui4LogReturnCode);
}

// The provider keeps a resolved element per first-call slot; a codebook
// reload in place that changes the element (same header, same place, other
// properties or character sets) or a slot dropped for a new policy must not
// leave it in use.
TEST_F(ProviderTokenization, KeptElementFollowsReloadsAndDrops)
{
    ASSERT_EQ(1, ZavCreateContextPool(&m_provider->m_pContextPool));
    // The fixture doesn't destroy the pool, so this guard does it when the test body ends, also
    // when an assertion leaves it early. That is before TearDown, while the provider still exists.
    struct CPool
    {
        stZAV_PROVIDER* m_p;
        ~CPool() { ZavDestroyContextPool(&m_p->m_pContextPool); }
    } pool{m_provider.get()};
    m_temp.m_ui4CachePos = 3;
    // A second link on the same share, separate from the provider's own, supplies the values to
    // compare with.
    ASSERT_EQ(1, zavOpenTokenProvider(&m_attributes, &m_link, nullptr));
    // What the link's own lookup gives for the image now in the share.
    auto expected = [&](const std::string& value)
    {
        CItems bare({value});
        EXPECT_EQ(1, Tokenize(1, "num3", bare)) << Message();
        return bare.Out(0);
    };
    auto viaProvider = [&](const std::string& value)
    {
        CItems items({value});
        EXPECT_EQ(1, Perform(ZAV_ACTION_PROTECT, items)) << m_message;
        return items.Out(0);
    };
    const std::string value = "1234567890";
    // The first call resolves the element and the next one for the same slot may use what was
    // kept. Both must give the token that the separate link computes.
    const std::string first = viaProvider(value);
    EXPECT_EQ(expected(value), first);
    EXPECT_EQ(first, viaProvider(value)) << "the kept element gives what the lookup gives";

    // The sample image with num3 (its first record) keeping more clear
    // characters: header, place and tables as they were.
    auto patched = [](uint32_t seed, int32_t fromLeft)
    {
        // The element's record is the first one, so it starts right behind the header, and adding
        // the field's offset gives the byte position.
        std::vector<unsigned char> image = SampleImage(seed);
        std::memcpy(image.data() + ZAV_CODEBOOK_HEADER_SIZE + offsetof(stTOKENELEMENT_SHM_RECORD, m_i4CharsFromLeft),
                    &fromLeft, sizeof(fromLeft));
        return image;
    };
    // The sample image with '0' taken out of num3's input characters: only
    // the character sets differ, and a 0 of a value is then left in the clear.
    auto withoutZero = [](uint32_t seed)
    {
        std::vector<unsigned char> image = SampleImage(seed);
        image[ZAV_CODEBOOK_HEADER_SIZE + offsetof(stTOKENELEMENT_SHM_RECORD, m_abInputSet) + '0'] = P_ALPHABET_NONE;
        return image;
    };
    // num3 alone: another header.
    auto alone = [](uint32_t seed)
    {
        // The image has one record where the sample has several, so the header itself differs. The
        // element keeps three characters from the left in the clear and uses one codebook for
        // blocks of three digits.
        const stAlphabet num = Numeric();
        CZavCodebookImage image;
        auto r = CZavCodebookImage::Record("num3", P_TOKEN_NUMERIC, SLT_1_3, num.m_in, num.m_out, num.m_base);
        r.m_ui4MinInputLength = 3;
        r.m_i4CharsFromLeft = 3;
        stBooks books = Plain(10, {3}, seed);
        image.Add(r, std::move(books.m_forward), std::move(books.m_inverse), -1);
        return image.Build(1234);
    };
    // The changes are applied one after another to the same share, and each is made against an
    // element kept from the step before. The characters kept from the left go from 5, with two
    // different seeds, to 3 and then to the sample's own value. In the last step the final 0 of
    // "1234567890" is no longer an input character.
    const struct
    {
        const char* m_what;
        std::function<void()> m_change;
    } cases[] = {
        {"record changed in place", [&] { Publish(patched(7, 5)); }},
        {"tables changed in place", [&] { Publish(patched(8, 5)); }},
        {"another image", [&] { Publish(alone(7)); }},
        {"slot dropped, then reloaded",
         [&]
         {
             // The slot is dropped before the image is replaced, so the next call has to resolve
             // the element anew.
             ZavDropSlotContexts(m_provider.get(), m_temp.m_ui4CachePos);
             Publish(SampleImage(7));
         }},
        {"character sets changed in place", [&] { Publish(withoutZero(7)); }},
    };
    std::string before = first;
    for (const auto& c : cases)
    {
        c.m_change();
        const std::string now = viaProvider(value);
        EXPECT_EQ(expected(value), now) << c.m_what;
        // Agreeing with the link isn't enough. If a change left the token as it was, an outdated
        // element would pass unnoticed, so each step must also yield a new token.
        EXPECT_NE(before, now) << c.m_what;
        before = now;
    }
    EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units());
}

// A thread keeps its own copies of the elements its calls resolved, a few
// slots to a copy. Calls of another element on the same copy, of another
// element in the same slot, or of a provider on another share must each
// get what that link's own lookup gives.
TEST_F(ProviderTokenization, ThreadCopiesFollowElementAndProvider)
{
    // A second share of the same layout with other codebooks, and a
    // provider whose link is open on it.
    RemoveTestIpcObjects(42);
    // The fixture knows nothing of this second key. The test has to remove its objects itself,
    // before creating them and again at the end.
    const unsigned int otherKey = TestIpcKey(42);
    unsigned int perm = 0600;
    long long group = -1;
    void* address = nullptr;
    stP_SHAREDMEM otherShm{};
    stP_SEMAPHORE otherSem{-1, 0};
    ASSERT_EQ(1, P_createSharedMem(&otherShm, otherKey, ZAV_CODEBOOK_SHM_SIZE, &address, &perm, &group, nullptr));
    const std::vector<unsigned char> image = SampleImage(8);
    // The image can be written without holding units, because the semaphore doesn't exist yet and
    // no link is open on this segment.
    std::memcpy(address, image.data(), image.size());
    ASSERT_EQ(1, P_createSemaphore(&otherSem, otherKey, ZAV_CODEBOOK_SEMAPHORE_COUNT, &perm, &group, nullptr));
    stZAV_TOKEN_ATTRIBUTES otherAttributes = m_attributes;
    otherAttributes.m_ui4CommunicationId = otherKey - ZAV_CODEBOOK_KEY_BASE;
    auto other = NewProvider();
    stZAV_TOKEN_PROVIDER otherLink{};
    // This test publishes no policy for the other provider, so its link is opened by hand. The
    // next link on the same share is the reference for it, as m_link is for the first provider.
    ASSERT_EQ(1, zavOpenTokenProvider(&otherAttributes, &other->m_tokenProvider, nullptr));
    ASSERT_EQ(1, zavOpenTokenProvider(&otherAttributes, &otherLink, nullptr));
    ASSERT_EQ(1, zavOpenTokenProvider(&m_attributes, &m_link, nullptr));

    const std::string value = "1234567890";
    auto viaProvider = [&](stZAV_PROVIDER* provider, unsigned int slot, const char* element)
    {
        // Each call gets its own temporary cache, so slot and element can be chosen freely per
        // call. The request still holds the protect action from SetUp.
        stZAV_TEMP_CACHE temp{};
        std::strcpy(temp.m_keyCtx.m_szTokenElementName, element);
        temp.m_ui4CachePos = slot;
        CItems items({value});
        char message[P_RETURNINFO_SIZE] = {};
        EXPECT_EQ(1, PerformTokenization(provider, &m_request, nullptr, 0, items.m_in.data(), 1, items.m_out.data(),
                                         &items.m_processed, &items.m_errorIndex, &m_result, &temp, message))
            << message;
        return items.Out(0);
    };
    auto viaLink = [&](stZAV_TOKEN_PROVIDER* link, const char* element)
    {
        CItems items({value});
        EXPECT_EQ(1, zavTokenize(link, element, nullptr, 0, 0, items.m_in.data(), 1, items.m_out.data(),
                                 &items.m_processed, &items.m_errorIndex, &m_result));
        return items.Out(0);
    };
    // The comparisons below can only find a mix-up if the shares and the elements give different
    // tokens for this value, so that is made sure of first.
    ASSERT_NE(viaLink(&m_link, "num3"), viaLink(&otherLink, "num3"));
    ASSERT_NE(viaLink(&m_link, "num3"), viaLink(&m_link, "short26"));
    // The order matters, since each row has to meet what earlier rows left in the thread's copies.
    // Slots 1 and 5 are picked to fall on the same copy, and slot 1 is also used with both
    // elements and both providers.
    const struct
    {
        const char* m_what;
        stZAV_PROVIDER* m_provider;
        stZAV_TOKEN_PROVIDER* m_link;
        unsigned int m_slot;
        const char* m_element;
    } cases[] = {
        {"first", m_provider.get(), &m_link, 1, "num3"},
        {"another provider's share, same slot", other.get(), &otherLink, 1, "num3"},
        {"another element on the same copy", m_provider.get(), &m_link, 5, "short26"},
        {"the first again", m_provider.get(), &m_link, 1, "num3"},
        {"another element in the same slot", m_provider.get(), &m_link, 1, "short26"},
        {"another provider's share, other slot", other.get(), &otherLink, 5, "num3"},
    };
    // In the first pass the thread may start without any copies. The second begins with those left
    // by the last row, another provider in slot 5, so the first row is then tested against a
    // foreign element too.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& c : cases)
        {
            EXPECT_EQ(viaLink(c.m_link, c.m_element), viaProvider(c.m_provider, c.m_slot, c.m_element))
                << c.m_what << ", pass " << pass;
        }
    }
    // Both links are closed before the segment and the semaphore they use are destroyed.
    zavCloseTokenProvider(&other->m_tokenProvider);
    zavCloseTokenProvider(&otherLink);
    P_destroySharedMem(&otherShm, nullptr);
    P_destroySemaphore(&otherSem, nullptr);
    RemoveTestIpcObjects(42);
}

// The access decision's properties may come from the thread's copy of an
// element a tokenization kept; a reload in place that changes the element
// must be seen, and a reset link is opened for the read.
TEST_F(ProviderTokenization, PropertiesFollowReloadsAfterTokenizations)
{
    m_temp.m_ui4CachePos = 2;
    CItems items({"1234567890"});
    // The tokenization comes first so that there is a kept element for the property reads that
    // follow.
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, items)) << m_message;
    stTOKENELEMENT_PROPERTIES properties{};
    ASSERT_EQ(1, GetTokenPropertiesFromShmem(m_provider.get(), "num3", &properties, &m_result, m_message));
    EXPECT_EQ(unsigned(P_TOKEN_NUMERIC), properties.m_ui4TokenType);
    EXPECT_EQ(1, properties.m_i4CharsFromLeft);

    // num3 (the first record) keeping more clear characters, then with no
    // rounds: header, place and tables as they were.
    auto patched = [](size_t offset, uint32_t value)
    {
        // Each image starts from a new sample with seed 7, so exactly one field of the first
        // record differs and an earlier patch doesn't carry over. With the second patch the
        // characters kept from the left are back at 1 and only the rounds are 0.
        std::vector<unsigned char> image = SampleImage(7);
        std::memcpy(image.data() + ZAV_CODEBOOK_HEADER_SIZE + offset, &value, sizeof(value));
        return image;
    };
    Publish(patched(offsetof(stTOKENELEMENT_SHM_RECORD, m_i4CharsFromLeft), 4));
    ASSERT_EQ(1, GetTokenPropertiesFromShmem(m_provider.get(), "num3", &properties, &m_result, m_message));
    EXPECT_EQ(4, properties.m_i4CharsFromLeft);
    // This keeps the element again in its current, valid form. If the next read trusted that copy
    // without comparing it to the share, it would return 1 although the rounds are now 0.
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, items)) << m_message;
    Publish(patched(offsetof(stTOKENELEMENT_SHM_RECORD, m_ui4TokenRounds), 0));
    EXPECT_EQ(-9, GetTokenPropertiesFromShmem(m_provider.get(), "num3", &properties, &m_result, m_message));
    EXPECT_STREQ("Unsupported number of token rounds.", m_message);

    Publish(SampleImage(7));
    // The reset leaves the link closed, and reading properties has to open it just as a
    // tokenization does. That the count is 1 again shows the read reached the restored image.
    ASSERT_EQ(1, zavResetTokenLink(m_provider.get()));
    ASSERT_EQ(1, GetTokenPropertiesFromShmem(m_provider.get(), "num3", &properties, &m_result, m_message));
    EXPECT_EQ(1, properties.m_i4CharsFromLeft);
    EXPECT_EQ(1, m_provider->m_tokenProvider.m_ui1Open);
    EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units());
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, PolicyUnits());
}

// A link closed between calls (a new policy resets it) is opened by the
// next call, which then runs; an open that fails fails the call once.
TEST_F(ProviderTokenization, ResetLinkIsOpenedByTheNextCall)
{
    CItems first({"1234567890"});
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, first)) << m_message;
    ASSERT_EQ(1, zavResetTokenLink(m_provider.get()));
    ASSERT_EQ(0, m_provider->m_tokenProvider.m_ui1Open);
    CItems second({"1234567890"});
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, second)) << m_message;
    // The share wasn't touched in between, so opening it again must give the same token.
    EXPECT_EQ(first.Out(0), second.Out(0));
    EXPECT_EQ(1, m_provider->m_tokenProvider.m_ui1Open);

    // With the link closed and the share gone, the next call has to open and can't. It ends with
    // code 17 and a null output, leaves the link closed, and still has to give back its policy
    // unit and the mutex.
    ASSERT_EQ(1, zavResetTokenLink(m_provider.get()));
    P_destroySharedMem(&m_shm, nullptr);
    P_destroySemaphore(&m_sem, nullptr);
    CItems third({"1234567890"});
    EXPECT_NE(1, Perform(ZAV_ACTION_PROTECT, third));
    EXPECT_EQ(17u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ(1, third.m_out[0].m_ui1IsNull);
    EXPECT_EQ(0, m_provider->m_tokenProvider.m_ui1Open);
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, PolicyUnits());
    EXPECT_EQ(0, pthread_mutex_trylock(&m_provider->m_policyMutex));
    pthread_mutex_unlock(&m_provider->m_policyMutex);
    CreateShare(); // for TearDown
}

TEST_F(ProviderTokenization, ReplacedShareIsReopenedOnce)
{
    CItems first({"1234567890"});
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, first)) << m_message;

    // The share is removed and created anew with other codebooks.
    P_destroySharedMem(&m_shm, nullptr);
    // Nobody resets the link here, unlike in the test before. A removed System V segment stays
    // mapped for those attached to it, so the provider's link could go on reading the old
    // codebooks without an error. The call has to notice the replacement by itself.
    P_destroySemaphore(&m_sem, nullptr);
    CreateShare();
    Publish(SampleImage(8));
    CItems second({"1234567890"});
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, second)) << m_message;
    EXPECT_NE(first.Out(0), second.Out(0));
    // Turning the token back into the value shows that both directions now use the new codebooks.
    CItems back({second.Out(0)});
    ASSERT_EQ(1, Perform(ZAV_ACTION_UNPROTECT, back));
    EXPECT_EQ("1234567890", back.Out(0));

    // Gone for good: the reopen fails and says so.
    P_destroySharedMem(&m_shm, nullptr);
    P_destroySemaphore(&m_sem, nullptr);
    CItems third({"1234567890"});
    EXPECT_NE(1, Perform(ZAV_ACTION_PROTECT, third));
    EXPECT_EQ(17u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ(1, third.m_out[0].m_ui1IsNull);
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, PolicyUnits());
    EXPECT_EQ(0, pthread_mutex_trylock(&m_provider->m_policyMutex));
    pthread_mutex_unlock(&m_provider->m_policyMutex);
    CreateShare(); // for TearDown
}
// Tokenizations that read the link through the provider's per-thread
// counters while a new policy resets it over and over: a reset waits for
// the running ones, and no call fails or sees the share closed under it.
TEST_F(ProviderTokenization, ResetsWaitForTokenizationsRunningBeside)
{
    ASSERT_EQ(1, ZavCreateContextPool(&m_provider->m_pContextPool));
    struct CPool
    {
        stZAV_PROVIDER* m_p;
        ~CPool() { ZavDestroyContextPool(&m_p->m_pContextPool); }
    } pool{m_provider.get()};
    m_temp.m_ui4CachePos = 2;
    CItems first({"1234567890"});
    ASSERT_EQ(1, Perform(ZAV_ACTION_PROTECT, first)) << m_message;
    // The reference is computed before any worker starts. The share isn't republished during the
    // test, so each call must yield exactly this token however often the link is reopened.
    const std::string expected = first.Out(0);

    // More workers alive at once than there are counters of their own:
    // owned and shared counters are both in use.
    constexpr int kWorkers = static_cast<int>(kZavLinkOwnReaderShards) + 4;
    constexpr int kCalls = 300;
    std::atomic<int> started{0};
    std::atomic<int> running{kWorkers};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
    {
        workers.emplace_back(
            [&]
            {
                // Request, result, message and temporary cache are local to the worker, because
                // the fixture's own members would be written by several threads at once.
                stZAV_REQUEST request{};
                request.m_ui4Action = ZAV_ACTION_PROTECT;
                const stZAV_TEMP_CACHE temp = m_temp;
                (void)P_threadNumber();
                // Each worker has asked for its thread number before it reports in, and none goes
                // on until all have. So all of them are alive with a number at the same time,
                // which is what brings the shared counters into use.
                started.fetch_add(1);
                while (started.load() < kWorkers)
                    std::this_thread::yield();
                for (int i = 0; i < kCalls; ++i)
                {
                    CItems items({"1234567890"});
                    stZAV_ACTION_RESULT result{};
                    char message[P_RETURNINFO_SIZE] = {};
                    const int rc = PerformTokenization(m_provider.get(), &request, nullptr, 0, items.m_in.data(),
                                                       1, items.m_out.data(), &items.m_processed,
                                                       &items.m_errorIndex, &result, &temp, message);
                    // A closed or half-opened link would show up either as a return code other
                    // than 1 or as a different token, and both count as failures.
                    if (rc != 1 || items.Out(0) != expected)
                        failures.fetch_add(1);
                }
                running.fetch_sub(1);
            });
    }
    int resets = 0;
    // The second condition makes sure of at least one reset, even if the workers are done before
    // this loop is first entered.
    while (running.load() != 0 || resets == 0)
    {
        // The reset is called with the policy mutex held, since other threads are using the
        // provider. The closed state is looked at before the mutex is given back, because a worker
        // may open the link again right after.
        ASSERT_EQ(1, P_lockMutex(&m_provider->m_policyMutex));
        EXPECT_EQ(1, zavResetTokenLink(m_provider.get()));
        EXPECT_EQ(0, m_provider->m_tokenProvider.m_ui1Open) << "closed when the reset returns";
        P_unlockMutex(&m_provider->m_policyMutex);
        ++resets;
        std::this_thread::yield();
    }
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(0, failures.load());
    // All workers have been joined, so the counters no longer move and the sum is exact. A missing
    // leave makes it positive, and one leave too many wraps the unsigned count to a large number,
    // so either is seen as not zero.
    uint32_t inside = 0;
    for (const stZAV_LINK_READERS& shard : ZavLinkLock(m_provider.get())->m_shards)
        inside += shard.m_ui4Count.load();
    EXPECT_EQ(0u, inside) << "a reader's leave was lost";
    EXPECT_EQ(ZAV_CODEBOOK_SEMAPHORE_COUNT, Units());
    EXPECT_EQ(P_POLICY_SEMAPHORE_COUNT, PolicyUnits());
    EXPECT_EQ(0, pthread_mutex_trylock(&m_provider->m_policyMutex));
    pthread_mutex_unlock(&m_provider->m_policyMutex);
}
} // namespace
