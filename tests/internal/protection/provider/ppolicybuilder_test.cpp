/*
 * Checks the policy builder by adding records, serialising it and reading the resulting image at
 * fixed byte offsets. Each test gets a fresh builder from the BuilderTest fixture, whose Serialize
 * asks for the size first and then fills a buffer of exactly that size. The image is a 1664-byte
 * header followed by character maps, custom formats, data elements, roles, users by name length,
 * keys, trusted applications, FPE properties and the IV codebook. The tests cover that layout, the
 * codes and messages for bad input, the refusal of images that disagree with their header, and
 * what a reset leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "policyfixture.h"
#include "ppolicybuilder.h"

namespace
{
class BuilderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(1, P_createPolicyBuilder(&builder, info.m_szMessage)); }
    void TearDown() override { P_destroyPolicyBuilder(&builder, nullptr); }

    // Calls the serialiser twice: a null buffer returns -16 and sets the size, then a buffer of
    // that size must return 1 and leave the size unchanged. The EXPECT macros let the caller go on
    // after a failure, so a test that reads at offsets should check the image size first.
    std::vector<unsigned char> Serialize()
    {
        unsigned int size = 0;
        EXPECT_EQ(-16, P_serializePolicyBuilder(builder, nullptr, &size, info.m_szMessage));
        std::vector<unsigned char> image(size);
        EXPECT_EQ(1, P_serializePolicyBuilder(builder, image.data(), &size, info.m_szMessage))
            << info.m_szMessage;
        EXPECT_EQ(image.size(), size);
        return image;
    }

    // Copies the bytes instead of casting the pointer because some records start at odd offsets,
    // such as the second 193-byte trusted application. The value is in the machine's byte order,
    // and offset + 4 must not pass the end of the image, as nothing here checks it.
    static uint32_t At32(const std::vector<unsigned char>& image, size_t offset)
    {
        uint32_t v = 0;
        memcpy(&v, image.data() + offset, 4);
        return v;
    }

    // Owned by the fixture. Calls that take its address may replace it, so pass the member itself
    // and not a copy of the pointer.
    stP_POLICYBUILDER* builder = nullptr;
    stP_RETURNINFO info{};
};

// With no records the image is 1664 bytes, yet the header already holds its version fields, total
// size, record sizes and bucket sizes.
TEST_F(BuilderTest, EmptyBuilderIsTheHeaderAlone)
{
    const std::vector<unsigned char> image = Serialize();
    ASSERT_EQ(1664u, image.size());
    EXPECT_EQ(20050525u, At32(image, 0));
    EXPECT_EQ(14u, At32(image, 4));
    EXPECT_EQ(1664u, At32(image, 16));
    EXPECT_EQ(1664u, At32(image, 448));
    // These are the record counts: character maps, custom formats, data elements, roles, users,
    // keys, trusted applications and FPE properties.
    for (size_t off : {12, 20, 32, 40, 52, 444, 452, 464})
    {
        EXPECT_EQ(0u, At32(image, off)) << off;
    }
    // Each bucket takes 12 header bytes from offset 56: count, offset, record size. The size is 16
    // + 8 * i, so 16 for bucket 0 and 264 for bucket 31.
    for (unsigned int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(16 + 8 * i, At32(image, 64 + 12 * i)) << i;
    }
    // The record sizes of trusted applications and FPE properties are set even while there are
    // none.
    EXPECT_EQ(193u, At32(image, 460));
    EXPECT_EQ(368u, At32(image, 472));
}

// Tells apart the ways a call can be refused: -16 when the buffer is missing or too small, -1 when
// an argument is itself invalid. One character map makes the image 1664 + 520 = 2184 bytes.
TEST_F(BuilderTest, SizeQueryAndShortCapacity)
{
    stP_CHARACTERMAP_RECORD map{};
    ASSERT_EQ(1, P_addPolicyCharacterMap(builder, &map, sizeof(map), info.m_szMessage));
    unsigned int size = 0;
    EXPECT_EQ(-16, P_serializePolicyBuilder(builder, nullptr, &size, info.m_szMessage));
    EXPECT_EQ(1664u + 520u, size);
    std::vector<unsigned char> image(size);
    // One byte short, 2183 for an image of 2184, is enough to be refused.
    unsigned int shortSize = size - 1;
    EXPECT_EQ(-16, P_serializePolicyBuilder(builder, image.data(), &shortSize, info.m_szMessage));
    EXPECT_STREQ("Policy data exceeds shared memory size", info.m_szMessage);
    // A capacity of 0 with a real buffer is an error, whereas 0 with a null buffer, as above, is a
    // size query.
    unsigned int zero = 0;
    EXPECT_EQ(-1, P_serializePolicyBuilder(builder, image.data(), &zero, info.m_szMessage));
    EXPECT_STREQ("Invalid data size", info.m_szMessage);
    // An add call compares the size passed in with its own record size, so 519 instead of 520 is
    // refused before it can count as a record.
    EXPECT_EQ(-1, P_addPolicyCharacterMap(builder, &map, 519, info.m_szMessage));
    EXPECT_STREQ("Invalid record size", info.m_szMessage);
    EXPECT_EQ(-1, P_addPolicyCharacterMap(builder, nullptr, 520, info.m_szMessage));
    EXPECT_STREQ("Null input", info.m_szMessage);
}

// The bucket is the name length divided by 8, rounded down, so 8 and 15 share bucket 1 and 255
// falls in bucket 31. Lengths 0 and 256 lie outside the range and return -18.
TEST_F(BuilderTest, UserBucketsAndSignedHashOrder)
{
    struct Case
    {
        size_t length;
        unsigned int bucket;
    } cases[] = {{7, 0}, {8, 1}, {15, 1}, {255, 31}};
    // All users below refer to role 5; it can have no access entries because no data element
    // exists.
    ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 5, {}));
    for (const auto& c : cases)
    {
        const std::string name(c.length, 'u');
        ASSERT_EQ(1, P_addPolicyUser(builder, name.c_str(), 1, 5, info.m_szMessage));
    }
    const stP_POLICY_HEADER* h = P_getPolicyBuilderHeader(builder);
    EXPECT_EQ(1u, h->m_userBuckets[0].m_ui4Count);
    EXPECT_EQ(2u, h->m_userBuckets[1].m_ui4Count);
    EXPECT_EQ(1u, h->m_userBuckets[31].m_ui4Count);
    // 8 bytes for hash and role offset plus 256 for the longest name, 255 characters and its zero.
    EXPECT_EQ(264u, h->m_userBuckets[31].m_ui4RecordSize);
    EXPECT_EQ(4u, h->m_ui4UserCount);
    EXPECT_EQ(-18, P_addPolicyUser(builder, "", 1, 5, info.m_szMessage));
    EXPECT_STREQ("Length of username is too long or zero", info.m_szMessage);
    EXPECT_EQ(-18, P_addPolicyUser(builder, std::string(256, 'x').c_str(), 1, 5, info.m_szMessage));

    // As signed numbers 0x80000000 is the lowest value and 0x7FFFFFFF the highest, so b sorts
    // first; an unsigned comparison would turn this round.
    st_USER_ROLE a{}, b{};
    a.m_ui4Hash = 0x7FFFFFFF;
    b.m_ui4Hash = 0x80000000;
    EXPECT_TRUE(P_sortOnHashid(b, a));
    EXPECT_FALSE(P_sortOnHashid(a, b));
}

// A role record holds a 4-byte id and 12 bytes per data element, rounded down to a multiple of 8
// and then raised by 8. One element gives 16 bytes and a stride of 24, two give 28 and 32, three
// give 40 and 48. A multiple of 8 therefore still gains 8 bytes.
TEST_F(BuilderTest, RoleStrideFollowsDataElementCount)
{
    // Indexed by the number of data elements. Entry 0 only fills the place, as the header holds 0
    // until the first element is added.
    const uint32_t expected[] = {8, 24, 32, 48};
    EXPECT_EQ(0u, P_getPolicyBuilderHeader(builder)->m_ui4RoleStride); // set by the first data element
    for (unsigned int d = 1; d <= 3; ++d)
    {
        stP_DATAELEMENT_KEY e =
            CPolicyFixture::DataElement("de" + std::to_string(d), QID_AES256_CBC, nullptr, 0);
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &e, sizeof(e), info.m_szMessage));
        EXPECT_EQ(expected[d], P_getPolicyBuilderHeader(builder)->m_ui4RoleStride) << d;
    }
}

// Follows ten code points, 48 to 57, into the image. A code-point entry holds the type, the
// highest code point plus one, a 16-bit index for every code point below that limit, the count,
// and the code points as a 16-bit list.
TEST_F(BuilderTest, CustomFormatCodepointTable)
{
    stP_CUSTOMFORMAT_RECORD meta{};
    meta.m_ui4Type = 77;
    meta.m_ui4Base = 10;
    ASSERT_EQ(1, P_addPolicyCustomFormatMetaData(builder, &meta, sizeof(meta), info.m_szMessage));
    stP_CUSTOMFORMAT_CODEPOINTS cp;
    cp.m_ui4Type = 77;
    cp.m_ui4Count = 10;
    // Allocated with malloc because the add call takes the array over: it clears the caller's
    // pointer, and the test has nothing left to free.
    cp.m_pCodepoints = static_cast<uint32_t*>(malloc(10 * sizeof(uint32_t)));
    for (uint32_t i = 0; i < 10; ++i)
    {
        cp.m_pCodepoints[i] = 48 + i;
    }
    ASSERT_EQ(1, P_addPolicyCustomFormatCodepointMap(builder, &cp, sizeof(cp), info.m_szMessage));
    EXPECT_EQ(nullptr, cp.m_pCodepoints);
    // 88 bytes of metadata plus 152 for the table entry.
    EXPECT_EQ(240u, P_getPolicyBuilderHeader(builder)->m_ui4CustomFormatSize);

    // A character map recomputes the offsets.
    stP_CHARACTERMAP_RECORD map{};
    ASSERT_EQ(1, P_addPolicyCharacterMap(builder, &map, sizeof(map), info.m_szMessage));
    const std::vector<unsigned char> image = Serialize();
    const size_t section = 1664 + 520;
    EXPECT_EQ(section, At32(image, 24));
    EXPECT_EQ(section + 240, At32(image, 36));
    // The entries follow the metadata records, here one of 88 bytes.
    const size_t entry = section + 88;
    EXPECT_EQ(77u, At32(image, entry));
    EXPECT_EQ(58u, At32(image, entry + 4));
    int16_t index[58];
    memcpy(index, image.data() + entry + 8, sizeof(index));
    // The index gives a code point's place in the list, or -1 if it is not part of the format: 47
    // gives -1, 48 gives 0 and 57 gives 9.
    for (int j = 0; j < 58; ++j)
    {
        EXPECT_EQ(j < 48 ? -1 : j - 48, index[j]) << j;
    }
    // The count follows 8 bytes of type and limit and 58 * 2 = 116 bytes of index.
    EXPECT_EQ(10u, At32(image, entry + 8 + 116));
    uint16_t list[10];
    memcpy(list, image.data() + entry + 8 + 116 + 4, sizeof(list));
    EXPECT_EQ(48, list[0]);
    EXPECT_EQ(57, list[9]);
    // The metadata record points at the table and the list within the section.
    EXPECT_EQ(88u + 8u, At32(image, section + 4));
    // Both offsets count from the start of the section and not of the image: 96 for the index, 216
    // for the list.
    EXPECT_EQ(88u + 8u + 116u + 4u, At32(image, section + 8));
    // 148 bytes of entry padded to 152, so the image ends at the section's end.
    EXPECT_EQ(section + 88 + 152, image.size());
}

// Builders whose records would not sit where the header says: serialised
// into a buffer with room to spare, none of them may give an image.
TEST_F(BuilderTest, ImageThatDisagreesWithItsHeaderIsRefused)
{
    auto addFormat = [&](uint32_t type)
    {
        stP_CUSTOMFORMAT_RECORD meta{};
        meta.m_ui4Type = type;
        return P_addPolicyCustomFormatMetaData(builder, &meta, sizeof(meta), info.m_szMessage);
    };
    // Adds count consecutive code points starting at first; the builder takes over the allocated
    // array, so it is not freed here.
    auto addTable = [&](uint32_t type, uint32_t first, uint32_t count)
    {
        stP_CUSTOMFORMAT_CODEPOINTS cp{type, count, static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)))};
        for (uint32_t i = 0; i < count; ++i)
        {
            cp.m_pCodepoints[i] = first + i;
        }
        return P_addPolicyCustomFormatCodepointMap(builder, &cp, sizeof(cp), info.m_szMessage);
    };
    auto addMap = [&]
    {
        stP_CHARACTERMAP_RECORD map{};
        return P_addPolicyCharacterMap(builder, &map, sizeof(map), info.m_szMessage);
    };
    auto addElement = [&]
    {
        stP_DATAELEMENT_KEY e = CPolicyFixture::DataElement("de", QID_AES256_CBC, nullptr, 0);
        return P_addPolicyDataElement(builder, &e, sizeof(e), info.m_szMessage);
    };
    // Two texts share the code -43, so the text is what shows which check refused the image.
    const char* mismatch = "Policy image does not match its header";
    const char* unpaired = "Custom formats and code-point tables do not pair up";
    // Each case fills a new builder through calls that all succeed; only serialising may fail.
    struct Case
    {
        const char* what;
        std::function<void()> fill;
        const char* text;
    } cases[] = {
        {"two custom formats, one code-point table",
         [&]
         {
             ASSERT_EQ(1, addFormat(1));
             ASSERT_EQ(1, addFormat(2));
             ASSERT_EQ(1, addTable(1, 32, 400));
         },
         unpaired},
        {"a code-point table without its custom format", [&] { ASSERT_EQ(1, addTable(1, 48, 10)); },
         unpaired},
        {"custom formats after a reset, no recomputing add since",
         [&]
         {
             // One format and one table pair up here, so the refusal must come from the header's
             // offsets and not from the pairing check.
             ASSERT_EQ(1, addMap());
             ASSERT_EQ(1, P_resetCharacterMapArray(&builder, info.m_szMessage));
             ASSERT_EQ(1, addFormat(77));
             ASSERT_EQ(1, addTable(77, 48, 1));
         },
         mismatch},
        {"code-point tables reset and added again",
         [&]
         {
             // Again one format and one table are left at the end, so the pairing check passes and
             // the mismatch is found later.
             ASSERT_EQ(1, addFormat(5));
             ASSERT_EQ(1, addTable(5, 48, 10));
             ASSERT_EQ(1, P_resetCustomFormatCodepointMap(&builder, info.m_szMessage));
             ASSERT_EQ(1, addTable(5, 48, 10));
             ASSERT_EQ(1, addElement());
         },
         mismatch},
        {"a role with more entries than data elements",
         [&]
         {
             // One data element gives a stride of 24, but three entries need 4 + 3 * 12 = 40
             // bytes, so the role would run into what follows it.
             ASSERT_EQ(1, addElement());
             ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1,
                                                  {CPolicyFixture::Access(2), CPolicyFixture::Access(2),
                                                   CPolicyFixture::Access(2)}));
             ASSERT_EQ(1,
                       P_addPolicyUser(builder, "alice", CPolicyFixture::Hash("alice"), 1, info.m_szMessage));
         },
         mismatch},
    };
    for (const Case& c : cases)
    {
        // Every case needs an empty builder, or records of the case before would count too.
        // TearDown destroys the last one.
        P_destroyPolicyBuilder(&builder, nullptr);
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, info.m_szMessage));
        // An ASSERT that fails inside fill leaves only the lambda, so the loop still goes on to
        // serialise.
        c.fill();
        const unsigned int needed = P_getPolicyBuilderSize(builder);
        // The 4096 spare bytes rule out a refusal for lack of room, which would be -16.
        std::vector<unsigned char> image(needed + 4096);
        unsigned int size = static_cast<unsigned int>(image.size());
        // Clears the message so that the text compared below comes from the serialise call.
        info = stP_RETURNINFO{};
        EXPECT_EQ(-43, P_serializePolicyBuilder(builder, image.data(), &size, info.m_szMessage))
            << c.what << ": " << size << " bytes written, header says " << needed;
        EXPECT_STREQ(c.text, info.m_szMessage) << c.what;
    }
}

// A codebook offered while there are no FPE properties returns 0 and leaves the image at the bare
// header. Once a property exists it is accepted and takes 4008 bytes: the 4-byte number passed
// with it, then 4004 bytes of data.
TEST_F(BuilderTest, FpeIvCodebookOnlyWithFpeProperties)
{
    // A fill value other than zero lets the check of the image's last byte show that the data was
    // copied to its end.
    std::vector<unsigned char> data(4004, 0xAB);
    stP_FPEIVCODEBOOK book{};
    book.m_pData = data.data();
    EXPECT_EQ(0, P_addFPEIVCodeBook(builder, &book, sizeof(book), 5, info.m_szMessage));
    EXPECT_EQ(1664u, Serialize().size());

    stP_FPE_PROP prop{};
    ASSERT_EQ(1, P_addFPEProp(builder, &prop, sizeof(prop), info.m_szMessage));
    ASSERT_EQ(1, P_addFPEIVCodeBook(builder, &book, sizeof(book), 5, info.m_szMessage));
    const std::vector<unsigned char> image = Serialize();
    ASSERT_EQ(1664u + 368u + 4008u, image.size());
    EXPECT_EQ(1664u + 368u, At32(image, 476));
    EXPECT_EQ(5u, At32(image, 1664 + 368));
    EXPECT_EQ(0xAB, image.back());
}

// A whole policy in publication order; every count, offset and record is
// checked against offsets computed here from the layout alone.
TEST_F(BuilderTest, FullPolicyMatchesIndependentLayout)
{
    const uint32_t roles[] = {11, 12};
    const unsigned int D = 3;
    for (uint32_t r : roles)
    {
        // The third entry's operations equal the role id, 11 or 12, so that a record can be
        // recognised in the image.
        ASSERT_EQ(1, CPolicyFixture::AddRole(builder, r,
                                             {CPolicyFixture::Access(2 + (r & 1)), CPolicyFixture::Access(8),
                                              CPolicyFixture::Access(r & 0xFF)}));
    }
    stP_CHARACTERMAP_RECORD maps[2] = {};
    maps[0].m_ui4Type = 1;
    maps[1].m_ui4Type = 2;
    for (auto& m : maps)
    {
        ASSERT_EQ(1, P_addPolicyCharacterMap(builder, &m, sizeof(m), info.m_szMessage));
    }
    stP_CUSTOMFORMAT_RECORD meta{};
    meta.m_ui4Type = 9;
    ASSERT_EQ(1, P_addPolicyCustomFormatMetaData(builder, &meta, sizeof(meta), info.m_szMessage));
    // The highest code point, 300, sets the index length to 301 although the format has only three
    // code points.
    stP_CUSTOMFORMAT_CODEPOINTS cp{9, 3, static_cast<uint32_t*>(malloc(3 * sizeof(uint32_t)))};
    cp.m_pCodepoints[0] = 65;
    cp.m_pCodepoints[1] = 66;
    cp.m_pCodepoints[2] = 300;
    ASSERT_EQ(1, P_addPolicyCustomFormatCodepointMap(builder, &cp, sizeof(cp), info.m_szMessage));
    std::vector<stP_DATAELEMENT_KEY> elements;
    for (unsigned int d = 0; d < D; ++d)
    {
        // Kept in a vector so that the image can be compared with the same records later.
        elements.push_back(
            CPolicyFixture::DataElement("element" + std::to_string(d), QID_AES256_CBC, nullptr, 0));
        ASSERT_EQ(
            1, P_addPolicyDataElement(builder, &elements.back(), sizeof(elements.back()), info.m_szMessage));
    }
    // The name lengths 5, 8, 3 and 21 spread the users over buckets 0, 1, 0 and 2.
    ASSERT_EQ(1, CPolicyFixture::AddUsers(
                     builder, {{"alice", 11}, {"ALLUSERS", 12}, {"bob", 12}, {"a.very.long.user.name", 11}}));
    stP_KEYID_KEY key{};
    key.m_ui4KeyId = 3;
    ASSERT_EQ(1, P_addKeyWithKeyId(builder, &key, sizeof(key), info.m_szMessage));
    stP_TRUSTED_APP apps[2] = {CPolicyFixture::TrustedApp("a", "app*", "*"),
                               CPolicyFixture::TrustedApp("b", "x?y", "root")};
    for (auto& a : apps)
    {
        ASSERT_EQ(1, P_addTrustedApplication(builder, &a, sizeof(a), info.m_szMessage));
    }
    stP_FPE_PROP prop{};
    prop.m_ui4Id = 2;
    ASSERT_EQ(1, P_addFPEProp(builder, &prop, sizeof(prop), info.m_szMessage));
    std::vector<unsigned char> ivData(4004, 1);
    stP_FPEIVCODEBOOK book{};
    book.m_pData = ivData.data();
    ASSERT_EQ(1, P_addFPEIVCodeBook(builder, &book, sizeof(book), 10, info.m_szMessage));

    const std::vector<unsigned char> image = Serialize();

    // The reference layout.
    const size_t stride = ((D * 12 + 4) / 8) * 8 + 8;
    // Two bytes for each of 301 index places and 3 list places, plus 100 for metadata (88), type,
    // limit and count (4 each): 708, rounded up to 712.
    const size_t cfSize = (2 * 301 + 2 * 3 + 100 + 7) / 8 * 8;
    // Each offset is the one before plus the size of that section, so a change in one record size
    // moves all that follow: 2704 here, then 3416, 4304 for the roles, and 9418 in total.
    const size_t cfOffset = 1664 + 2 * 520;
    const size_t deOffset = cfOffset + cfSize;
    const size_t roleOffset = deOffset + D * 296;
    const size_t bucket0 = roleOffset + 2 * stride; // "alice", "bob"
    const size_t bucket1 = bucket0 + 2 * 16;        // "ALLUSERS"
    const size_t bucket2 = bucket1 + 1 * 24;        // the 21-character name
    const size_t keyOffset = bucket2 + 1 * 32;
    const size_t appOffset = keyOffset + 168;
    const size_t fpeOffset = appOffset + 2 * 193;
    const size_t ivOffset = fpeOffset + 368;
    const size_t total = ivOffset + 4008;

    // Pairs of a header offset and the value expected there. Offsets 56 to 84 cover count and
    // offset of the first three user buckets.
    struct Field
    {
        size_t offset;
        size_t expected;
    } fields[] = {{12, 2},          {20, 1},          {24, cfOffset},   {28, cfSize},     {32, D},
                  {36, deOffset},   {40, 2},          {44, roleOffset}, {48, stride},     {52, 4},
                  {56, 2},          {60, bucket0},    {68, 1},          {72, bucket1},    {80, 1},
                  {84, bucket2},    {440, keyOffset}, {444, 1},         {448, total},     {452, 2},
                  {456, appOffset}, {460, 193},       {464, 1},         {468, fpeOffset}, {472, 368},
                  {476, ivOffset}};
    for (const auto& f : fields)
    {
        EXPECT_EQ(f.expected, At32(image, f.offset)) << "header offset " << f.offset;
    }
    // Empty buckets take no room, so from bucket 3 on each offset is where the users end, which is
    // where the keys begin.
    for (unsigned int i = 3; i < 32; ++i)
    {
        EXPECT_EQ(0u, At32(image, 56 + 12 * i)) << i;
        EXPECT_EQ(keyOffset, At32(image, 60 + 12 * i)) << i;
    }
    ASSERT_EQ(total, image.size());
    // Comparing the second record and not the first also proves the distance between records.
    EXPECT_EQ(0, memcmp(image.data() + 1664 + 520, &maps[1], 520));
    EXPECT_EQ(0, memcmp(image.data() + deOffset + 296, &elements[1], 296));
    // Role 12: id, then its three entries, then zeros to the stride.
    EXPECT_EQ(12u, At32(image, roleOffset + stride));
    // The first byte of the third entry, its operations, which is the role id 12.
    EXPECT_EQ(12, image[roleOffset + stride + 4 + 2 * 12]);
    // Bytes 40 to 47 of the 48-byte record.
    for (size_t i = roleOffset + stride + 4 + 3 * 12; i < roleOffset + 2 * stride; ++i)
    {
        EXPECT_EQ(0, image[i]) << i;
    }
    // Users: hash, the role record offset, name; bucket 0 sorted by signed hash.
    const int32_t h0 = static_cast<int32_t>(At32(image, bucket0));
    // The cast to signed matters: a hash with its top bit set must come first, and compared
    // unsigned it would come last.
    const int32_t h1 = static_cast<int32_t>(At32(image, bucket0 + 16));
    EXPECT_LT(h0, h1);
    EXPECT_EQ(CPolicyFixture::Hash("ALLUSERS"), At32(image, bucket1));
    // A user record holds the image offset of its role and not the role id. Role 12 was added
    // second, so it lies one stride after role 11.
    EXPECT_EQ(roleOffset + stride, At32(image, bucket1 + 4));
    EXPECT_STREQ("ALLUSERS", reinterpret_cast<const char*>(image.data() + bucket1 + 8));
    EXPECT_STREQ("a.very.long.user.name", reinterpret_cast<const char*>(image.data() + bucket2 + 8));
    EXPECT_EQ(roleOffset, At32(image, bucket2 + 4));
    EXPECT_EQ(3u, At32(image, keyOffset));
    EXPECT_EQ(0, memcmp(image.data() + appOffset + 193, &apps[1], 193));
    EXPECT_EQ(2u, At32(image, fpeOffset));
    EXPECT_EQ(10u, At32(image, ivOffset));
}

// A reset drops the records and their count but leaves the timestamp, the locking mode and the
// role stride as they were.
TEST_F(BuilderTest, ResetsEmptyTheArraysButKeepFlags)
{
    ASSERT_EQ(1, P_setPolicyTimestamp(builder, 1234, info.m_szMessage));
    ASSERT_EQ(1, P_setPolicyLockingMode(builder, 1, info.m_szMessage));
    stP_DATAELEMENT_KEY e = CPolicyFixture::DataElement("x", QID_AES256_CBC, nullptr, 0);
    ASSERT_EQ(1, P_addPolicyDataElement(builder, &e, sizeof(e), info.m_szMessage));
    ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1, {CPolicyFixture::Access(2)}));
    ASSERT_EQ(1, P_addPolicyUser(builder, "user", 1, 1, info.m_szMessage));
    // The three resets have the same signature, so one loop can call them; data elements go first,
    // while roles and users still exist.
    for (auto reset : {P_resetDataElementArray, P_resetRoleAccessArray, P_resetUserArray})
    {
        ASSERT_EQ(1, reset(&builder, info.m_szMessage));
    }
    const stP_POLICY_HEADER* h = P_getPolicyBuilderHeader(builder);
    EXPECT_EQ(0u, h->m_ui4DataElementCount);
    EXPECT_EQ(0u, h->m_ui4RoleCount);
    EXPECT_EQ(0u, h->m_ui4UserCount);
    EXPECT_EQ(1234u, h->m_ui4Timestamp);
    uint32_t mode = 0;
    ASSERT_EQ(1, P_getPolicyLockingMode(builder, &mode, info.m_szMessage));
    EXPECT_EQ(1u, mode);
    // 24 is the stride for the one data element that was added.
    EXPECT_EQ(24u, h->m_ui4RoleStride); // no reset changes the stride
    // With all arrays empty the size is back to the header alone.
    EXPECT_EQ(1664u, P_getPolicyBuilderSize(builder));
}
} // namespace
