/*
 * Tests CHsmKeyHandler with plug-in modules that create and hold the keys. A handler is loaded,
 * opens a session, and then fills or looks up CKey records through the plug-in; closing the
 * session comes last. Most tests attach no key store, one attaches a recording store that fails on
 * purpose, and the last uses a plug-in whose answers do not fit. Negative results come with a text
 * in the CError passed along.
 */
#include "chsmkeyhandler.h"

#include <gtest/gtest.h>

#include <string>

#include "keyplugintestdir.h"
#include "recordingkeystore.h"

namespace
{
// Gives two hex digits for each byte, so keys can be compared as text.
std::string hexOf(const CKey& key)
{
    PString hex;
    key.GetHexKeyValue(hex);
    return hex.c_str();
}

class HsmKeyHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The module path is relative, so the load depends on the working directory at this
        // moment. It must succeed before a session can be opened.
        ASSERT_EQ(m_handler.Load(), 1);
        ASSERT_EQ(m_handler.OpenSession(m_session, PString(m_dir.Store().c_str()), m_error), 1);
    }
    void TearDown() override { EXPECT_EQ(m_handler.CloseSession(m_session, m_error), 1); }

    CKeyPluginTestDir m_dir;
    CHsmKeyHandler m_handler{nullptr, PString("hsm"), PString("./keyhsm.plm")};
    CKeySession m_session;
    CError m_error;
};
} // namespace

TEST_F(HsmKeyHandler, CreatedKeysCanBeFetchedAgain)
{
    CKey created;
    created.SetAlgorithm(QID_AES128_CBC);
    created.SetKeyCreationTime(PString("kept"));
    // The last argument asks for the key to be stored. No store is attached to this handler, and
    // the creation still succeeds.
    ASSERT_EQ(m_handler.CreateKey(m_session, created, m_error, 1), 1);
    EXPECT_EQ(std::string(created.GetExternalKeyId().c_str()).rfind("HSM-", 0), 0u);
    int source = 0, deKeyId = 0;
    created.GetKeySourceId(source);
    created.GetDEKeyId(deKeyId);
    EXPECT_EQ(source, 2);
    EXPECT_EQ(deKeyId, 0);
    PString time;
    created.GetKeyCreationTime(time);
    // A creation time set by the caller is kept, even one that is not a number.
    EXPECT_STREQ(time.c_str(), "kept");
    // AES-128 has 16 key bytes, which makes 32 hex digits.
    EXPECT_EQ(hexOf(created).size(), 32u);

    CKey fetched;
    // The record carries nothing but the id, so the value compared below must come from the
    // plug-in.
    fetched.SetExternalKeyId(created.GetExternalKeyId());
    ASSERT_EQ(m_handler.GetKey(m_session, fetched, m_error), 1);
    EXPECT_EQ(hexOf(fetched), hexOf(created));
}

TEST_F(HsmKeyHandler, ExternalKeyIdNamesTheCreatedKey)
{
    CKey created;
    created.SetAlgorithm(QID_AES256_CBC);
    created.SetExternalKeyId(PString("datastore-7"));
    ASSERT_EQ(m_handler.CreateKey(m_session, created, m_error, 0), 1);
    EXPECT_STREQ(created.GetExternalKeyId().c_str(), "datastore-7");
    // Creating under a taken id would lose the stored key; setting replaces it.
    CKey again;
    again.SetAlgorithm(QID_AES256_CBC);
    again.SetExternalKeyId(PString("datastore-7"));
    EXPECT_EQ(m_handler.CreateKey(m_session, again, m_error, 0), -5);

    CKey replaced;
    replaced.SetExternalKeyId(PString("datastore-7"));
    // Four bytes instead of the 32 of an AES-256 key make it plain below that the replaced value
    // is read back, not the created one.
    replaced.SetHexKeyValue(PString("00112233"));
    ASSERT_EQ(m_handler.SetKey(m_session, replaced, m_error), 1);
    CKey fetched;
    fetched.SetExternalKeyId(PString("datastore-7"));
    ASSERT_EQ(m_handler.GetKey(m_session, fetched, m_error), 1);
    EXPECT_EQ(hexOf(fetched), "00112233");
}

TEST_F(HsmKeyHandler, PlugInFailuresAreNamed)
{
    CKey unknown;
    unknown.SetExternalKeyId(PString("absent"));
    EXPECT_EQ(m_handler.GetKey(m_session, unknown, m_error), -8);
    PString text;
    m_error.GetMessage(text);
    // Searches instead of comparing, so that the handler's text may be surrounded by further
    // detail.
    EXPECT_NE(std::string(text.c_str()).find("Get key in KMI failed!"), std::string::npos);

    CKey badId;
    badId.SetExternalKeyId(PString("../outside"));
    EXPECT_EQ(m_handler.SetKey(m_session, badId, m_error), -1);
    m_error.GetMessage(text);
    EXPECT_NE(std::string(text.c_str()).find("Set key in KMI failed!"), std::string::npos);
    // An algorithm is set so that the id remains the reason for refusing the creation.
    badId.SetAlgorithm(QID_AES256_CBC);
    EXPECT_EQ(m_handler.CreateKey(m_session, badId, m_error, 0), -1);
    // Deleting does not answer -1 for the bad id. It gives -46, the code the internal handler also
    // returns for store operations when no store is attached.
    EXPECT_EQ(m_handler.DeleteKey(m_session, badId, m_error), -46);
}

TEST_F(HsmKeyHandler, StoreResultsFollowThePlugInCalls)
{
    // This store answers -30 to its calls, a code that can then be recognized in the handler's
    // results.
    CRecordingKeyStore store(-30);
    CHsmKeyHandler handler(&store, PString("hsm"), PString("./keyhsm.plm"));
    ASSERT_EQ(handler.Load(), 1);
    CKeySession session;
    ASSERT_EQ(handler.OpenSession(session, PString(m_dir.Store().c_str()), m_error), 1);
    CKey key;
    key.SetAlgorithm(QID_AES256_CBC);
    key.SetExternalKeyId(PString("k1"));
    EXPECT_EQ(handler.CreateKey(session, key, m_error, 1), -30);
    // The record holds the new key although saving failed: the plug-in had already created it, so
    // the caller must not take -30 to mean that no key exists.
    const std::string created = hexOf(key);

    // The plug-in's value wins over what the store read, and the store's code is returned.
    CKey fetched;
    fetched.SetExternalKeyId(PString("k1"));
    EXPECT_EQ(handler.GetKey(session, fetched, m_error), -30);
    EXPECT_EQ(hexOf(fetched), created);
    PString description;
    fetched.GetDescription(description);
    // The description shows that the store's record was read as well, even though its key value
    // was overridden.
    EXPECT_STREQ(description.c_str(), "from store");
    EXPECT_EQ(handler.SetKey(session, fetched, m_error), -30);
    // Each handler call led to exactly one store call: create and set save, get reads.
    EXPECT_EQ(store.m_calls, (std::vector<std::string>{"save:k1", "read:k1", "save:k1"}));
    EXPECT_EQ(handler.CloseSession(session, m_error), 1);
}

TEST(HsmKeyHandlerAlone, AnswersThatOverrunTheBuffersAreRefused)
{
    CKeyPluginTestDir dir;
    CHsmKeyHandler handler(nullptr, PString("liar"), PString("./kmiliar.plm"));
    ASSERT_EQ(handler.Load(), 1);
    CKeySession session;
    CError error;
    ASSERT_EQ(handler.OpenSession(session, PString(""), error), 1);
    // Tries a 16 byte and a 32 byte key, so the length check is not tied to one size.
    for (eP_CRYPTO_ALGORITHM algorithm : {QID_AES128_CBC, QID_AES256_CBC})
    {
        CKey key;
        key.SetAlgorithm(algorithm);
        key.SetExternalKeyId(PString("before"));
        EXPECT_EQ(handler.CreateKey(session, key, error, 0), -16) << algorithm;
        EXPECT_STREQ(key.GetExternalKeyId().c_str(), "before");
        // The test sets no key value, so finding 2000 after each refusal means that nothing of the
        // oversized answer was copied into the record. The id above is checked for the same
        // reason.
        EXPECT_EQ(hexOf(key), "2000");
        EXPECT_EQ(handler.GetKey(session, key, error), -16);
        EXPECT_EQ(hexOf(key), "2000");
    }
    EXPECT_EQ(handler.CloseSession(session, error), 1);
}
