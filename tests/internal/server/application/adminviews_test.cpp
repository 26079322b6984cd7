/*
 * Checks the text that the administration views produce, from script call down to formatter. The
 * fixture publishes a known policy image into the shares, logs in through a script engine and
 * compares the output of each call with exact text or with words read back from that image. A
 * second group runs the same calls with no shares at all. The last group calls the formatters
 * directly, on small inputs and on damaged images whose counts and offsets cannot be believed, and
 * checks that results stay bounded by the real image size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "adminscriptfunctions.h"
#include "admintestapplication.h"
#include "testpolicy.h"

namespace
{
class AdminViewsTest : public ::testing::Test
{
protected:
    // Order matters: Publish needs the shares, and the login has to run in the same engine as the
    // later calls. The name and password are those the application saved in its credential file.
    void SetUp() override
    {
        m_app.CreateShares();
        m_image = TestPolicyImage(0, 3);
        m_app.Publish(CApplicationIpc::ePolicy, m_image);
        m_engine.reset(new CServerScript(m_app));
        ASSERT_EQ(RC_SUCCESS, m_engine->Run("login('admin', 's3cret')"));
    }

    // Folds both outcomes into one string: the output on success, the error message otherwise.
    // Tests can then compare refusals and reports the same way, but cannot tell from the string
    // which of the two they got.
    std::string Run(const std::string& script)
    {
        PString text;
        if (m_engine->Run(PString(script.c_str())) == RC_SUCCESS)
            text = m_engine->GetOutput();
        else
            m_engine->GetMessage(text);
        return text.c_str();
    }

    // Reads from the test's own copy of the image, not from the share. The copy through memcpy
    // works at any alignment; offset + 4 must not exceed the image size.
    uint32_t Word(unsigned int offset) const
    {
        uint32_t v = 0;
        memcpy(&v, m_image.data() + offset, 4);
        return v;
    }

    CAdminTestApplication m_app;
    std::vector<unsigned char> m_image;
    std::unique_ptr<CServerScript> m_engine;
};

TEST_F(AdminViewsTest, DataElementsTrustedApplicationsAndPolicyTypes)
{
    EXPECT_EQ("--- DATA ELEMENT: (size: 296 bytes)---\n"
              "Pos;Name;Algorithm;Checksum;IV;Padding;UseKID;CurrentKID;KeyLength;TokenElement\n"
              "1;card;QID_AES256_CBC;CHECKSUM_CRC32;IV_NONE;PADDING_PKCS5;NO;7;0;<none>\n"
              "2;name;QID_AES128_CBC;CHECKSUM_CRC32;IV_NONE;PADDING_PKCS5;YES;0;0;tok1\n",
              Run("print(getdataelements())"));
    EXPECT_EQ("--- APPLICATION ACCESS: (size: 193 bytes)---\n"
              "F=Friendly Name | N=Name | U=User Name | S=Audit Success\n"
              "Pos;Name;Hash\n"
              "1;[F:Payroll] [N:payroll.exe] [U:svc] [S:1]\n",
              Run("print(gettrustedapplications())"));
    // The fixture's policy has no such element. The two spaces before "found" are part of the text
    // being compared.
    EXPECT_EQ("<No FPE properties  found>", Run("print(getfpeproperties())"));
    // The type is matched by case: the capital S is refused here, while the lower-case word is
    // accepted further down.
    EXPECT_EQ("Please specify a policy type: structured or unstructured.",
              Run("print(getpolicydataelements('Structured'))"));
    // A policy-info image with one unstructured policy holding "card" twice
    // and a name the policy share does not know.
    std::vector<unsigned char> info(160 + 120 + 3 * 64, 0);
    auto put = [&info](unsigned int at, uint32_t v) { memcpy(info.data() + at, &v, 4); };
    // Two groups of three words follow, each giving record size, record count and offset of the
    // first record: 120, 1, 160 for policies and 64, 3, 280 for elements. The second offset is 160
    // + 120, right behind the policy record.
    put(96, 120);
    put(100, 1);
    put(104, 160);
    put(108, 64);
    put(112, 3);
    put(116, 280);
    // The last word of the policy record is its type. With 1 it answers to 'unstructured' and not
    // to 'structured', as the two queries below show.
    put(160 + 116, 1);
    const char* names[] = {"card", "zeta", "card"};
    for (int i = 0; i < 3; ++i)
    {
        // An element record begins with the offset of the policy it belongs to, 160 for all three,
        // and its name starts 4 bytes later. The second record, for example, sits at 280 + 64 =
        // 344 with "zeta" at 348.
        put(280 + 64 * i, 160);
        strcpy(reinterpret_cast<char*>(info.data()) + 280 + 64 * i + 4, names[i]);
    }
    m_app.Publish(CApplicationIpc::ePolicyInfo, info);
    // The repeated "card" is listed once, with the algorithm taken from the policy share. "zeta"
    // has no entry there, so it appears without a separator or algorithm.
    EXPECT_EQ("card;QID_AES256_CBC\nzeta\n", Run("print(getpolicydataelements('unstructured'))"));
    EXPECT_EQ("", Run("print(getpolicydataelements('structured'))"));
    const std::string header = Run("print(getpolicyinfoheader())");
    // A find result of 0 means the report starts with this text; whatever follows is left open.
    EXPECT_EQ(0u, header.find("--- Shared memory size (bytes) : 2000000 ---\n"
                              "---   Used (bytes)             :     472 ---\n"
                              "---   Available (bytes)        : 1999528 ---\n"
                              "--- Size of policy record        :  120 ---\n"));
    // All units being back shows that the views gave up what they took from the semaphore. A unit
    // kept by a reader would make this less than the 4000 it was created with.
    EXPECT_EQ(4000, m_app.FreeUnits(CApplicationIpc::ePolicyInfo));
}

TEST_F(AdminViewsTest, PolicyHeaderShowsEveryField)
{
    // The word at offset 448 holds the bytes in use. The expected used and available lines are
    // computed from it, so a changed fixture image does not break them.
    const unsigned int total = Word(448);
    std::string expected = "--- Shared memory size (bytes) : 20000000 ---\n"
                           "---   Used (bytes)             : " +
                           std::string(PString(MakeRightAdjustedStringOfWidth(PString(total), 7)).c_str()) +
                           " ---\n"
                           "---   Available (bytes)        : " +
                           std::to_string(20000000 - total) +
                           " ---\n"
                           "--- Size of policy/key header  : 1664 ---\n"
                           "--- Size of char map struct    :  520 ---\n"
                           "--- Size of data element struct:  296 ---\n"
                           "--- Size of user struct        :   16 ---\n"
                           "--- Size of fpe struct         :  368 ---\n\n"
                           "--- POLICY HEADER: (size: 1664 bytes)---";
    // Signature and version are the first two words of the header. Their values are read from the
    // image, so only label, order and number format are fixed here.
    const std::pair<const char*, unsigned int> fields[] = {
        {"Header Signature:           ", 0}, {"Header Version:             ", 4}};
    for (const auto& f : fields)
        expected += std::string("\n") + f.first + std::to_string(Word(f.second));
    // A timestamp of zero is shown as the number with empty parentheses, without a formatted date.
    expected += "\nPolicy Timestamp:           0 ()";
    const std::string report = Run("print(getpolicyheader())");
    EXPECT_EQ(0u, report.find(expected)) << report;
    EXPECT_NE(std::string::npos, report.find("\nNum DataElements:           2\n"));
    EXPECT_NE(std::string::npos, report.find("\nNum Applications:           1\n"));
    EXPECT_NE(std::string::npos, report.find("\nIPC encryption:             No\n"));
    // Empty-string mode 3 has no line: the report ends with the case line.
    const std::string tail = "\nLog all callouts:           No\ncase-sensitive:             Yes";
    // The last occurrence must start exactly one tail length before the end, so nothing may follow
    // the case line, not even a newline.
    EXPECT_EQ(report.size() - tail.size(), report.rfind(tail));
}

TEST_F(AdminViewsTest, UserAccessAndPaging)
{
    const std::string heading = "--- ROLE ACCESS: (size: 32 bytes)---\n"
                                "A=Access | S=Audit Success | F=Audit Failure | M=Mask\n"
                                "[URPDCM] = Unprotect, Reprotect, Protect, Delete, Create, Manage Protection\n\n"
                                "Pos;Name;Hash\n";
    // The hash is printed as a signed 32-bit number: one with the top bit set, such as 0xFFFFFFFF,
    // comes out as -1. The cast keeps the expected text in step with that.
    const std::string bob = "bob;" + std::to_string(static_cast<int32_t>(CPolicyFixture::Hash("bob"))) +
                            "\n[A:--P---] [S:------] [F:------] [M:M 2 / C 2 / Ch=*] [O:MASK     ]\n"
                            "[A:------] [S:------] [F:------] [M:<none>          ] [O:NULL     ]\n";
    EXPECT_EQ(heading + "1;" + bob, Run("print(getuserdeaccess('bob'))"));
    // User names are compared by case, and a name of 256 characters is answered like an unknown
    // one rather than with an error.
    EXPECT_EQ("<No users found>", Run("print(getuserdeaccess('BOB'))"));
    EXPECT_EQ("<No users found>", Run("print(getuserdeaccess(string.rep('b', 256)))"));
    const std::string all = Run("print(getpolicyusers())");
    EXPECT_EQ(0u, all.find(heading + "1;"));
    EXPECT_NE(std::string::npos, all.find("[A:U-P---] [S:---D--] [F:------] [M:<none>          ] [O:CLEAR    ]\n"));
    // Pages number their users from 1.
    const std::string third = Run("print(getpolicyusers(3, 3))");
    EXPECT_EQ(0u, third.find(heading + "1;carolineX;"));
    // Several calls break more than one rule, so the expected text also fixes the order of the
    // checks. The policy has three users: (5, 3) is reported as reversed, not as out of range, and
    // (1, 10001) as too many, since it asks for 10001 users and the limit of 10000 is tested
    // before the range.
    const struct
    {
        const char* call;
        const char* error;
    } errors[] = {
        {"getpolicyusers(5, 3)", "<End index is smaller than start index>"},
        {"getpolicyusers(3, 4)", "<Start or End index is out of range>"},
        {"getpolicyusers(0, 3)", "<Range values are negative OR zero>"},
        {"getpolicyusers(1, 10001)", "<Only 10k user details can be fetched in one time>"},
        {"getuserdeaccess()", "This function expect one argumnet( policy user)"},
        {"getuserdeaccess('')", "Provide user name inside single or double quotes"},
    };
    for (const auto& e : errors)
        EXPECT_EQ(e.error, Run(e.call)) << e.call;
    // 10 is binary 1010, two set bits that light U and P. The six letters need more than four
    // bits, so the full mask is tried with 0xFF.
    EXPECT_EQ("U-P---", std::string(NibbleToBinaryString(10).c_str()));
    EXPECT_EQ("URPDCM", std::string(NibbleToBinaryString(0xFF).c_str()));
}

TEST_F(AdminViewsTest, TokenElementsWithoutCodebookShare)
{
    // CreateShares makes no codebook share, and the view reports that as tokenization not being
    // configured.
    EXPECT_EQ("ZAV Tokenization is not configured", Run("print(gettokenelements())"));
}

// Without the policy and policy-info shares each view keeps its own answer:
// nothing, or the error text it always gave.
TEST(AdminViewsWithoutShares, EachViewAnswersAsBefore)
{
    // CreateShares is deliberately not called. The login still has to succeed, since it depends on
    // the credential file and not on the policy.
    CAdminTestApplication app;
    CServerScript engine(app);
    ASSERT_EQ(RC_SUCCESS, engine.Run("login('admin', 's3cret')"));
    // For a successful call the answer is the complete output; for a failed one it is a part of
    // the message, which may hold more text around it.
    struct Case
    {
        const char* call;
        int rc;
        const char* answer;
    };
    const Case cases[] = {
        {"return getpolicyheader()", RC_SUCCESS, ""},
        {"return gettrustedapplications()", RC_SUCCESS, ""},
        {"return getpolicyusers()", RC_SUCCESS, ""},
        {"return getuserdeaccess('alice')", RC_SUCCESS, ""},
        {"return getpolicyinfoheader()", RC_SUCCESS, ""},
        {"return getpolicydataelements('structured')", RC_SUCCESS, ""},
        {"return getdataelements()", RC_FAILED, "Failed to get policy handler."},
        {"return getfpeproperties()", RC_FAILED, "Failed to get policy handler."},
    };
    for (const Case& c : cases)
    {
        PString text;
        const int rc = engine.Run(c.call);
        if (rc == RC_SUCCESS)
            text = engine.GetOutput();
        else
            engine.GetMessage(text);
        // Compares only success with success, so any failure code is accepted where the table says
        // RC_FAILED.
        EXPECT_EQ(c.rc == RC_SUCCESS, rc == RC_SUCCESS) << c.call << ": " << text.c_str();
        if (c.rc == RC_SUCCESS)
            EXPECT_EQ(c.answer, std::string(text.c_str())) << c.call;
        else
            EXPECT_NE(std::string::npos, std::string(text.c_str()).find(c.answer)) << c.call << ": " << text.c_str();
    }
}

TEST(AdminViewFormatters, TextHelpers)
{
    EXPECT_STREQ("  abc", MakeRightAdjustedStringOfWidth("abc", 5).c_str());
    // Text wider than the requested width is returned whole, never cut.
    EXPECT_STREQ("abc", MakeRightAdjustedStringOfWidth("abc", 2).c_str());
    PString line;
    // With none of the expected members in the object, the line keeps its separators and leaves
    // the fields blank, so the column count stays the same.
    Json::GetStatusString(Json::Value(Json::objectValue), "policy", line);
    EXPECT_STREQ("policy;;;;\n", line.c_str());
    PString object;
    FormatJsonUserPolicyResponse("u", "r", 0, 3, object);
    EXPECT_STREQ("{\"hashid\":0,\"roleid\":3,\"rolename\":\"r\",\"username\":\"u\"}\n", object.c_str());
}

// Damaged images, each on a heap buffer of exactly its size, so a read past
// the end is caught by the address sanitizer.
TEST(AdminViewFormatters, DamagedImagesStayInBounds)
{
    std::vector<unsigned char> good = TestPolicyImage();
    // Builds a variant of the good image: cut or extended to the given size, with added bytes set
    // to 0x41, then patched with offset and value pairs. A pair is skipped when its four bytes do
    // not fit, which keeps the helper itself inside the vector.
    auto damage = [&good](std::vector<std::pair<unsigned int, uint32_t>> words, size_t size)
    {
        std::vector<unsigned char> image(good.begin(), good.begin() + std::min(size, good.size()));
        image.resize(size, 0x41);
        for (const auto& w : words)
            if (w.first + 4 <= image.size())
                memcpy(image.data() + w.first, &w.second, 4);
        return image;
    };
    // The sizes cover an image too short for a single word, one cut off early and one missing its
    // last 3 bytes. The patched values sit near the 32-bit limit, where arithmetic can wrap
    // (0xFFFFFFF0 + 32 is 16 in 32 bits), or close to the image's end, such as its size minus 20.
    const std::vector<std::vector<unsigned char>> images = {
        damage({}, 3),
        damage({}, 600),
        damage({{32, 0xFFFFFFFF}}, good.size()),
        damage({{36, 0xFFFFFFF0}, {32, 100}}, good.size()),
        damage({{452, 0x7FFFFFFF}, {456, 40}}, good.size()),
        damage({{464, 1000}, {468, 1600}}, good.size()),
        damage({{20, 5}, {24, 100}}, good.size()),
        damage({{52, 3}, {56, 1000}, {60, 0}, {64, 0xFFFFFFFF}}, good.size()),
        damage({{56, 2}, {60, static_cast<uint32_t>(good.size() - 20)}, {64, 16}}, good.size()),
        damage({{48, 0xFFFFFFFF}, {32, 0xFFFFFFFF}}, good.size()),
        damage({}, good.size() - 3),
    };
    for (size_t i = 0; i < images.size(); ++i)
    {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[images[i].size()]);
        memcpy(exact.get(), images[i].data(), images[i].size());
        // Holds the true size along with the pointer, which gives the formatters a limit that does
        // not come from the header's own words.
        const CShareImage p(exact.get(), images[i].size());
        std::deque<stP_DATAELEMENT_KEY> list;
        GetDataElementList(p, list);
        // Counts the header claims are capped by what the image holds.
        EXPECT_LE(list.size(), images[i].size() / sizeof(stP_DATAELEMENT_KEY)) << i;
        PString report;
        FormatCustomFormats(p, report);
        const PString texts[] = {FormatPolicyHeader(p),
                                 FormatDataElements(list),
                                 FormatFpeProperties(p),
                                 FormatTrustedApplications(p),
                                 report,
                                 FormatPolicyUsers(p, 0, 0),
                                 FormatPolicyUsers(p, 2, 3),
                                 FormatUserDeAccess(p, "alice"),
                                 FormatUserDeAccess(p, "carolineX"),
                                 FormatPolicyInfoHeader(p),
                                 FormatPolicyDataElements(p, 1, list),
                                 FormatTokenElements(p)};
        // The 3-byte image may yield up to 64 * 3 + 8192 = 8384 characters, enough for fixed
        // headings. A line for each of 0xFFFFFFFF claimed records would go far beyond the limit of
        // any image here.
        for (size_t t = 0; t < sizeof(texts) / sizeof(texts[0]); ++t)
        {
            // No line per claimed record beyond the image: the text stays
            // within a small multiple of what is really there.
            EXPECT_LT(texts[t].size(), 64 * images[i].size() + 8192) << i << " " << t;
        }
    }
    // A codebook header that claims more token elements than are there.
    std::vector<unsigned char> codebook(16 + 652 + 100, 0);
    uint32_t count = 0xFFFFFFFF;
    memcpy(codebook.data() + 8, &count, 4);
    std::unique_ptr<unsigned char[]> exact(new unsigned char[codebook.size()]);
    memcpy(exact.get(), codebook.data(), codebook.size());
    const std::string text = FormatTokenElements(CShareImage(exact.get(), codebook.size())).c_str();
    // The record that fits is all zeros and is still listed, with an empty name and 0. The row for
    // a second one must be absent, because it would have to be read past the end.
    EXPECT_NE(std::string::npos, text.find("\n1;;0;"));
    EXPECT_EQ(std::string::npos, text.find("\n2;"));
}
} // namespace
