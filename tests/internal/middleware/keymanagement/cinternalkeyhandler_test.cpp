/*
 * Tests CInternalKeyHandler, which lets a plug-in generate keys and leaves reading, saving,
 * removing and state changes to an attached key store. The fixture loads the handler and opens a
 * session, and its recording store notes each call as text, so the tests can tell which side did
 * the work. Further tests run handlers that have no store or are not loaded, to show which
 * operations depend on what. An error text is checked through the CError each call fills.
 */
#include "cinternalkeyhandler.h"

#include <gtest/gtest.h>

#include <string>

#include "ctime.h"
#include "keyplugintestdir.h"
#include "recordingkeystore.h"

namespace
{
std::string textOf(const CError& error)
{
    PString text;
    error.GetMessage(text);
    return text.c_str();
}

// Describes the wanted key only: value, length, id and times are left for the handler to fill in.
CKey sessionKekRecord()
{
    CKey key;
    key.SetAlgorithm(QID_AES256_CBC);
    key.SetPadding(PADDING_PKCS5);
    return key;
}

class InternalKeyHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_handler.Load(), 1);
        ASSERT_EQ(m_handler.OpenSession(m_session, PString(""), m_error), 1);
        ASSERT_NE(m_session.GetHandle(), nullptr);
    }
    void TearDown() override { EXPECT_EQ(m_handler.CloseSession(m_session, m_error), 1); }

    CKeyPluginTestDir m_dir;
    // Declared before the handler, which is given its address, so the store is built first and
    // destroyed last.
    CRecordingKeyStore m_store;
    CInternalKeyHandler m_handler{&m_store, PString("internal")};
    CKeySession m_session;
    CError m_error;
};
} // namespace

TEST_F(InternalKeyHandler, CreatesSessionKeksThroughThePlugIn)
{
    // Taken before the creation, so that the creation time can be bounded from both sides.
    const long long before = CTime::GetCurrentTime();
    CKey first = sessionKekRecord();
    CKey second = sessionKekRecord();
    ASSERT_EQ(m_handler.CreateKey(m_session, first, m_error, 0), 1);
    ASSERT_EQ(m_handler.CreateKey(m_session, second, m_error, 0), 1);

    CByteBuffer a, b;
    first.GetKeyValue(a);
    second.GetKeyValue(b);
    EXPECT_EQ(a.GetCount(), 32u);
    // Two equal requests must give different keys; a plug-in returning a fixed value would pass
    // the length check alone.
    EXPECT_NE(a, b);
    int length = 0, deKeyId = 0, source = 0;
    first.GetKeyLength(length);
    first.GetDEKeyId(deKeyId);
    first.GetKeySourceId(source);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(deKeyId, 1);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(std::string(first.GetExternalKeyId().c_str()).rfind("INT-", 0), 0u);
    EXPECT_NE(first.GetExternalKeyId(), second.GetExternalKeyId());
    PString created, activated, modified;
    first.GetKeyCreationTime(created);
    first.GetKeyActivationTime(activated);
    first.GetKeyModificationTime(modified);
    long long seconds = 0;
    // Times are kept as decimal text of seconds, so the text is converted before it is compared. A
    // new key has 0 for activation and modification.
    created.ToInt8(seconds);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, CTime::GetCurrentTime());
    EXPECT_STREQ(activated.c_str(), "0");
    EXPECT_STREQ(modified.c_str(), "0");
    // Both creations passed 0 as the last argument, so the store must not have been called.
    EXPECT_TRUE(m_store.m_calls.empty());
}

TEST_F(InternalKeyHandler, StoreFlagSavesInTheAttachedStore)
{
    CKey key = sessionKekRecord();
    ASSERT_EQ(m_handler.CreateKey(m_session, key, m_error, 1), 1);
    ASSERT_EQ(m_store.m_calls.size(), 1u);
    // The recorded id is the generated one, so the id was assigned before the record was saved.
    EXPECT_EQ(m_store.m_calls[0], std::string("save:") + key.GetExternalKeyId().c_str());

    CRecordingKeyStore refusing(-31);
    CInternalKeyHandler handler(&refusing, PString("internal"));
    ASSERT_EQ(handler.Load(), 1);
    CKeySession session;
    ASSERT_EQ(handler.OpenSession(session, PString(""), m_error), 1);
    // The store's own code is passed on unchanged, so a caller can tell a failed save from a
    // failed creation.
    EXPECT_EQ(handler.CreateKey(session, key, m_error, 1), -31);
    EXPECT_EQ(handler.CloseSession(session, m_error), 1);
}

TEST_F(InternalKeyHandler, FailedCreationLeavesTheRecord)
{
    CKey key;
    // SHA-1 is a hash and takes no key, so the creation fails.
    key.SetAlgorithm(QID_SHA1);
    key.SetExternalKeyId(PString("before"));
    EXPECT_EQ(m_handler.CreateKey(m_session, key, m_error, 1), -9);
    EXPECT_EQ(m_error.GetErrorCode(), CError::eKeyHandler);
    EXPECT_NE(textOf(m_error).find("Create key in KMI failed!"), std::string::npos);
    EXPECT_STREQ(key.GetExternalKeyId().c_str(), "before");
    PString hex;
    key.GetHexKeyValue(hex);
    EXPECT_STREQ(hex.c_str(), "2000");
    // Saving was requested, yet the store saw nothing: it is reached only after the key has been
    // created.
    EXPECT_TRUE(m_store.m_calls.empty());
}

TEST_F(InternalKeyHandler, StoreOperationsNeedAStore)
{
    CKey key;
    EXPECT_EQ(m_handler.GetKey(m_session, key, m_error), 1);
    EXPECT_EQ(m_handler.SetKey(m_session, key, m_error), 1);
    EXPECT_EQ(m_handler.DeleteKey(m_session, key, m_error), 1);
    EXPECT_EQ(m_handler.ChangeKeyState({1, 2}, m_error), 1);
    // The key has no id, so nothing follows the colon. For the state change the number is the
    // count of ids passed, here 1 and 2.
    EXPECT_EQ(m_store.m_calls, (std::vector<std::string>{"read:", "save:", "remove:", "states:2"}));

    // This handler is not loaded either, but the missing store decides the result: -46, where the
    // unloaded handler further below gives -1.
    CInternalKeyHandler bare(nullptr, PString("internal"));
    EXPECT_EQ(bare.GetKey(m_session, key, m_error), -46);
    EXPECT_EQ(bare.DeleteKey(m_session, key, m_error), -46);
    EXPECT_EQ(bare.ChangeKeyState({1}, m_error), -46);
}

TEST(InternalKeyHandlerAlone, AlgorithmZeroNeedsNoPlugIn)
{
    // Not loaded: any plug-in call would fail.
    CInternalKeyHandler handler(nullptr, PString("internal"));
    CKeySession session;
    CError error;
    CKey key;
    // A fresh record has algorithm 0. The handler answers it alone with one zero byte, hence hex
    // 00, length 1 and id 0, and the request to store it does no harm without a store.
    ASSERT_EQ(handler.CreateKey(session, key, error, 1), 1);
    PString hex;
    key.GetHexKeyValue(hex);
    EXPECT_STREQ(hex.c_str(), "00");
    EXPECT_STREQ(key.GetExternalKeyId().c_str(), "0");
    int length = 0;
    key.GetKeyLength(length);
    EXPECT_EQ(length, 1);

    // The counterpart: a real algorithm needs the plug-in, so the same unloaded handler now fails
    // with -1.
    CKey aes = sessionKekRecord();
    EXPECT_EQ(handler.CreateKey(session, aes, error, 0), -1);
    EXPECT_EQ(handler.OpenSession(session, PString(""), error), -1);
    EXPECT_NE(textOf(error).find("Open session for KMI failed!"), std::string::npos);
    EXPECT_EQ(handler.CloseSession(session, error), -1);
    EXPECT_NE(textOf(error).find("Close session for KMI failed!"), std::string::npos);
    // Unloading a handler that was never loaded counts as success.
    EXPECT_EQ(handler.UnLoad(), 1);
}

TEST(InternalKeyHandlerAlone, LoadFailureBecomesTheHandlersError)
{
    CZavTestTempDir empty;
    char previous[PATH_MAX] = {};
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // The plug-in is looked up relative to the working directory, so an empty folder makes the
    // load fail with -8.
    ASSERT_EQ(chdir(empty.Path().c_str()), 0);
    CInternalKeyHandler handler(nullptr, PString("internal"));
    const int rc = handler.Load();
    // The directory is restored before the result is checked, because it belongs to the whole
    // process and later tests load their modules from it.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(rc, -8);
    // A failed load is kept in the handler itself, since Load takes no CError, and has the code
    // eFreeText where a failed creation has eKeyHandler.
    EXPECT_EQ(handler.GetError().GetErrorCode(), CError::eFreeText);
    EXPECT_FALSE(std::string(handler.GetErrorText().c_str()).empty());
}
