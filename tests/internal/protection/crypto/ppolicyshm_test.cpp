/*
 * Builds policy images in memory and reads keys back through P_ExportKeyFromSHM, checking the key
 * bytes, attributes, return codes and messages. Wrapped records from wrapKey are copied into the
 * builder's element and key-id entries by putOwnKey and putKey, and Build then turns the entries
 * into the bytes that exportKey reads. Damage is done either to the entries before Build or to the
 * finished bytes after it. The last test drives PolicyShmCheckOne with randomly damaged and
 * shortened input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "policyshm_check.h"
#include "ppolicyshm.h"
#include "pscramble.h"
#include "zavpolicyimage.h"
#include "zavtesthex.h"

namespace
{

using Bytes = std::vector<unsigned char>;

Bytes wrapKey(const Bytes& key)
{
    // Holds the capacity on the way in and the record size on the way out; a 32-byte key takes 90
    // of the 128 bytes.
    unsigned int length = 128;
    Bytes out(length);
    EXPECT_EQ(
        P_WrapScrambleKey(key.data(), static_cast<unsigned int>(key.size()), out.data(), &length, nullptr),
        1);
    out.resize(length);
    return out;
}

// The record has to fit m_abWrappedKey, since its own size decides how much is copied.
void putOwnKey(stP_DATAELEMENT_KEY& e, const Bytes& wrapped)
{
    e.m_ui4KeyLength = static_cast<uint32_t>(wrapped.size());
    memcpy(e.m_abWrappedKey, wrapped.data(), wrapped.size());
}

void putKey(stP_KEYID_KEY& k, const Bytes& wrapped)
{
    k.m_ui4KeyLength = static_cast<uint32_t>(wrapped.size());
    memcpy(k.m_abWrappedKey, wrapped.data(), wrapped.size());
}

// The fill bytes differ from key to key, so a key taken from the wrong entry shows up in the
// comparison.
const Bytes kOwn(32, 0x11);
const Bytes kKey5(32, 0x55);
const Bytes kOther5(32, 0x77);

// Two data elements; "cards" has key ids 5 and 6, "names" has its own key 5.
CZavPolicyImage sampleImage()
{
    CZavPolicyImage image;
    // The order of adding sets the index used by the tests: "names" is 0 and "cards" is 1. Each
    // returned entry is filled before the next one is added.
    stP_DATAELEMENT_KEY& names = image.AddDataElement("names", QID_AES128_CBC);
    putOwnKey(names, wrapKey(Bytes(16, 0x22)));
    stP_DATAELEMENT_KEY& cards = image.AddDataElement("cards", QID_AES256_CBC);
    cards.m_ui1PaddingType = PADDING_PKCS5;
    cards.m_ui1IvType = IV_SYSTEM_APPEND;
    cards.m_ui1ChecksumType = CHECKSUM_CRC32;
    putOwnKey(cards, wrapKey(kOwn));
    // Key id 5 exists under both names with different keys, so a lookup by id alone would return
    // the wrong one for one of them.
    putKey(image.AddKeyIdKey("names", 5), wrapKey(kOther5));
    putKey(image.AddKeyIdKey("cards", 5), wrapKey(kKey5));
    putKey(image.AddKeyIdKey("cards", 6), wrapKey(Bytes(32, 0x66)));
    return image;
}

int exportKey(const Bytes& image, unsigned int index, unsigned int keyId, stP_KEY& key,
              std::string* text = nullptr)
{
    stP_RETURNINFO msg{};
    // Preset to a value no test expects, so that a 0 seen afterwards must have been written by the
    // export.
    key.m_ui4KeyId = 99;
    int rc = P_ExportKeyFromSHM(image.data(), image.size(), index, keyId, &key, &msg);
    if (text != nullptr)
    {
        *text = msg.m_szMessage;
    }
    return rc;
}

Bytes keyBytes(const stP_KEY& key)
{
    return Bytes(key.m_key.m_abData, key.m_key.m_abData + key.m_key.m_ui4Length);
}

} // namespace

TEST(ExportKeyFromShm, OwnKeyAndKeyIdKeys)
{
    CZavPolicyImage builder = sampleImage();
    const Bytes image = builder.Build();
    stP_KEY key;
    ASSERT_EQ(exportKey(image, 1, 0, key), 1);
    EXPECT_EQ(keyBytes(key), kOwn);
    EXPECT_EQ(key.m_ui4KeyId, 0u);
    EXPECT_EQ(key.m_eAlgorithm, QID_AES256_CBC);
    EXPECT_EQ(key.m_ePaddingType, PADDING_PKCS5);
    EXPECT_EQ(key.m_eIvType, IV_SYSTEM_APPEND);
    EXPECT_EQ(key.m_eChecksumType, CHECKSUM_CRC32);

    ASSERT_EQ(exportKey(image, 1, 5, key), 1);
    EXPECT_EQ(keyBytes(key), kKey5); // not the record of "names" with the same id
    // The exported id is 0 even though key id 5 was asked for.
    EXPECT_EQ(key.m_ui4KeyId, 0u);
    ASSERT_EQ(exportKey(image, 0, 5, key), 1);
    EXPECT_EQ(keyBytes(key), kOther5);
    ASSERT_EQ(exportKey(image, 0, 0, key), 1);
    EXPECT_EQ(key.m_key.m_ui4Length, 16u);

    std::string text;
    // Id 6 exists, but under "cards"; asking for it through index 0 must not find it.
    EXPECT_EQ(exportKey(image, 0, 6, key, &text), -8);
    EXPECT_EQ(text, "No such data element key");
    EXPECT_EQ(exportKey(image, 1, 7, key, &text), -8);

    // The image sitting at the start of a segment-sized block reads the same.
    Bytes segment(P_POLICY_SHM_SIZE, 0);
    std::copy(image.begin(), image.end(), segment.begin());
    ASSERT_EQ(exportKey(segment, 1, 5, key), 1);
    EXPECT_EQ(keyBytes(key), kKey5);
}

// A reader that assumed a whole segment read past any smaller buffer; every
// caller has to say how large its image is.
namespace
{
// Takes part in overload resolution only if P_ExportKeyFromSHM can be called with these argument
// types. The literal 0 passed by the test matches int better than the ellipsis, so this overload
// wins whenever it is viable and the one below answers false otherwise.
template <typename... Args>
constexpr auto exportsWith(int) -> decltype(P_ExportKeyFromSHM(std::declval<Args>()...), true)
{
    return true;
}
template <typename... Args> constexpr bool exportsWith(...)
{
    return false;
}
} // namespace

TEST(ExportKeyFromShm, TakesOnlyAnImageWithItsSize)
{
    // The extra parentheses keep the commas of the template arguments from splitting the macro
    // argument.
    EXPECT_FALSE((exportsWith<const void*, unsigned int, unsigned int, stP_KEY*, stP_RETURNINFO*>(0)));
    EXPECT_TRUE((exportsWith<const void*, size_t, unsigned int, unsigned int, stP_KEY*, stP_RETURNINFO*>(0)));
}

// In a version 1 image the key id plays no part: id 6, which has an entry, and id 4242, which has
// none, both give the element's own key.
TEST(ExportKeyFromShm, VersionOneIgnoresKeyIds)
{
    CZavPolicyImage builder = sampleImage();
    builder.Header().m_ui4Version = 1;
    const Bytes image = builder.Build();
    stP_KEY key;
    ASSERT_EQ(exportKey(image, 1, 6, key), 1);
    EXPECT_EQ(keyBytes(key), kOwn);
    ASSERT_EQ(exportKey(image, 1, 4242, key), 1);
    EXPECT_EQ(keyBytes(key), kOwn);
}

TEST(ExportKeyFromShm, ImagesThatDoNotFitAreRefused)
{
    struct Row
    {
        const char* name;
        void (*change)(stP_POLICY_HEADER&);
        unsigned int index, keyId;
        int rc;
    };
    // Trouble with the data elements answers -8 and trouble with the key-id table -43. With a
    // count of 0x40000000 index 1 is below the count, so the refusal has to come from the table
    // not fitting the image. An offset of 0xFFFFFFFF would wrap to a small number if a size were
    // added to it in 32 bits.
    const Row rows[] = {
        {"index at the count", [](stP_POLICY_HEADER&) {}, 2, 0, -8},
        {"data elements past the end", [](stP_POLICY_HEADER& h) { h.m_ui4DataElementOffset = 0xFFFFFF00; }, 0,
         0, -8},
        {"data-element count too large", [](stP_POLICY_HEADER& h) { h.m_ui4DataElementCount = 0x40000000; },
         1, 0, -8},
        {"key-id table past the end", [](stP_POLICY_HEADER& h) { h.m_ui4KeyIdKeyCount = 0x7FFFFFFF; }, 1, 5,
         -43},
        {"key-id offset wraps", [](stP_POLICY_HEADER& h) { h.m_ui4KeyIdKeyOffset = 0xFFFFFFFF; }, 1, 5, -43},
    };
    for (const Row& r : rows)
    {
        CZavPolicyImage builder = sampleImage();
        Bytes image = builder.Build();
        stP_POLICY_HEADER header;
        // The header is copied out, changed and copied back, which avoids accessing the byte
        // buffer through a struct pointer.
        memcpy(&header, image.data(), sizeof(header));
        r.change(header);
        memcpy(image.data(), &header, sizeof(header));
        stP_KEY key;
        EXPECT_EQ(exportKey(image, r.index, r.keyId, key), r.rc) << r.name;
    }
    stP_KEY key;
    Bytes cut = sampleImage().Build();
    // No header field is altered here; the shorter size alone must lead to the refusal.
    cut.resize(1000);
    EXPECT_EQ(exportKey(cut, 0, 0, key), -43);
}

TEST(ExportKeyFromShm, NamesAndKeyLengthsAreBounded)
{
    CZavPolicyImage builder;
    stP_DATAELEMENT_KEY& e = builder.AddDataElement("", QID_AES256_CBC);
    // The name fills its whole field, so the reader has to stop comparing at the field's end. All
    // the names here are equal and the ids 3 and 4 tell the key entries apart.
    memset(e.m_szName, 'n', sizeof(e.m_szName)); // no terminator
    putOwnKey(e, wrapKey(kOwn));
    stP_KEYID_KEY& k = builder.AddKeyIdKey("", 3);
    memset(k.m_szDataElementName, 'n', sizeof(k.m_szDataElementName));
    putKey(k, wrapKey(kKey5));
    stP_KEYID_KEY& bad = builder.AddKeyIdKey("", 4);
    memset(bad.m_szDataElementName, 'n', sizeof(bad.m_szDataElementName));
    putKey(bad, wrapKey(kKey5));
    // Set after putKey, which stores the true length. The wrapped bytes are still good, so only
    // the length can cause the refusal.
    bad.m_ui4KeyLength = 105; // longer than its field
    const Bytes image = builder.Build();
    stP_KEY key;
    ASSERT_EQ(exportKey(image, 0, 3, key), 1);
    EXPECT_EQ(keyBytes(key), kKey5);
    std::string text;
    EXPECT_EQ(exportKey(image, 0, 4, key, &text), -43);
    EXPECT_EQ(text, "Invalid key data");
}

TEST(ExportKeyFromShm, DamagedWrappedKeyIsPassedOn)
{
    CZavPolicyImage builder;
    stP_DATAELEMENT_KEY& e = builder.AddDataElement("cards", QID_AES256_CBC);
    Bytes wrapped = wrapKey(kOwn);
    // Bytes 2 to 5 hold the export format with the high byte first, so 00 00 00 04 becomes 01 00
    // 00 04.
    wrapped[2] = 1; // export format 0x01000004
    putOwnKey(e, wrapped);
    const Bytes image = builder.Build();
    stP_KEY key;
    std::string text;
    EXPECT_EQ(exportKey(image, 0, 0, key, &text), -43);
    EXPECT_EQ(text, "Unsupported export format");
    // The algorithm is filled in although the call failed, so a caller must go by the return code
    // and not by the fields.
    EXPECT_EQ(key.m_eAlgorithm, QID_AES256_CBC);
}

TEST(ExportKeyFromShm, MutatedImagesKeepEveryReaderInBounds)
{
    // Valid image first, then deterministic damage to the fields readers trust.
    const Bytes valid = sampleImage().Build();
    ASSERT_TRUE(PolicyShmCheckOne(valid.data(), valid.size()));
    const size_t hot[] = {4, 32, 33, 35, 36, 39, 440, 443, 444, 447};
    // A fixed seed gives the same offsets, values and cut lengths on each run, so a failing round
    // can be repeated by its number.
    uint32_t seed = 2024;
    auto next = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a short period, and the loop below tests
        // the lowest bit, so the bottom eight are dropped.
        return seed >> 8;
    };
    for (int round = 0; round < 400; ++round)
    {
        Bytes image = valid;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t r = next();
            const size_t pos = (r & 1) != 0 ? hot[r % (sizeof(hot) / sizeof(hot[0]))] : r % image.size();
            image[pos] = static_cast<unsigned char>(next());
        }
        if (round % 5 == 0)
        {
            // The new size runs from 0 to one less than the full size, so an empty image is
            // possible too.
            image.resize(next() % image.size());
        }
        ASSERT_TRUE(PolicyShmCheckOne(image.data(), image.size())) << round;
    }
    // Wrapped keys and persistent records cut at every length.
    Bytes wrapped = wrapKey(kOwn);
    for (size_t n = 0; n <= wrapped.size(); ++n)
    {
        ASSERT_TRUE(PolicyShmCheckOne(wrapped.data(), n)) << n;
        // Skipping the six bytes of version and export format puts the inner record first, where
        // the persistent reader expects its header. Up to n = 6 nothing is left and the size is
        // held at 0 instead of wrapping.
        ASSERT_TRUE(PolicyShmCheckOne(wrapped.data() + 6, n > 6 ? n - 6 : 0)) << n;
    }
}
