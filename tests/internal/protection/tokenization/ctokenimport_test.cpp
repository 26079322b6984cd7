/*
 * Feeds CTokenImport with token files built in memory and a JSON policy, then checks what the
 * reader holds. Element makes the record, File encodes it with its codebooks and an optional IV
 * element, and Policy and DataElement wrap settings in JSON. Initialize takes the bytes, the token
 * element name and the policy, after which the codebooks, the element with the policy's settings
 * laid over it and the error text are read back. Result 1 means success. State is checked after
 * failures too, because the reader keeps what it had taken in before it stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "ctokenimport.h"
#include "tokentestfiles.h"

namespace
{
// The record starts with one numeric SLT_1_3 codebook and zero rounds, so a policy setting that
// took effect shows up as a change from 1 or 0.
CTokenElementRecord Element(const char* label, const char* ivName)
{
    CTokenElementRecord record;
    record.SetLabel(PString(label));
    // The properties are edited in a local copy, so they must be set back on the record at the
    // end.
    CTokenProperties p = record.GetProperties();
    // Setting the tokenizer also derives the codebook count, which is 1 here because the length
    // and short token flags are at their defaults.
    p.SetTokenizer(SLT_1_3);
    p.SetTokenType(P_TOKEN_NUMERIC);
    p.SetIVName(PString(ivName));
    record.SetProperties(p);
    return record;
}

// The IV element and its codebooks are added only for a non-empty IV name, so the name in the main
// element and the data after its codebooks agree unless a test breaks them on purpose.
tokentest::stTokenFile File(const char* ivName = "")
{
    tokentest::stTokenFile file;
    file.m_element = tokentest::Encoded(Element("TE_NUM", ivName));
    // The 1000 entries run downwards, so the first one is 999 and a book that was really read can
    // be told from a zeroed or ascending one.
    file.m_books.push_back(tokentest::Blob(3, tokentest::Reversed(1000)));
    if (ivName[0] != 0)
    {
        file.m_ivElement = tokentest::Encoded(Element(ivName, ""));
        file.m_ivBooks.push_back(tokentest::Blob(3, tokentest::Reversed(1000)));
        // The second IV book has 10 entries instead of 1000, which lets a test see that the order
        // of the books is kept.
        file.m_ivBooks.push_back(tokentest::Blob(1, tokentest::Reversed(10)));
    }
    return file;
}

// Format type 1 has an input set of two characters and an output set of four, both far short of
// 256, to exercise the filling up with zeros. The input set of type 3 is not hexadecimal, yet the
// email case below still succeeds with that format.
const char* const g_szFormats =
    R"("formats":[{"type":1,"basefrom":10,"predefined":1,"label":"NUMERIC","inputset":"3031","outputset":"30313233"},
                  {"type":3,"basefrom":62,"label":"ALPHANUMERIC","inputset":"zz"}])";

// An empty argument gives a policy with an empty dataelements array, which is valid and leaves the
// decoded element as it was.
std::string Policy(const std::string& dataElements)
{
    return std::string(R"({"policies":[{"name":"P1","dataelements":[)") + dataElements + "]}]," +
           g_szFormats + "}";
}

// The settings text is inserted without quotes, so a caller can pass null, an array or an empty
// object to test a wrong kind of value.
std::string DataElement(const char* tokenName, const std::string& tokenElement)
{
    return std::string(R"({"name":"DE","tokenname":")") + tokenName + R"(","tokenelement":)" + tokenElement +
           "}";
}

// The settings differ from the encoded record in type, tokenizer and rounds, so the values read
// back must come from the policy.
TEST(TokenImport, ReadsElementCodebooksAndPolicySettings)
{
    CTokenImport reader;
    const std::string settings =
        R"({"type":14,"label":"TE_NUM","id":7,"description":"cards","createdtime":11,"CREDITCARD":
           {"tokenizer":5,"lengthpreserving":1,"allowshorttoken":1,"fromleft":2,"maxlength":19,
            "tokenizationrounds":2,"valueidentification":5,"internaliv":1}})";
    ASSERT_EQ(reader.Initialize(File().Buffer(), PString("TE_NUM"),
                                PString(Policy(DataElement("TE_NUM", settings)).c_str())),
              1)
        << reader.GetErrorText().c_str();
    const CTokenElementRecord element = reader.GetTokenElement();
    const CTokenProperties& p = element.Properties();
    EXPECT_EQ(p.GetTokenType(), P_TOKEN_CREDITCARD);
    EXPECT_EQ(p.GetTokenizer(), SLT_2_6);
    // Tokenizer 5 with length preservation and short tokens switched on derives eight books of
    // entry length 1; without those flags it would be two books of length 6.
    EXPECT_EQ(p.GetNumCodeBooks(), 8u);
    EXPECT_EQ(p.GetEntryLength(), 1u);
    EXPECT_EQ(p.GetCharsFromLeft(), 2);
    EXPECT_EQ(p.GetMaxInputLength(), 19u);
    EXPECT_EQ(p.GetTokenRounds(), 2u);
    EXPECT_EQ(p.GetTokenValueIdentification(), 5);
    EXPECT_EQ(p.GetIV(), 1);
    EXPECT_STREQ(p.GetOptionString().c_str(), "C:y:y");
    EXPECT_EQ(element.GetId(), 7);
    EXPECT_EQ(element.GetCreatedTime(), 11);
    EXPECT_STREQ(element.GetDescription().c_str(), "cards");
    // A card number takes the numeric format; a short set is completed with zeros.
    EXPECT_STREQ(element.GetFormatLabel().c_str(), "NUMERIC");
    EXPECT_EQ(p.TokenFormat().GetBaseFrom(), 10u);
    // The output set 30313233 decodes to the characters 0 to 3, so index 3 is the last one filled
    // and index 4 is the first zero.
    EXPECT_EQ(p.TokenFormat().OutputSet()[3], '3');
    EXPECT_EQ(p.TokenFormat().OutputSet()[4], 0);
    // The eight books derived from the policy do not change what was loaded: the file carries one
    // book, and one is held.
    ASSERT_EQ(reader.GetCodeBooks().size(), 1u);
    EXPECT_EQ(reader.GetCodeBooks().front()->GetHandle()->count, 1000u);
    EXPECT_EQ(reader.GetCodeBooks().front()->GetHandle()->values[0], 999u);
    EXPECT_TRUE(reader.GetIVCodeBooks().empty());
}

// Each row gives a policy and the state expected after Initialize, for failing policies as well.
// Data elements are handled in order, so a row that fails late still shows the settings applied
// before the bad element, while one that fails early shows the decoded values.
TEST(TokenImport, PolicyOverlayRules)
{
    struct stCase
    {
        const char* m_pszName;
        std::string m_policy;
        int m_i4Result;
        // This is the count in the element's properties, not the number of codebooks loaded from
        // the file.
        unsigned m_ui4Books;
        // Zero means that no rounds were taken from the policy, since the encoded record has none.
        unsigned m_ui4Rounds;
        const char* m_pszFormat;
    };
    // This tokenizer would normally derive eight codebooks, but for date-time the count of 1 from
    // the file must survive.
    const std::string dt = R"({"type":15,"DATETIME":{"tokenizer":7,"tokenizationrounds":1}})";
    const std::string email = R"({"type":16,"EMAIL":{"tokenizer":2,"tokenizationrounds":4}})";
    const std::string plain = R"({"type":1,"NUMERIC":{"tokenizer":2,"tokenizationrounds":1}})";
    // It differs from the plain settings in both tokenizer and rounds, so the winner of two
    // matches is visible: 2 books and 9 rounds instead of 1 and 1.
    const std::string later = R"({"type":1,"NUMERIC":{"tokenizer":3,"tokenizationrounds":9}})";
    // A missing or null settings object fails with -7 even on an element with another name,
    // whereas an empty object fails only on the named one. The -9 rows show that clear characters
    // are refused after count and rounds are set but before a format label is. With
    // {"tokenizer":"x"} the value reads as the default, which gives 0 books and still succeeds.
    const stCase cases[] = {
        {"date-time keeps the decoded count", Policy(DataElement("TE_NUM", dt)), 1, 1, 1, "NUMERIC"},
        {"email takes format 3", Policy(DataElement("TE_NUM", email)), 1, 1, 4, "ALPHANUMERIC"},
        {"later match wins", Policy(DataElement("TE_NUM", plain) + "," + DataElement("TE_NUM", later)), 1, 2,
         9, "NUMERIC"},
        {"other names are skipped", Policy(DataElement("TE_OTHER", later)), 1, 1, 0, ""},
        {"names compare exactly", Policy(DataElement("te_num", later)), 1, 1, 0, ""},
        {"elements without a token element carry an empty object",
         Policy(R"({"name":"X","tokenelement":{}},)" + DataElement("TE_NUM", plain) +
                R"(,{"name":"Y","tokenname":"TE_OTHER","tokenelement":{}})"),
         1, 1, 1, "NUMERIC"},
        {"an element of no token element without a settings object",
         Policy(DataElement("TE_NUM", plain) + R"(,{"name":"X"})"), -7, 1, 1, "NUMERIC"},
        {"another token element's element without a settings object",
         Policy(R"({"name":"Y","tokenname":"TE_OTHER"},)" + DataElement("TE_NUM", plain)), -7, 1, 0, ""},
        {"an element of a later policy without a settings object",
         std::string(R"({"policies":[{"name":"P1","dataelements":[)") + DataElement("TE_NUM", plain) +
             R"(]},{"name":"P2","dataelements":[{"name":"Z","tokenname":"TE_OTHER","tokenelement":null}]}],)" +
             g_szFormats + "}",
         -7, 1, 1, "NUMERIC"},
        {"the named element without a settings object",
         Policy(DataElement("TE_NUM", plain) + R"(,{"name":"DE2","tokenname":"TE_NUM"})"), -7, 1, 1, "NUMERIC"},
        {"the named element with a null settings object", Policy(DataElement("TE_NUM", "null")), -7, 1, 0, ""},
        {"empty token element", Policy(DataElement("TE_NUM", "{}")), -7, 1, 0, ""},
        {"token element not an object", Policy(DataElement("TE_NUM", "[1]")), -7, 1, 0, ""},
        {"not json", "{", -7, 1, 0, ""},
        {"not an object", "[]", -7, 1, 0, ""},
        {"no formats", R"({"policies":[]})", -7, 1, 0, ""},
        {"dataelements of wrong kind",
         std::string(R"({"policies":[{"dataelements":3}],)") + g_szFormats + "}", -7, 1, 0, ""},
        {"decimal with clear characters", Policy(DataElement("TE_NUM", R"({"type":9,"DECIMAL":
             {"tokenizer":6,"tokenizationrounds":1,"fromleft":2}})")),
         -9, 6, 1, ""},
        {"integer with clear characters", Policy(DataElement("TE_NUM", R"({"type":17,"INTEGER":
             {"tokenizer":2,"tokenizationrounds":1,"fromright":1,"integersize":4}})")),
         -9, 1, 1, ""},
        {"decimal without clear characters", Policy(DataElement("TE_NUM", R"({"type":9,"DECIMAL":
             {"tokenizer":6,"tokenizationrounds":1}})")),
         1, 6, 1, ""},
        {"values of wrong kinds read as defaults",
         Policy(
             DataElement("TE_NUM", R"({"type":"1","label":5,"NUMERIC":{"tokenizer":"x","minlength":[1]}})")),
         1, 0, 0, ""},
    };
    for (const stCase& c : cases)
    {
        CTokenImport reader;
        EXPECT_EQ(reader.Initialize(File().Buffer(), PString("TE_NUM"), PString(c.m_policy.c_str())),
                  c.m_i4Result)
            << c.m_pszName;
        // The element is read whatever the result was, because the table also fixes what remains
        // after a failure.
        const CTokenElementRecord element = reader.GetTokenElement();
        EXPECT_EQ(element.Properties().GetNumCodeBooks(), c.m_ui4Books) << c.m_pszName;
        EXPECT_EQ(element.Properties().GetTokenRounds(), c.m_ui4Rounds) << c.m_pszName;
        EXPECT_STREQ(element.GetFormatLabel().c_str(), c.m_pszFormat) << c.m_pszName;
        if (c.m_i4Result == -9)
        {
            EXPECT_STREQ(reader.GetErrorText().c_str(),
                         "Characters in the clear can't be used with this token element")
                << c.m_pszName;
        }
    }
}

// The name stored in the main element decides whether the reader goes on to an IV element after
// the codebooks.
TEST(TokenImport, IvElementFollowsTheCodebooks)
{
    CTokenImport reader;
    ASSERT_EQ(reader.Initialize(File("TE_IV").Buffer(), PString("TE_NUM"), PString(Policy("").c_str())), 1)
        << reader.GetErrorText().c_str();
    EXPECT_STREQ(reader.GetIVTokenElement().GetLabel().c_str(), "TE_IV");
    // Both books are loaded although the IV element's own tokenizer derives a count of one.
    ASSERT_EQ(reader.GetIVCodeBooks().size(), 2u);
    EXPECT_EQ(reader.GetIVCodeBooks().back()->GetHandle()->count, 10u);

    // Without an IV name whatever follows the codebooks is not read.
    tokentest::stTokenFile file = File();
    // Three bytes cannot form an element, so an attempt to decode them would make Initialize fail.
    file.m_ivElement = {1, 2, 3};
    CTokenImport plain;
    EXPECT_EQ(plain.Initialize(file.Buffer(), PString("TE_NUM"), PString(Policy("").c_str())), 1);
    EXPECT_TRUE(plain.GetIVCodeBooks().empty());
}

// The policy is valid throughout, so each failure comes from the bytes. Damaged or missing data
// gives 0 or -43 depending on where reading stopped, and books read before that point stay
// available.
TEST(TokenImport, BinaryPartFailures)
{
    struct stCase
    {
        const char* m_pszName;
        std::vector<unsigned char> m_bytes;
        int m_i4Result;
        // Number of main codebooks still held after the failure.
        size_t m_uBooks;
        // An empty text means that the message is not checked for that row.
        const char* m_pszError;
    };
    std::vector<unsigned char> badMagic = File().Bytes();
    badMagic[0] = 'j';
    tokentest::stTokenFile noBooks = File();
    noBooks.m_books.clear();
    tokentest::stTokenFile badSecond = File("TE_IV");
    // The first book from File stays good and this second one has no entries, so reading ends with
    // -43 and one book held.
    badSecond.m_books.push_back(tokentest::Blob(3, {}));
    badSecond.m_books.push_back(tokentest::Blob(1, {0}));
    tokentest::stTokenFile noIvBooks = File("TE_IV");
    // The IV element itself is still there, so the main book is read before the missing IV books
    // give result 0.
    noIvBooks.m_ivBooks.clear();
    const std::vector<unsigned char> whole = File().Bytes();
    std::vector<unsigned char> longElement = whole;
    // Raises a byte of the length stored for the element, so that it claims more data than the
    // file has.
    longElement[44] = 0x7F;
    const stCase cases[] = {
        {"magic differs", badMagic, 0, 0, "Failed to decode token element"},
        {"no codebooks", noBooks.Bytes(), 0, 0, ""},
        {"second codebook unreadable", badSecond.Bytes(), -43, 1,
         "Codebook content does not hold its entries"},
        {"no IV codebooks", noIvBooks.Bytes(), 0, 1, ""},
        {"header cut", std::vector<unsigned char>(whole.begin(), whole.begin() + 40), -43, 0,
         "Token file header is incomplete"},
        {"element longer than the file", longElement, -43, 0, "Failed to decode token element"},
        {"codebook cut", std::vector<unsigned char>(whole.begin(), whole.end() - 1), -43, 0,
         "Codebook runs past the end of its buffer"},
        {"empty", {}, 0, 0, "Failed to decode token element"},
    };
    for (const stCase& c : cases)
    {
        CTokenImport reader;
        const CByteBuffer content(c.m_bytes.data(), static_cast<unsigned int>(c.m_bytes.size()));
        EXPECT_EQ(reader.Initialize(content, PString("TE_NUM"), PString(Policy("").c_str())), c.m_i4Result)
            << c.m_pszName;
        EXPECT_EQ(reader.GetCodeBooks().size(), c.m_uBooks) << c.m_pszName;
        if (c.m_pszError[0] != 0)
        {
            EXPECT_STREQ(reader.GetErrorText().c_str(), c.m_pszError) << c.m_pszName;
        }
        // None of these files gets as far as a loaded IV codebook, including the two that name an
        // IV element.
        EXPECT_TRUE(reader.GetIVCodeBooks().empty()) << c.m_pszName;
    }
}
} // namespace
