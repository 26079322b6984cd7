/*
 * Drives the key manager from creating handlers to releasing them. Handlers are created under a
 * name, looked up by that name and cast to their concrete type; failures are checked through the
 * return code, the manager's error text and the captured log. One test walks through a start-up:
 * the internal handler makes two keys and the KEK handler stores them. The fixture supplies a
 * directory with plug-in modules, a log capture and a manager built on a null pointer.
 */
#include "ckeymanager.h"

#include <gtest/gtest.h>

#include <string>

#include "cconfigfile.h"
#include "chsmkeyhandler.h"
#include "cinternalkeyhandler.h"
#include "ckekhandler.h"
#include "cptlibenv.h"
#include "keyplugintestdir.h"
#include "logcapture.h"

namespace
{
// Builds a configuration in memory. An empty list adds no "general" section and an empty section
// name adds no second one, so configWith({}) gives a configuration without parameters from this
// helper.
CConfigFile configWith(const ConfigParameterList& general, const PString& section = PString(),
                       const ConfigParameterList& sectionKeys = ConfigParameterList())
{
    CConfigFile config;
    if (!general.empty())
    {
        config.SetDefaultParameters(PString("general"), general);
    }
    if (section.size() != 0)
    {
        config.SetDefaultParameters(section, sectionKeys);
    }
    return config;
}

// Members are destroyed in reverse order, so the manager goes before the log capture and the
// module directory. Keep this order when adding members.
class KeyManager : public ::testing::Test
{
protected:
    CKeyPluginTestDir m_dir;
    CLogCapture m_log;
    CKeyManager m_manager{nullptr};
};
} // namespace

TEST_F(KeyManager, HandlersAreFoundByExactName)
{
    // Starts as a non-null value that is not dereferenced, so the next check can show that a
    // failed lookup sets the pointer to null.
    CBaseHandler* handler = reinterpret_cast<CBaseHandler*>(1);
    EXPECT_EQ(m_manager.GetKeyHandler(PString("internal"), &handler), -8);
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(m_manager.GetKeyHandler(PString("internal"), nullptr), -1);

    ASSERT_EQ(m_manager.CreateInternalKeyHandler(PString("internal")), 1);
    ASSERT_EQ(m_manager.CreateKekHandler(PString("kek")), 1);
    EXPECT_NE(m_log.Find(eLogLevelTag::INFO, "Key handler loaded: internal"), "");

    ASSERT_EQ(m_manager.GetKeyHandler(PString("internal"), &handler), 1);
    EXPECT_NE(dynamic_cast<CInternalKeyHandler*>(handler), nullptr);
    ASSERT_EQ(m_manager.GetKeyHandler(PString("kek"), &handler), 1);
    EXPECT_NE(dynamic_cast<CKekHandler*>(handler), nullptr);
    // A different case or a trailing blank is a different name, although "kek" is registered.
    EXPECT_EQ(m_manager.GetKeyHandler(PString("KEK"), &handler), -8);
    EXPECT_EQ(m_manager.GetKeyHandler(PString("kek "), &handler), -8);
}

TEST_F(KeyManager, StartUpMakesTwoSessionKeks)
{
    // Declared first, so it exists before the handlers are created and outlives the sessions and
    // keys declared below it.
    CCptLibStart library;
    ASSERT_EQ(m_manager.CreateInternalKeyHandler(PString("internal")), 1);
    ASSERT_EQ(m_manager.CreateKekHandler(PString("kek")), 1);
    CBaseHandler* found = nullptr;
    ASSERT_EQ(m_manager.GetKeyHandler(PString("internal"), &found), 1);
    auto* internal = static_cast<CBaseKeyHandler*>(found);
    ASSERT_EQ(m_manager.GetKeyHandler(PString("kek"), &found), 1);
    // The static casts rest on what was registered under each name just above. With another
    // handler under that name they would be undefined behaviour.
    auto* kek = static_cast<CKekHandler*>(found);

    CKeySession session;
    CError error;
    ASSERT_EQ(internal->OpenSession(session, PString(""), error), 1);
    for (CKekHandler::eKekIdTag tag : {CKekHandler::ePolicyInfoKek, CKekHandler::ePolicyKek})
    {
        CKey key;
        // Algorithm and padding are set before CreateKey, which is asked for a key of that
        // algorithm; the 32 byte count checked later fits AES-256.
        key.SetAlgorithm(QID_AES256_CBC);
        key.SetPadding(PADDING_PKCS5);
        ASSERT_EQ(internal->CreateKey(session, key, error, 1), 1);
        ASSERT_EQ(kek->SetKek(tag, key, error), 1);
    }
    // The session can be closed before the KEKs are read, since both are now held by the KEK
    // handler.
    ASSERT_EQ(internal->CloseSession(session, error), 1);

    CKey policyInfo, policy;
    ASSERT_EQ(kek->GetKek(CKekHandler::ePolicyInfoKek, policyInfo, error), 1);
    ASSERT_EQ(kek->GetKek(CKekHandler::ePolicyKek, policy, error), 1);
    CByteBuffer a, b;
    policyInfo.GetKeyValue(a);
    policy.GetKeyValue(b);
    EXPECT_EQ(a.GetCount(), 32u);
    EXPECT_NE(a, b);

    // The policy share carries KEK 2 in its scrambled form; it reads back.
    PString scrambled;
    ASSERT_EQ(policy.GetJexHexKeyValue(scrambled), 1);
    CKey back;
    back.SetAlgorithm(QID_AES256_CBC);
    ASSERT_EQ(back.SetJexHexKeyValue(scrambled), 1);
    CByteBuffer c;
    back.GetKeyValue(c);
    EXPECT_EQ(c, b);
}

TEST_F(KeyManager, LoadFailureIsCopiedLoggedAndNotRegistered)
{
    // Removes the plug-in module from the test directory, so loading the internal handler has to
    // fail.
    ASSERT_EQ(unlink((m_dir / "keyinternal.plm").c_str()), 0);
    EXPECT_EQ(m_manager.CreateInternalKeyHandler(PString("internal")), -8);
    // The manager must offer an error text of its own, because the failed handler cannot be looked
    // up to ask for it.
    EXPECT_FALSE(std::string(m_manager.GetErrorText().c_str()).empty());
    int code = 0;
    const std::string line =
        m_log.Find(eLogLevelTag::SEVERE, "Failed to load key handler: internal: ", &code);
    EXPECT_NE(line, "");
    EXPECT_EQ(code, -8);
    CBaseHandler* handler = nullptr;
    EXPECT_EQ(m_manager.GetKeyHandler(PString("internal"), &handler), -8);
}

TEST_F(KeyManager, HsmHandlerComesFromConfiguration)
{
    // "HSM" and "hsm" work without a section of their own and lead to ./keyhsm.plm. Another name
    // such as "vault" needs a section of that name whose dll entry gives the module. "Hsm" is
    // neither of the two spellings and has no section, so it fails with -1, as does a
    // configuration without a handler name.
    const struct
    {
        CConfigFile config;
        const char* name;
        int result;
        const char* path;
    } cases[] = {
        {configWith({{PString("keyhandler"), PString("HSM")}}), "HSM", 1, "./keyhsm.plm"},
        {configWith({{PString("keyhandler"), PString("hsm")}}), "hsm", 1, "./keyhsm.plm"},
        {configWith({{PString("keyhandler"), PString("vault")}}, PString("vault"),
                    {{PString("dll"), PString((m_dir / "keyinternal.plm").c_str())}}),
         "vault", 1, ""},
        {configWith({{PString("keyhandler"), PString("Hsm")}}), "Hsm", -1, ""},
        {configWith({}), "", -1, ""},
    };
    for (const auto& c : cases)
    {
        // Each case gets its own log and manager, so a line or a handler from an earlier row
        // cannot satisfy a later one.
        CLogCapture log;
        CKeyManager manager(nullptr);
        EXPECT_EQ(manager.CreateHSMKeyHandler(c.config), c.result) << c.name;
        CBaseHandler* handler = nullptr;
        EXPECT_EQ(manager.GetKeyHandler(PString(c.name), &handler), c.result == 1 ? 1 : -8) << c.name;
        if (c.result == 1)
        {
            auto* hsm = dynamic_cast<CHsmKeyHandler*>(handler);
            ASSERT_NE(hsm, nullptr);
            // The vault row leaves its path empty in the table, and the path comparison is skipped
            // for it.
            if (c.path[0] != 0)
            {
                EXPECT_STREQ(hsm->GetModulePath().c_str(), c.path);
            }
            EXPECT_NE(log.Find(eLogLevelTag::INFO, std::string("Key handler loaded: ") + c.name), "");
        }
        else
        {
            EXPECT_NE(log.Find(eLogLevelTag::SEVERE, std::string("Failed to load key handler: ") + c.name),
                      "")
                << c.name;
        }
    }
}

TEST_F(KeyManager, TerminateAndReleaseReportAnEmptyManager)
{
    // With no handler registered both calls return 0, which is distinct from the 1 they return
    // after doing work.
    EXPECT_EQ(m_manager.Terminate(), 0);
    EXPECT_EQ(m_manager.ReleaseKeyHandler(), 0);
    ASSERT_EQ(m_manager.CreateKekHandler(PString("kek")), 1);
    ASSERT_EQ(m_manager.CreateInternalKeyHandler(PString("internal")), 1);
    EXPECT_EQ(m_manager.Terminate(), 1);
    // Release still finds handlers after Terminate, so Terminate does not remove them from the
    // manager. Release does: the lookup then gives -8 and a second release gives 0.
    EXPECT_EQ(m_manager.ReleaseKeyHandler(), 1);
    CBaseHandler* handler = nullptr;
    EXPECT_EQ(m_manager.GetKeyHandler(PString("kek"), &handler), -8);
    EXPECT_EQ(m_manager.ReleaseKeyHandler(), 0);
}

TEST_F(KeyManager, ANewRegistrationReplacesTheOldHandlerWithoutFreeingIt)
{
    ASSERT_EQ(m_manager.CreateKekHandler(PString("kek")), 1);
    CBaseHandler* first = nullptr;
    ASSERT_EQ(m_manager.GetKeyHandler(PString("kek"), &first), 1);
    ASSERT_EQ(m_manager.CreateKekHandler(PString("kek")), 1);
    CBaseHandler* second = nullptr;
    ASSERT_EQ(m_manager.GetKeyHandler(PString("kek"), &second), 1);
    // Comparing the addresses is meaningful because the first handler still exists; had it been
    // freed, the second could have been given the same address.
    EXPECT_NE(first, second);
    // A caller that still holds the first one may go on using it.
    CError error;
    CKey key;
    EXPECT_EQ(static_cast<CKekHandler*>(first)->SetKek(CKekHandler::ePolicyKek, key, error), 1);
}
