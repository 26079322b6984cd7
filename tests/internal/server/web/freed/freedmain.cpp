#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ccryptographymanager.h"
#include "chttpclient.h"
#include "cptlibenv.h"
#include "cwebmanager.h"
#include "secretwipe.h"
#include "vornstandin.h"
#include "webtestapplication.h"

// Looks into every block the process frees while armed for a data-store
// key, in its base64 text or as raw bytes. Blocks the TLS and transfer
// libraries free themselves are theirs, not ours, and are not counted.
// free and realloc are wrapped for this program alone; sanitizer builds
// bring allocators of their own and skip the check.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAV_FREED_SCAN 0
#else
#define ZAV_FREED_SCAN 1
#endif

namespace
{
std::atomic<bool> g_armed{false};
std::atomic<int> g_hits{0};
char g_base64[64] = {};
unsigned char g_raw[32] = {};

bool freedByLibraries()
{
    void* frames[48];
    const int depth = backtrace(frames, 48);
    for (int i = 0; i < depth; ++i)
    {
        Dl_info info;
        if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
            (strstr(info.dli_fname, "libcurl") != nullptr || strstr(info.dli_fname, "libssl") != nullptr ||
             strstr(info.dli_fname, "libcrypto") != nullptr))
        {
            return true;
        }
    }
    return false;
}

// Apart, so a debugger can stop where a copy is found.
__attribute__((noinline)) void onHit()
{
    if (!freedByLibraries())
    {
        g_hits.fetch_add(1);
    }
}

[[maybe_unused]] void scan(void* block)
{
    if (block == nullptr || !g_armed.load(std::memory_order_relaxed))
    {
        return;
    }
    const size_t n = malloc_usable_size(block);
    if (memmem(block, n, g_base64, strlen(g_base64)) != nullptr || memmem(block, n, g_raw, sizeof(g_raw)) != nullptr)
    {
        onHit();
    }
}
} // namespace

#if ZAV_FREED_SCAN
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

extern "C" void free(void* block)
{
    scan(block);
    __libc_free(block);
}

// A moved block would be freed inside the allocator, out of sight: move it here.
extern "C" void* realloc(void* block, size_t size)
{
    if (block == nullptr)
    {
        return __libc_malloc(size);
    }
    if (size == 0)
    {
        free(block);
        return nullptr;
    }
    void* grown = __libc_malloc(size);
    if (grown == nullptr)
    {
        return nullptr;
    }
    const size_t old = malloc_usable_size(block);
    memcpy(grown, block, old < size ? old : size);
    free(block);
    return grown;
}
#endif

namespace
{
const char* const kUid = "0123456789ABCDEF0123456789ABCDEF";

class FreedKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ZAV_FREED_SCAN)
        {
            GTEST_SKIP() << "the sanitizer's allocator is in place";
        }
        ASSERT_TRUE(m_server.Ready());
        // Loads what the first backtrace needs before anything is armed.
        void* frame[1];
        backtrace(frame, 1);
        std::string key(32, '\0');
        for (size_t i = 0; i < key.size(); ++i)
        {
            key[i] = static_cast<char>(0xA0 + i);
            g_raw[i] = static_cast<unsigned char>(0xA0 + i);
        }
        m_server.SetKey("K9", key);
        m_server.SetCurrentKey("K9");
        PString text;
        text.Append(sizeof(g_raw), reinterpret_cast<const char*>(g_raw));
        ASSERT_EQ(text.EncodeBase64(), 1);
        ASSERT_LT(text.size(), sizeof(g_base64));
        memcpy(g_base64, text.c_str(), text.size());
        WebTestApplication().SetNodeUid(kUid);
        m_crypto = std::make_unique<CCryptographyManager>(&WebTestApplication());
        m_manager = std::make_unique<CWebManager>(&WebTestApplication(), m_crypto.get());
        const PString url(m_server.Url().c_str());
        const PString ca(m_server.CaFile().c_str());
        ASSERT_EQ(m_manager->CreateWebDeploymentHandler(url, ca, "", "", "", "1.2.3.4", "Linux_x64", "node1",
                                                        "127.0.0.1", kUid, 1),
                  1);
        ASSERT_EQ(m_manager->CreateWebKeyHandler(url, ca, "", "", "", "127.0.0.1", kUid, 1), 1);
    }
    void TearDown() override
    {
        g_armed = false;
        m_manager.reset();
    }

    // Runs one request armed; the number of freed blocks that held the key.
    template <typename Request>
    int HitsOf(Request request)
    {
        CByteBuffer key;
        g_hits = 0;
        g_armed = true;
        const int rc = request(key);
        g_armed = false;
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(key.GetCount(), 32u);
        WipeSecret(key);
        return g_hits.load();
    }

    CCptLibStart m_lib;
    CVornStandIn m_server;
    std::unique_ptr<CCryptographyManager> m_crypto;
    std::unique_ptr<CWebManager> m_manager;
};
} // namespace

// The registration answer and the key downloads, read end to end; the
// TLS library's own buffers are out of reach.
TEST_F(FreedKeyTest, RegistrationLeavesNoCopyOfTheKeyInFreedMemory)
{
    EXPECT_EQ(HitsOf([&](CByteBuffer& key) {
                  PString uid;
                  return m_manager->RegisterNode(uid, key);
              }),
              0);
}

TEST_F(FreedKeyTest, KeyDownloadsLeaveNoCopyOfTheKeyInFreedMemory)
{
    PString registered;
    CByteBuffer first;
    ASSERT_EQ(m_manager->RegisterNode(registered, first), 1);
    WipeSecret(first);
    EXPECT_EQ(HitsOf([&](CByteBuffer& key) { return m_manager->DownloadKey("K9", key); }), 0);
    EXPECT_EQ(HitsOf([&](CByteBuffer& key) {
                  PString uid;
                  return m_manager->DownloadLatestKey(uid, key);
              }),
              0);
}
