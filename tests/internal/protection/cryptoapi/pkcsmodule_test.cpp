#include "cpt.h"
#include "cptlibenv.h"
#include "phsm.h"
#include "pkcs.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace
{

// The stand-in module, held open by the test so that its counter outlives
// the loads and unloads of the code under test.
class FakeModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module = dlopen(ZAV_FAKE_P11_MODULE, RTLD_NOW);
        ASSERT_NE(m_module, nullptr);
        m_count = reinterpret_cast<int (*)()>(dlsym(m_module, "zavFakeFinalizeCount"));
        ASSERT_NE(m_count, nullptr);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a mode left set would reach later
        // tests.
        unsetenv("ZAV_FAKE_P11");
        if (m_module != nullptr)
        {
            dlclose(m_module);
        }
    }

    int OpenProvider()
    {
        static const uint8_t pin[] = "1234";
        // The PIN length 4 leaves out the terminating zero of the literal.
        stPkcsProvParams params = {ZAV_FAKE_P11_MODULE, 0, pin, 4};
        stCptCtx pair = {PKCS_PROV_CTX_TAG, &params};
        stCptProvNode* node = nullptr;
        const int rc = cptInitProvider(CPT_PKCS11, &pair, &node);
        EXPECT_EQ(node, nullptr);
        return rc;
    }

    int OpenHsm(stP_RETURNINFO* info)
    {
        stP_HSM_CONFIG config;
        memset(&config, 0, sizeof(config));
        strcpy(config.m_szModulePath, ZAV_FAKE_P11_MODULE);
        strcpy(config.m_szUserPin, "1234");
        stP_HSM* hsm = nullptr;
        const int rc = P_hsmOpen(&config, &hsm, info);
        EXPECT_EQ(hsm, nullptr);
        return rc;
    }

    CCptLibStart m_lib;
    void* m_module = nullptr;
    int (*m_count)() = nullptr;
};

TEST_F(FakeModule, ACryptokiVersionOtherThanTwoIsRefusedAndFinalisedAgain)
{
    setenv("ZAV_FAKE_P11", "v3", 1);
    EXPECT_EQ(OpenProvider(), 0);
    // The provider's refusal accounts for one finalise; the HSM opening below adds its own and
    // brings the counter to 2.
    EXPECT_EQ(m_count(), 1);
    stP_RETURNINFO info{};
    EXPECT_EQ(OpenHsm(&info), -9);
    EXPECT_STREQ(info.m_szMessage, "Failed to initialize HSM module - cryptoki major version not supported.");
    EXPECT_EQ(m_count(), 2);
}

TEST_F(FakeModule, AModuleSomeoneElseInitialisedIsUsedButNeverFinalised)
{
    setenv("ZAV_FAKE_P11", "initialised", 1);
    // Past the initialisation; the stand-in then refuses the session.
    EXPECT_EQ(OpenProvider(), 0);
    stP_RETURNINFO info{};
    EXPECT_EQ(OpenHsm(&info), 0);
    EXPECT_STREQ(info.m_szMessage,
                 "HSM session could not be opened. Please check your configuration, such as slotID.");
    EXPECT_EQ(m_count(), 0);
}

} // namespace
