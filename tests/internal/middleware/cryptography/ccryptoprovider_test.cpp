/*
 * Covers provider settings, opening and removing providers, sessions inside them, random bytes,
 * and the counted start and stop of the library. The order of calls matters: the library is
 * started, a provider is initialized, and only then can a session open in it; release runs the
 * other way round. Handles are read back after success, failure and release, because a null handle
 * is how these objects show that they hold nothing.
 */
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "cptlibenv.h"

#include <gtest/gtest.h>

namespace
{

TEST(CProviderPropertiesTest, CopiesCarryAllFourSettings)
{
    CProviderProperties source;
    source.SetDllName("/usr/lib/module.so");
    source.SetHsmPassword("1234");
    source.SetSlotLabel("token one");
    source.SetSlot(7);

    CProviderProperties copied(source);
    CProviderProperties assigned;
    assigned = source;
    CProviderProperties viaCopy;
    viaCopy.Copy(source);
    // The copy constructor, assignment and Copy are separate ways in, so a setting added to the
    // class has to be carried by each of them.
    for (const CProviderProperties* p : {&copied, &assigned, &viaCopy})
    {
        PString dll, pin, label;
        int slot = 0;
        p->GetDllName(dll);
        p->GetHsmPassword(pin);
        p->GetSlotLabel(label);
        p->GetSlot(slot);
        EXPECT_STREQ(dll.c_str(), "/usr/lib/module.so");
        EXPECT_STREQ(pin.c_str(), "1234");
        EXPECT_STREQ(label.c_str(), "token one");
        EXPECT_EQ(slot, 7);
    }
}

TEST(CProviderPropertiesTest, InitializeDoesNotKeepTheSecondText)
{
    CProviderProperties props;
    // Set beforehand to show that Initialize neither stores its second argument nor clears a
    // password already there. A caller has to use SetHsmPassword, before or after Initialize.
    props.SetHsmPassword("old");
    EXPECT_EQ(props.Initialize("lib.so", "secret", "label", 3), 1);
    PString pin, dll, label;
    int slot = 0;
    props.GetHsmPassword(pin);
    props.GetDllName(dll);
    props.GetSlotLabel(label);
    props.GetSlot(slot);
    EXPECT_STREQ(pin.c_str(), "old");
    EXPECT_STREQ(dll.c_str(), "lib.so");
    EXPECT_STREQ(label.c_str(), "label");
    EXPECT_EQ(slot, 3);
}

class CryptoProviderTest : public ::testing::Test
{
protected:
    // As a fixture member it outlives the providers and sessions, which are locals of the test
    // bodies and are released first.
    CCptLibStart m_lib;
};

TEST_F(CryptoProviderTest, SoftwareProviderOpensAndRemoves)
{
    CCryptoProvider provider;
    uint32_t type = 0;
    provider.GetId(type);
    // The default constructor selects the software provider; other types are passed explicitly.
    EXPECT_EQ(type, CPT_PIP);
    ASSERT_EQ(provider.Initialize(), 1);
    stCptProvNode* handle = nullptr;
    provider.GetHandle(handle);
    EXPECT_NE(handle, nullptr);
    // A second start releases the first instance instead of leaking it.
    ASSERT_EQ(provider.Initialize(), 1);
    EXPECT_EQ(provider.Remove(), 1);
    // The variable still holds the old pointer, so reading null here shows that Remove cleared the
    // provider's handle and that GetHandle writes null too.
    provider.GetHandle(handle);
    EXPECT_EQ(handle, nullptr);
    // Nothing held: the library's refusal, and still no handle.
    EXPECT_EQ(provider.Remove(), -1);
}

TEST_F(CryptoProviderTest, RefusedProvidersLeaveNoHandle)
{
    CCryptoProvider unknown(7);
    EXPECT_EQ(unknown.Initialize(), -1);
    EXPECT_EQ(unknown.Initialize(nullptr), -1);
    stCptProvNode* handle = nullptr;
    unknown.GetHandle(handle);
    EXPECT_EQ(handle, nullptr);

    CCryptoProvider hsm(CPT_PKCS11);
    CProviderProperties props;
    props.Initialize("/nonexistent/module.so", "", "", 0);
    // Needed as a separate call, since the Initialize above does not keep a password.
    props.SetHsmPassword("1234");
    EXPECT_NE(hsm.Initialize(&props), 1);
    hsm.GetHandle(handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(CryptoProviderTest, SessionsOpenOnlyInAnOpenProvider)
{
    CCryptoSession session;
    EXPECT_EQ(session.Initialize(nullptr), -1);

    CCryptoProvider closed;
    // Constructing a provider is not enough; without its own Initialize the session is refused and
    // gets no handle.
    EXPECT_EQ(session.Initialize(&closed), -1);
    stCptSsnNode* handle = nullptr;
    session.GetHandle(handle);
    EXPECT_EQ(handle, nullptr);

    CCryptoProvider provider;
    ASSERT_EQ(provider.Initialize(), 1);
    ASSERT_EQ(session.Initialize(&provider), 1);
    session.GetHandle(handle);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(session.EndSession(), 1);
    session.GetHandle(handle);
    EXPECT_EQ(handle, nullptr);

    // Left open on purpose: the destructors release session, then provider.
    CCryptoSession open;
    ASSERT_EQ(open.Initialize(&provider), 1);
}

TEST_F(CryptoProviderTest, RandomBytesFillTheWholeCapacity)
{
    CCryptoProvider provider;
    ASSERT_EQ(provider.Initialize(), 1);
    CCryptoSession session;
    ASSERT_EQ(session.Initialize(&provider), 1);
    // The size given here is capacity; the draw fills all of it and sets the count to match.
    CByteBuffer first(16), second(16);
    ASSERT_EQ(session.GenerateRandomBytes(first), 1);
    ASSERT_EQ(session.GenerateRandomBytes(second), 1);
    EXPECT_EQ(first.GetCount(), 16u);
    // Two independent 16-byte draws agree by chance once in 2^128, so equality would point to a
    // broken generator.
    EXPECT_NE(first, second);

    // The count is set even when the draw fails.
    CCryptoSession closed;
    CByteBuffer failed(8);
    EXPECT_EQ(closed.GenerateRandomBytes(failed), -1);
    // The return code has to be checked, as a count of 8 does not mean that random bytes were
    // written.
    EXPECT_EQ(failed.GetCount(), 8u);
}

TEST_F(CryptoProviderTest, LibraryStartAndStopAreCounted)
{
    ASSERT_EQ(CCryptoProvider::InitializeCryptoLibrary(), 1);
    ASSERT_EQ(CCryptoProvider::InitializeCryptoLibrary(), 1);
    EXPECT_EQ(CCryptoProvider::TerminateCryptoLibrary(), 1);
    // Still started: one stop per start.
    CCryptoProvider provider;
    CCryptoSession session;
    ASSERT_EQ(provider.Initialize(), 1);
    EXPECT_EQ(session.Initialize(&provider), 1);
    // Session and provider are closed by hand before the last stop, since their destructors run
    // only after it.
    EXPECT_EQ(session.EndSession(), 1);
    EXPECT_EQ(provider.Remove(), 1);
    EXPECT_EQ(CCryptoProvider::TerminateCryptoLibrary(), 1);
}

} // namespace
