/*
 * Runs the listener against a provider with a real policy in place of the fake handlers. The
 * fixture builds the provider environment and lends its manager to the shared application object
 * before a test starts the listener. Requests then travel from the client through the listener to
 * handlers borrowed from that manager's pool. The test checks the values that come back and also
 * that the pool ends at the size it had before.
 */
#include "servingfixture.h"

#include "zavproviderenv.h"

namespace
{
// The listener in front of the real provider over a published policy.
class ServingProviderTest : public ServingFixture
{
protected:
    void SetUp() override
    {
        ServingFixture::SetUp();
        m_env = std::make_unique<CZavProviderEnv>(10);
        ASSERT_TRUE(m_env->Ok());
        ASSERT_NE(m_env->Manager(), nullptr);
        ServeApplication().m_pZavManager = m_env->Manager();
    }
    void TearDown() override
    {
        // The order matters: the base class stops the listener first, so no connection still uses
        // the provider when the pointer is cleared and the environment destroyed.
        ServingFixture::TearDown();
        ServeApplication().m_pZavManager = nullptr;
        m_env.reset();
    }

    std::unique_ptr<CZavProviderEnv> m_env;
};

TEST_F(ServingProviderTest, ProtectRoundTripsThroughThePolicy)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    // Taken before the first request, as the reference for the comparison at the end.
    const size_t poolBefore = m_env->Manager()->PoolSize();
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1);

    const std::string clear = "4111111111111111";
    CProtectorClient::stValues values = Values(clear);
    values.sDataElement = PString(CZavProviderEnv::Name(CZavProviderEnv::eAes256));
    values.ui4Vendor = 1;
    CProtectorClient::stResult protectedValue;
    ASSERT_EQ(client.Protect(values, protectedValue), 1);
    ASSERT_EQ(protectedValue.i4Status, 1) << protectedValue.sError.c_str();
    EXPECT_NE(Str(protectedValue.clData), clear);
    EXPECT_GT(protectedValue.clData.GetCount(), 0u);

    // The same user and data element go back with the ciphertext as input, so Unprotect has to
    // restore the clear value.
    values.clData = protectedValue.clData;
    CProtectorClient::stResult back;
    ASSERT_EQ(client.Unprotect(values, back), 1);
    ASSERT_EQ(back.i4Status, 1) << back.sError.c_str();
    EXPECT_EQ(Str(back.clData), clear);

    CProtectorClient::stBulkResult bulk;
    ASSERT_EQ(client.Bulk(true, values, {Values("1234").clData, Values("5678").clData}, bulk), 1);
    EXPECT_EQ(bulk.i4Result, 1) << bulk.sError.c_str();
    // -1 stands for no failing item; a real index would start at 0.
    EXPECT_EQ(bulk.i4ErrorIndex, -1);
    ASSERT_EQ(bulk.items.size(), 2u);
    CProtectorClient::stBulkResult clearBulk;
    ASSERT_EQ(client.Bulk(false, values, {bulk.items[0].clData, bulk.items[1].clData}, clearBulk), 1);
    ASSERT_EQ(clearBulk.items.size(), 2u);
    EXPECT_EQ(Str(clearBulk.items[1].clData), "5678");

    // A user the policy does not know is refused with an error answer.
    values.sUser = PString("mallory");
    values.clData = Values(clear).clData;
    CProtectorClient::stResult refused;
    // The exchange itself succeeds and returns 1. The refusal is carried in the answer, as status
    // 0 with a text.
    ASSERT_EQ(client.Protect(values, refused), 1);
    EXPECT_EQ(refused.i4Status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(std::string(refused.sError.c_str()).rfind("Encrypt operation failed: ", 0), 0u)
        << refused.sError.c_str();
    // Each request gave its handler back to the provider's pool.
    EXPECT_EQ(ServeApplication().Borrowed(), 0);
    EXPECT_EQ(m_env->Manager()->PoolSize(), poolBefore);
    client.Close();
    m_manager->Terminate();
}
} // namespace
