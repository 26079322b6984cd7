/*
 * Pins down the grammar of a configuration file and the lookup rules on top of it. A table of
 * short texts is written to a temporary file one by one and loaded; a row gives the return code,
 * the line named in the message and a few lookups. Further tests cover files that cannot be read,
 * duplicate keys, and defaults that answer for keys the loaded section lacks. The last test passes
 * generated texts straight to the parser and walks its linked list of sections and entries to
 * check lengths and trimming.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cconfigfile.h"
#include "configreader.h"
#include "recordinglogger.h"
#include "workdir.h"
#include "zavtestrandom.h"
#include "zavtesttempdir.h"

namespace
{

struct Lookup
{
    std::string section;
    std::string key;
    std::optional<std::string> value; // none: not found
};

struct GrammarCase
{
    const char* name;
    std::string content;
    int rc;
    int line; // line named in the failure message
    std::vector<Lookup> lookups;
};

std::string chars(char c, size_t n)
{
    return std::string(n, c);
}

// 127 characters is the longest key or value accepted; the same text one longer must fail.
const std::string k127 = chars('k', 127);
const std::string k128 = chars('k', 128);

// Built anew on each call. The s suffix on the zero-byte row keeps the bytes after the zero; a
// plain literal would be cut there and the loader would never see them.
std::vector<GrammarCase> grammarCases()
{
    using namespace std::string_literals;
    // Limits come in pairs, one row just inside and one just outside: 127 against 128 characters
    // for keys and values, 126 against 127 bytes for a section name. Other rows show what an odd
    // line turns into: "[a=b" has no closing bracket and becomes key "[a" with value "b", and
    // "k=abc==" loses its trailing signs and gives "abc". The order of blanks counts too: blanks
    // then tabs may precede a comment, a tab then a blank may not.
    return {
        {"blanks around the sign", "[s]\nname = text\n", 1, 0, {{"s", "name", "text"}}},
        {"further signs stay in the value", "[s]\na=b=c\n", 1, 0, {{"s", "a", "b=c"}}},
        {"trailing signs are trimmed", "[s]\nk=abc==\n", 1, 0, {{"s", "k", "abc"}}},
        {"empty value", "[s]\nk=\n", -7, 2, {}},
        {"blank value", "[s]\nkey=   \n", -7, 2, {}},
        {"empty key", "=abc\n", -7, 1, {}},
        {"two characters", "a=\n", -7, 1, {}},
        {"three characters", "a=b", 1, 0, {{"", "a", "b"}}},
        {"no sign", "[s]\njustwords\n", -7, 2, {}},
        {"127-character key and value", k127 + "=" + chars('v', 127), 1, 0, {{"", k127, chars('v', 127)}}},
        {"128-character key", "# c\n" + k128 + "=v\n", -7, 2, {}},
        {"128-character value", "k=" + chars('v', 128) + "\n", -7, 1, {}},
        {"126-byte section name", "[" + chars('n', 126) + "]\nk=v\n", 1, 0, {{chars('n', 126), "k", "v"}}},
        {"127-byte section name", "k=v\n[" + chars('n', 127) + "]\n", -16, 0, {}},
        {"blank after the bracket", "[a] \nk=v\n", -7, 1, {}},
        {"bracket inside the name", "[a]b]\nk=v\n", 1, 0, {{"a]b", "k", "v"}, {"a", "k", std::nullopt}}},
        {"blanks inside the brackets", "[ a ]\nk=v\n", 1, 0, {{" a ", "k", "v"}, {"a", "k", std::nullopt}}},
        {"unclosed header is an entry", "[a=b\n", 1, 0, {{"", "[a", "b"}}},
        {"blank tab blank", "[s]\n \t \n", -7, 2, {}},
        {"blanks then tabs before a comment", "  \t\t# c\n\t; c\nk=v\n", 1, 0, {{"", "k", "v"}}},
        {"tab then blank before a comment", "\t # c\n", -7, 1, {}},
        {"blank then tab before an entry", " \tk=v\n", 1, 0, {{"", "k", "v"}}},
        {"late comment signs are text", "a=v ;c\nb=w #c\n", 1, 0, {{"", "a", "v ;c"}, {"", "b", "w #c"}}},
        {"tab after the value stays", "k=v\t\n", 1, 0, {{"", "k", "v\t"}}},
        {"quotes stay", "k=\"v\"\n", 1, 0, {{"", "k", "\"v\""}}},
        {"names are case-sensitive",
         "[S]\nK=v\n",
         1,
         0,
         {{"S", "K", "v"}, {"s", "K", std::nullopt}, {"S", "k", std::nullopt}}},
        {"entries before the first header", "top=1\n[s]\nk=v\n", 1, 0, {{"", "top", "1"}, {"s", "k", "v"}}},
        {"repeated section replaces",
         "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n",
         1,
         0,
         {{"a", "z", "3"}, {"a", "x", std::nullopt}, {"b", "y", "2"}}},
        {"empty repeat keeps the earlier section", "[a]\nx=1\n[a]\n", 1, 0, {{"a", "x", "1"}}},
        {"duplicate keys: the first wins", "[s]\nk=1\nk=2\n", 1, 0, {{"s", "k", "1"}}},
        {"CR LF line ends", "[s]\r\nk=v\r\n\r\n#c\r\nm=w\r\n", 1, 0, {{"s", "k", "v"}, {"s", "m", "w"}}},
        {"CR at the very end stays", "k=v\r", 1, 0, {{"", "k", "v\r"}}},
        {"lone CR inside a line stays", "k=a\rb\n", 1, 0, {{"", "k", "a\rb"}}},
        {"zero byte ends the content",
         "[s]\nk=v\n\0garbage\n[t]\n"s,
         1,
         0,
         {{"s", "k", "v"}, {"t", "k", std::nullopt}}},
        {"every line counts", "# one\n\n; three\n[s]\n\nbad\n", -7, 6, {}},
        {"empty file", "", -1, 0, {}},
    };
}

} // namespace

TEST(ConfigFileGrammar, Table)
{
    CZavTestTempDir dir;
    ScopedRecordingLogger log;
    for (const GrammarCase& c : grammarCases())
    {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same file, while the CConfigFile is new, so no row sees sections
        // of an earlier one.
        dir.Write("zavserver.cfg", c.content);
        const std::string path = (dir / "zavserver.cfg");
        CConfigFile config;
        testing::internal::CaptureStdout();
        const int rc = config.Load(PString(path.c_str()));
        // Capture ends before the first assertion, which may leave the test early and would
        // otherwise keep stdout redirected.
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.rc, rc);
        EXPECT_EQ(rc == 1, config.GetIsLoaded());
        EXPECT_EQ(PString(path.c_str()), config.GetFilename());
        if (rc != 1)
        {
            // The same text goes to stdout and to the log. The logger collects over all rows,
            // hence back() for the latest entry.
            const std::string message = path + ": Error on line " + std::to_string(c.line);
            EXPECT_EQ(message + "\n", printed);
            ASSERT_FALSE(log.Entries().empty());
            EXPECT_EQ(message, log.Entries().back().text);
            EXPECT_EQ(eLogLevelTag::SEVERE, log.Entries().back().level);
            // A failed load keeps no section, not even from lines before the bad one: the row with
            // the 127-byte section name has a good k=v on its first line, yet section "" is not
            // found.
            ConfigParameterList none;
            EXPECT_EQ(-8, config.GetParameterList(PString(""), none));
            EXPECT_EQ(-8, config.GetParameterList(PString("s"), none));
        }
        else
        {
            EXPECT_EQ("", printed);
        }
        for (const Lookup& l : c.lookups)
        {
            // A value that is already set shows that a miss leaves the caller's string alone.
            PString value("unchanged");
            const int found = config.GetValue(PString(l.section.c_str()), PString(l.key.c_str()), value);
            if (l.value)
            {
                EXPECT_EQ(1, found) << l.section << "/" << l.key;
                EXPECT_EQ(*l.value, value.c_str()) << l.section << "/" << l.key;
            }
            else
            {
                EXPECT_EQ(-8, found) << l.section << "/" << l.key;
                EXPECT_EQ(std::string("unchanged"), value.c_str());
            }
        }
    }
}

TEST(ConfigFileGrammar, MissingFileIsInfoAndNoRightIsSevere)
{
    CZavTestTempDir dir;
    ScopedRecordingLogger log;
    const std::string path = (dir / "absent.cfg");
    CConfigFile config;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-8, config.Load(PString(path.c_str())));
    EXPECT_EQ(path + ": File not found\n", testing::internal::GetCapturedStdout());
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(eLogLevelTag::INFO, log.Entries().back().level);
    EXPECT_EQ(path + ": File not found", log.Entries().back().text);

    if (geteuid() == 0)
        return; // root reads anything
    dir.Write("locked.cfg", "k=v\n");
    chmod((dir / "locked.cfg").c_str(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-6, config.Load(PString((dir / "locked.cfg").c_str())));
    EXPECT_EQ((dir / "locked.cfg") + ": Error on line 0\n", testing::internal::GetCapturedStdout());
}

TEST(ConfigFileGrammar, DuplicateKeysAllInParameterList)
{
    CZavTestTempDir dir;
    dir.Write("c.cfg", "[s]\nk=1\nj=x\nk=2\n");
    CConfigFile config;
    ASSERT_EQ(1, config.Load(PString((dir / "c.cfg").c_str())));
    ConfigParameterList list;
    ASSERT_EQ(1, config.GetParameterList(PString("s"), list));
    // Both k entries stay in the list in file order; only GetValue settles on the first.
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(PString("k"), list[0].m_sKey);
    EXPECT_EQ(PString("1"), list[0].m_sValue);
    EXPECT_EQ(PString("j"), list[1].m_sKey);
    EXPECT_EQ(PString("2"), list[2].m_sValue);
}

TEST(ConfigFileDefaults, KeyByKeyFallbackAndFirstDefaultWins)
{
    CZavTestTempDir dir;
    CConfigFile config;
    EXPECT_EQ(-1, config.SetDefaultParameters(PString(""), {{PString("k"), PString("v")}}));
    EXPECT_EQ(-1, config.SetDefaultParameters(PString("logging"), {}));
    ASSERT_EQ(1, config.SetDefaultParameters(PString("logging"), {{PString("level"), PString("WARNING")},
                                                                  {PString("append"), PString("no")}}));
    // Adds to the section set above instead of replacing it. level is now there twice, and the
    // earlier WARNING answers.
    ASSERT_EQ(1, config.SetDefaultParameters(PString("logging"), {{PString("level"), PString("ALL")},
                                                                  {PString("filename"), PString("z.log")}}));
    PString value;
    EXPECT_EQ(1, config.GetValue(PString("logging"), PString("level"), value));
    EXPECT_EQ(PString("WARNING"), value);

    dir.Write("c.cfg", "[logging]\nlevel=INFO\n");
    ASSERT_EQ(1, config.Load(PString((dir / "c.cfg").c_str())));
    EXPECT_EQ(1, config.GetValue(PString("logging"), PString("level"), value));
    EXPECT_EQ(PString("INFO"), value);
    EXPECT_EQ(1, config.GetValue(PString("logging"), PString("filename"), value));
    EXPECT_EQ(PString("z.log"), value);
    EXPECT_EQ(-8, config.GetValue(PString("logging"), PString("absent"), value));
    EXPECT_EQ(PString("z.log"), value);

    // The loaded section alone, not merged with its defaults.
    ConfigParameterList list;
    ASSERT_EQ(1, config.GetParameterList(PString("logging"), list));
    ASSERT_EQ(1u, list.size());

    // A failed reload leaves only the defaults; the loaded flag stays.
    ScopedRecordingLogger log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-8, config.Load(PString((dir / "gone.cfg").c_str())));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(config.GetIsLoaded());
    EXPECT_EQ(1, config.GetValue(PString("logging"), PString("level"), value));
    EXPECT_EQ(PString("WARNING"), value);
    ASSERT_EQ(1, config.GetParameterList(PString("logging"), list));
    // Two calls with two parameters each, the second level included.
    EXPECT_EQ(4u, list.size());
}

TEST(ConfigFileGrammar, GeneratedTextsParseToWellFormedLists)
{
    // Texts over the grammar's own characters, long runs included, so that
    // every limit is crossed somewhere.
    const char alphabet[] = "[]=#; \t\r\n\0ab";
    CZavTestRandom random(4);
    for (int round = 0; round < 3000; ++round)
    {
        std::string text;
        const unsigned int length = random.Next() % 400;
        for (unsigned int i = 0; i < length; ++i)
        {
            // sizeof counts the hidden terminator, and minus 1 leaves out that one alone, so the
            // zero byte written in the alphabet can still be drawn.
            const char c = alphabet[random.Next() % (sizeof(alphabet) - 1)];
            // An 'a' becomes a run of 1 to 140 characters, long enough to pass the limits of 126
            // and 127.
            text.append(c == 'a' ? random.Next() % 140 + 1 : 1, c);
        }
        stConfigSection* list = nullptr;
        int line = -1;
        const int rc =
            parseConfigFileContent(text.data(), static_cast<unsigned int>(text.size()), &list, &line);
        ASSERT_TRUE(rc == 1 || rc == -7 || rc == -16) << rc;
        // The list is set even when parsing fails, so it has to be destroyed for every return
        // code.
        ASSERT_NE(nullptr, list);
        // line is positive for -7 and for no other code; a section name that is too long (-16)
        // carries no line.
        EXPECT_EQ(rc == -7, line > 0);
        for (const stConfigSection* s = list; s != nullptr; s = s->m_pNext)
        {
            EXPECT_LE(strlen(s->m_szName), 126u);
            for (const stConfigEntry* e = s->m_pFirstEntry; e != nullptr; e = e->m_pNext)
            {
                for (const char* word : {e->m_szKey, e->m_szValue})
                {
                    const size_t n = strlen(word);
                    ASSERT_TRUE(n >= 1 && n <= 127) << n;
                    EXPECT_NE(' ', word[0]);
                    // Trimming also takes '=' from the end, so neither a key nor a value can
                    // finish with one.
                    EXPECT_TRUE(word[n - 1] != ' ' && word[n - 1] != '=');
                }
            }
        }
        EXPECT_EQ(1, destroyConfigSectionList(&list));
        EXPECT_EQ(nullptr, list);
    }
}
