/*
 * Checks CKeyProperties as a parser of setting names and as a holder of key settings. The static
 * parsers return 1 and set their output, or return 0 and leave it alone, with the key token flag
 * as the lenient exception. Initialize has a numeric form that answers -1 to a refused setting and
 * a text form that answers 0 to a bad name; both derive the key type from the algorithm. The last
 * test passes import and export parts in and out and reads them through a copy.
 */
#include "ckeyproperties.h"

#include <gtest/gtest.h>

namespace
{
// The id is what the output must hold after the call: the parsed number, or the preset 99 where
// the result is 0.
struct stParseCase
{
    const char* name;
    int result;
    unsigned int id;
};

// Triple DES is spelled QID_3DES_ for the parser but QID_DES_EDE3_ by AlgorithmToString, so a
// printed name such as the one for id 31 does not parse back.
const stParseCase kAlgorithmNames[] = {
    {"QID_NONE", 1, 0},
    {"QID_AES128_CBC", 1, 1},
    {"QID_AES128_DTP", 1, 2},
    {"QID_AES128_CFB", 1, 3},
    {"QID_AES128_CUSP", 1, 4},
    {"QID_AES128_DTP2", 1, 5},
    {"QID_AES192_CBC", 1, 6},
    {"QID_AES192_DTP", 1, 7},
    {"QID_AES192_CFB", 1, 8},
    {"QID_AES256_CBC", 1, 11},
    {"QID_AES256_DTP", 1, 12},
    {"QID_AES256_CFB", 1, 13},
    {"QID_AES256_FCE", 1, 15},
    {"QID_AES256_CUSP", 1, 16},
    {"QID_AES256_DTP2", 1, 17},
    {"QID_DES_CBC", 1, 21},
    {"QID_DES_DTP", 1, 22},
    {"QID_DES_CFB", 1, 23},
    {"QID_3DES_CBC", 1, 31},
    {"QID_3DES_DTP", 1, 32},
    {"QID_3DES_CFB", 1, 33},
    {"QID_3DES_CUSP", 1, 35},
    {"QID_3DES_DTP2", 1, 36},
    {"QID_SHA1_HMAC", 1, 46},
    {"QID_SHA1_DTP2", 1, 48},
    {"QID_ARC4", 1, 110},
    {"QID_BLOWFISH", 1, 115},
    {"QID_FPE", 1, 116},
    {"QID_TOKEN", 1, 120},
    // printer-only spellings and ids, case and empty text
    {"QID_DES_EDE3_CBC", 0, 99},
    {"QID_CRC", 0, 99},
    {"QID_SHA1", 0, 99},
    {"QID_RSA", 0, 99},
    {"QID_PBE_PKCS5V2", 0, 99},
    {"qid_aes256_cbc", 0, 99},
    {"", 0, 99},
    {"QID_AES256_CBC ", 0, 99},
};

struct stSettingCase
{
    // Fits the static padding, iv and checksum parsers, so one loop can drive them. IvSetting and
    // ChecksumSetting also exist without arguments, and this pointer type selects the overload
    // that takes a name and an output.
    int (*parse)(const PString&, unsigned char&);
    const char* name;
    int result;
    unsigned char value;
};

// Whole names are needed: IV_SYSTEM is refused although it begins IV_SYSTEM_APPEND, and lower case
// is refused too.
const stSettingCase kSettingNames[] = {
    {CKeyProperties::PaddingSetting, "PADDING_NONE", 1, 1},
    {CKeyProperties::PaddingSetting, "PADDING_PKCS5", 1, 2},
    {CKeyProperties::PaddingSetting, "PADDING_RSA_PKCS1_V15", 1, 6},
    {CKeyProperties::PaddingSetting, "padding_pkcs5", 0, 99},
    {CKeyProperties::IvSetting, "IV_NONE", 1, 0},
    {CKeyProperties::IvSetting, "IV_SYSTEM_APPEND", 1, 6},
    {CKeyProperties::IvSetting, "IV_SYSTEM", 0, 99},
    {CKeyProperties::ChecksumSetting, "CHECKSUM_NONE", 1, 0},
    {CKeyProperties::ChecksumSetting, "CHECKSUM_CRC32", 1, 1},
    {CKeyProperties::ChecksumSetting, "CHECKSUM_CRC32_APPEND", 1, 6},
    {CKeyProperties::ChecksumSetting, "", 0, 99},
};
} // namespace

TEST(CKeyProperties, ParsesAlgorithmNamesExactly)
{
    for (const stParseCase& c : kAlgorithmNames)
    {
        // 99 is not the id of an accepted name, so a refused name that still wrote to the output
        // would be noticed.
        unsigned int id = 99;
        EXPECT_EQ(CKeyProperties::AlgorithmId(PString(c.name), id), c.result) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
}

TEST(CKeyProperties, ParsesSettingNamesExactly)
{
    for (const stSettingCase& c : kSettingNames)
    {
        unsigned char value = 99;
        EXPECT_EQ(c.parse(PString(c.name), value), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    unsigned int format = 99;
    EXPECT_EQ(CKeyProperties::Format(PString("CPT_EXPORT_SHMEM"), format), 1);
    EXPECT_EQ(format, 32u);
    // The refused name must leave the 32 from the call before it in place.
    EXPECT_EQ(CKeyProperties::Format(PString("CPT_EXPORT_ANY"), format), 0);
    EXPECT_EQ(format, 32u);
}

TEST(CKeyProperties, KeyTokenTextsOtherThanTheExactNamesKeepTheFlag)
{
    // Only "", "NO" and "YES" set the flag, compared case-sensitively; every
    // other text is accepted as it comes in downloaded key settings.
    const struct
    {
        const char* text;
        unsigned int value;
    } cases[] = {{"", 0},    {"NO", 0},  {"YES", 1}, {"no", 7},  {"No", 7},
                 {"Yes", 7}, {"yes", 7}, {"1", 7},   {" NO", 7}, {"YES ", 7}};
    for (const auto& c : cases)
    {
        // A preset of 7 tells a kept flag from one that was set: "NO" turns it into 0, "no" leaves
        // 7, and both calls return 1.
        unsigned int value = 7;
        EXPECT_EQ(CKeyProperties::IsKeyToken(PString(c.text), value), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Through the text form the flag stays at its default of 0.
    for (const char* text : {"no", "Yes"})
    {
        CKeyProperties properties;
        ASSERT_EQ(properties.Initialize(PString("CHECKSUM_CRC32"), PString("IV_NONE"), PString("QID_AES256_CBC"),
                                        PString("PADDING_PKCS5"), PString("CPT_EXPORT_SCRAMBLED"), PString(text),
                                        PString("label"), PString()),
                  1)
            << text;
        // The preset 9 shows that the 0 comes from the getter. The key type check then confirms
        // that the odd flag text did not stop the rest of the settings from being taken.
        unsigned int token = 9;
        properties.GetIsKeyToken(token);
        EXPECT_EQ(token, 0u) << text;
        EXPECT_STREQ(properties.KeyType().c_str(), "AES256") << text;
    }
}

TEST(CKeyProperties, NumericInitializeChecksSettingsAndDerivesKeyType)
{
    CKeyProperties refused;
    // The arguments are checksum, iv, algorithm, padding, format, key token flag, label and uid.
    // Padding 0 is refused here, and neither the algorithm nor the key type may change; the two
    // later calls are refused for checksum 7 and iv 1.
    EXPECT_EQ(refused.Initialize(0, 0, 11, 0, 4, 0, PString("l"), PString("u")), -1);
    EXPECT_STREQ(refused.KeyType().c_str(), "NONE");
    unsigned int id = 99;
    refused.GetAlgorithmId(id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(refused.Initialize(7, 0, 11, 2, 4, 0, PString(), PString()), -1);
    EXPECT_EQ(refused.Initialize(0, 1, 11, 2, 4, 0, PString(), PString()), -1);

    const struct
    {
        // The key type follows the algorithm, not its mode: 1 gives AES128 and 8 gives AES192. Ids
        // 110 and 116 count as AES256, while 45, 91 and 120 have no key type and leave a fresh
        // object at NONE.
        unsigned int algorithm;
        const char* keyType;
    } cases[] = {{45, "NONE"}, {110, "AES256"}, {116, "AES256"}, {1, "AES128"},           {8, "AES192"},
                 {21, "DES"},  {36, "DES3"},    {48, "HMAC32"},  {72, "RSA1024_PRIVATE"}, {120, "NONE"},
                 {91, "NONE"}};
    for (const auto& c : cases)
    {
        CKeyProperties properties;
        EXPECT_EQ(properties.Initialize(1, 6, c.algorithm, 2, 68, 1, PString("label"), PString("uid")), 1);
        EXPECT_STREQ(properties.KeyType().c_str(), c.keyType) << c.algorithm;
    }

    CKeyProperties properties;
    // Type 5 is DES3. It has to be set before Initialize to show that algorithm 45 leaves it
    // alone, where a fresh object in the loop above stayed at NONE.
    properties.SetKeyType(5);
    // An id without a key type keeps the one set before.
    EXPECT_EQ(properties.Initialize(1, 6, 45, 2, 68, 1, PString("label"), PString("uid")), 1);
    EXPECT_STREQ(properties.KeyType().c_str(), "DES3");
    unsigned int format = 0, token = 0;
    unsigned char checksum = 0, iv = 0, padding = 0;
    PString label, uid;
    properties.GetExportFormat(format);
    properties.GetIsKeyToken(token);
    properties.GetChecksumSettings(checksum);
    properties.GetIvSettings(iv);
    properties.GetPaddingSettings(padding);
    properties.GetKeyLabel(label);
    properties.GetKeyidUID(uid);
    // Each value is traced back to its place in the call: 68 was the fifth argument, the flag the
    // sixth, checksum 1 the first, iv 6 the second and padding 2 the fourth.
    EXPECT_EQ(format, 68u);
    EXPECT_EQ(token, 1u);
    EXPECT_EQ(checksum, 1);
    EXPECT_EQ(iv, 6);
    EXPECT_EQ(padding, 2);
    EXPECT_STREQ(label.c_str(), "label");
    EXPECT_STREQ(uid.c_str(), "uid");
    // The forms without arguments return short codes instead of the parser's names: checksum 1 is
    // CHKCRC, not CHECKSUM_CRC32, and iv 6 is IVSA, not IV_SYSTEM_APPEND.
    EXPECT_STREQ(properties.ChecksumSetting().c_str(), "CHKCRC");
    EXPECT_STREQ(properties.IvSetting().c_str(), "IVSA");
}

TEST(CKeyProperties, TextInitializeStopsAtFirstBadName)
{
    // An empty format is accepted, but SCRAMBLED without its prefix is not. The key token text
    // "maybe" does not stop the call, in line with the lenient flag parser.
    const struct
    {
        const char* checksum;
        const char* algorithm;
        const char* format;
        const char* keyToken;
        int result;
    } cases[] = {
        {"CHECKSUM_CRC32", "QID_AES256_CBC", "", "NO", 1},
        {"CHECKSUM_CRC32", "QID_AES256_CBC", "CPT_EXPORT_SCRAMBLED", "YES", 1},
        {"CHECKSUM_CRC32", "QID_AES256_CBC", "SCRAMBLED", "NO", 0},
        {"CHECKSUM", "QID_AES256_CBC", "", "NO", 0},
        {"CHECKSUM_CRC32", "QID_DES_EDE3_CBC", "", "NO", 0},
        {"CHECKSUM_CRC32", "QID_AES256_CBC", "", "maybe", 1},
    };
    for (const auto& c : cases)
    {
        CKeyProperties properties;
        EXPECT_EQ(properties.Initialize(PString(c.checksum), PString("IV_NONE"), PString(c.algorithm),
                                        PString("PADDING_PKCS5"), PString(c.format), PString(c.keyToken),
                                        PString(), PString()),
                  c.result)
            << c.checksum << " " << c.algorithm << " " << c.format << " " << c.keyToken;
        // The row with the bad format has a good algorithm name and still ends at NONE, so a
        // failed call must not leave a derived key type behind.
        EXPECT_STREQ(properties.KeyType().c_str(), c.result == 1 ? "AES256" : "NONE");
    }
    CKeyProperties properties;
    properties.Initialize(PString("CHECKSUM_NONE"), PString("IV_NONE"), PString("QID_AES256_CBC"),
                          PString("PADDING_PKCS5"), PString(""), PString(""), PString(), PString());
    // The preset 99 shows that the empty format text really yields 0.
    unsigned int format = 99;
    properties.GetExportFormat(format);
    EXPECT_EQ(format, 0u);
}

TEST(CKeyProperties, PaddingFollowsBlockCiphers)
{
    // The output is a padding name, not a number. QID_AES256_CUSP and QID_SHA1_HMAC get
    // PADDING_NONE, while QID_FPE is treated like the CBC ciphers. A name the algorithm parser
    // refuses gives 0 and leaves the text alone.
    const struct
    {
        const char* algorithm;
        int result;
        const char* padding;
    } cases[] = {{"QID_FPE", 1, "PADDING_PKCS5"},      {"QID_AES256_CBC", 1, "PADDING_PKCS5"},
                 {"QID_3DES_CBC", 1, "PADDING_PKCS5"}, {"QID_AES256_CUSP", 1, "PADDING_NONE"},
                 {"QID_SHA1_HMAC", 1, "PADDING_NONE"}, {"QID_DES_EDE3_CBC", 0, "untouched"}};
    for (const auto& c : cases)
    {
        PString padding("untouched");
        EXPECT_EQ(CKeyProperties::GetPaddingFromAlgorithm(PString(c.algorithm), padding), c.result)
            << c.algorithm;
        EXPECT_STREQ(padding.c_str(), c.padding) << c.algorithm;
    }
}

TEST(CKeyProperties, KeyTypeNames)
{
    // Types start at -1, so the index is type + 1: type -1 reads names[0], "NONE", and type 5
    // reads names[6], "DES3". The order of this list is therefore the numbering of the key types.
    const char* const names[] = {
        "NONE", "RSA1024_PRIVATE", "RSA1024_PUBLIC", "RSA2048_PRIVAT", "RSA2048_PUBLIC", "DES",
        "DES3", "AES128",          "AES192",         "AES256",         "HMAC32"};
    for (int type = -1; type <= 9; ++type)
    {
        CKeyProperties properties;
        properties.SetKeyType(type);
        EXPECT_STREQ(properties.KeyType().c_str(), names[type + 1]);
    }
    CKeyProperties properties;
    // One past the last known type gives an empty text, not "NONE".
    properties.SetKeyType(10);
    EXPECT_STREQ(properties.KeyType().c_str(), "");
}

TEST(CKeyProperties, PartsAreCopiedInAndOut)
{
    CImportProperties import;
    import.Initialize(1, PString("label"), PString("uid"));
    CExportProperties exportParts;
    // The arguments are format 8, algorithm 16, padding 1, iv 0 and checksum 6, in a different
    // order from CKeyProperties::Initialize, which starts with the checksum.
    exportParts.Initialize(8, 16, 1, 0, 6);
    CKeyProperties properties;
    EXPECT_EQ(properties.SetImportProperties(&import), 1);
    EXPECT_EQ(properties.SetExportProperties(&exportParts), 1);
    // The refused null must not clear the import part set just before; its label is still read
    // from the copy below.
    EXPECT_EQ(properties.SetImportProperties(nullptr), -1);

    CKeyProperties copy(properties);
    CExportProperties outExport;
    CImportProperties outImport;
    copy.GetExportProperties(outExport);
    copy.GetImportProperties(outImport);
    CEncryptProperties encrypt;
    // The encryption settings sit two levels down: the key properties hold the export part, which
    // in turn holds them.
    outExport.GetEncryptProperties(encrypt);
    unsigned int format = 0, token = 0;
    PString label;
    outExport.GetFormat(format);
    outImport.GetIsKeyToken(token);
    outImport.GetKeyLabel(label);
    EXPECT_EQ(format, 8u);
    EXPECT_EQ(token, 1u);
    EXPECT_STREQ(label.c_str(), "label");
    EXPECT_STREQ(encrypt.AlgorithmToString().c_str(), "QID_AES256_CUSP");
    EXPECT_STREQ(encrypt.ChecksumToString().c_str(), "CHECKSUM_CRC32_APPEND");
    // The same checksum 6 and iv 0 must also show through the short codes of the copy.
    EXPECT_STREQ(copy.ChecksumSetting().c_str(), "CHKAPP");
    EXPECT_STREQ(copy.IvSetting().c_str(), "IVNO");

    // A null settings pointer leaves the export settings as they were.
    outExport.SetEncryptProperties(nullptr);
    outExport.GetEncryptProperties(encrypt);
    EXPECT_STREQ(encrypt.AlgorithmToString().c_str(), "QID_AES256_CUSP");
}
