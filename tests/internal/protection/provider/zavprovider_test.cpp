/*
 * Runs single-value protect, unprotect and reprotect calls against a real provider record and
 * checks what the caller, the audit log and the counters show when the log share is full, when the
 * provider closes, and when its record is saved and loaded. The fixture opens the provider over
 * shares owned by the environment, and the tests fill or empty the log through that same
 * environment. The tests of the full-share retry install an observer that is called at each pause,
 * which lets them count pauses and hold one thread inside the retry. The observer and the pause
 * lengths are set without naming a provider, so they outlive a test unless TearDown puts them
 * back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "providerfixture.h"
#include "pzavlog.h"
#include "zavaudit.h"
#include "zavprovider.h"
#include "zavproviderenv.h"

namespace
{

using Env = CZavProviderEnv;

// A provider record of the test's own over the environment's shares, with
// no pauses between full-share retries.
class ProviderEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = std::make_unique<Env>(140);
        ASSERT_TRUE(env->Ok());
        provider = NewProvider();
        char message[P_RETURNINFO_SIZE] = {};
        ASSERT_EQ(1, InitializeZavProvider(provider.get(), message));
        const stZAV_SHM_OBJECTS objects = env->ShmObjects();
        ASSERT_EQ(1, OpenZavProvider(&objects, provider.get(), message)) << message;
        // Set only once the open has succeeded: a failed assertion above returns early, and
        // TearDown must then not close a provider that never opened.
        open = true;
        zavSetLogRetryPause(0, 0);
    }

    void TearDown() override
    {
        // The observer's context is a local of the test body and is gone by now, so it is removed
        // before the close below can run any more provider code.
        zavSetLogRetryObserver(nullptr, nullptr);
        zavSetLogRetryPause(60, 10);
        // False when SetUp stopped early or when the test has already closed the provider itself.
        if (open)
        {
            char message[P_RETURNINFO_SIZE] = {};
            CloseZavProvider(provider.get());
            TerminateZavProvider(provider.get(), message);
        }
        // The shares belong to the environment, so it goes only after the provider that works on
        // them is closed.
        env.reset();
    }

    // A request with the first-call flag: its audit record is always due.
    static stZAV_REQUEST Request(unsigned int action, unsigned int access, const char* dataElement,
                                 const char* oldDataElement = "")
    {
        stZAV_REQUEST request;
        // Fields not set below stay zero, and the names copied in are followed by zero bytes.
        std::memset(&request, 0, sizeof(request));
        request.m_ui4Action = action;
        request.m_ui4AccessRequest = access;
        request.m_ui4FirstCallState = 3;
        request.m_ui4SessionId = 1;
        request.m_ui4RequestNumber = 1;
        request.m_ui4Vendor = 1;
        request.m_ui1FirstCallFlag = 1;
        std::strcpy(request.m_szProductId, "deder");
        std::strcpy(request.m_szUserName, "alice");
        std::strcpy(request.m_szDataElementName, dataElement);
        std::strcpy(request.m_szOldDataElementName, oldDataElement);
        std::strcpy(request.m_szClientIp, "127.0.0.1");
        return request;
    }

    // Everything one call hands back, kept together so that a test can compare a good call with a
    // failed one.
    struct stSingle
    {
        int m_i4Rc = 0;
        std::vector<unsigned char> m_buffer = std::vector<unsigned char>(256, 0);
        unsigned int m_ui4Length = 0;
        unsigned char m_ui1Null = 0;
        stZAV_ACTION_RESULT m_result{};
        char m_szMessage[P_RETURNINFO_SIZE] = {};
    };

    // The request is taken by value because the call gets a non-const pointer to it; a caller can
    // then use the same request for several calls.
    stSingle Single(stZAV_REQUEST request, const std::string& value)
    {
        stSingle s;
        // The length goes in as the room in the buffer, 256, and comes back as the length of the
        // result.
        s.m_ui4Length = static_cast<unsigned int>(s.m_buffer.size());
        s.m_i4Rc = PerformPolicyActionsEx(provider.get(), &request, nullptr, 0, nullptr, 0, nullptr, 0,
                                          nullptr, 0, reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<unsigned int>(value.size()), s.m_buffer.data(),
                                          &s.m_ui4Length, &s.m_ui1Null, &s.m_result, s.m_szMessage);
        return s;
    }

    // Callers pass the whole buffer, not just the reported length, so bytes left behind a length
    // of 0 are found too.
    static bool Zero(const std::vector<unsigned char>& bytes)
    {
        for (unsigned char b : bytes)
            if (b != 0)
                return false;
        return true;
    }

    std::unique_ptr<Env> env;
    std::unique_ptr<stZAV_PROVIDER> provider;
    bool open = false;
};

TEST_F(ProviderEntryTest, SingleValueCallWhoseRecordIsLostFails)
{
    const stSingle p =
        Single(Request(ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, Env::Name(Env::eAes256)), "4111111111111111");
    ASSERT_EQ(1, p.m_i4Rc) << p.m_szMessage;
    // Built from the exact output length, since protected bytes may include zeros that would cut a
    // C string short.
    const std::string protectedValue(p.m_buffer.begin(), p.m_buffer.begin() + p.m_ui4Length);
    // Unprotect and reprotect both start from the value protected above; reprotect names the old
    // element last and the new one first.
    const struct
    {
        stZAV_REQUEST request;
        std::string input;
    } cases[] = {
        {Request(ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, Env::Name(Env::eAes256)), "4111111111111111"},
        {Request(ZAV_ACTION_UNPROTECT, ZAV_OP_UNPROTECT, Env::Name(Env::eAes256)), protectedValue},
        {Request(ZAV_ACTION_REPROTECT, ZAV_OP_REPROTECT, Env::Name(Env::eAes256KeyId),
                 Env::Name(Env::eAes256)),
         protectedValue},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request.m_ui4Action);
        // The round before left the log full, so it is emptied first. The good call that follows
        // proves that the request itself works, and that the later failure comes from the full log
        // alone.
        env->EmptyLog();
        const stSingle fine = Single(c.request, c.input);
        ASSERT_EQ(1, fine.m_i4Rc) << fine.m_szMessage;
        ASSERT_NE(0u, fine.m_ui4Length);
        ASSERT_EQ(ZAV_SEVERITY_SUCCESS, fine.m_result.m_ui4Severity);

        env->FillLog();
        const stSingle lost = Single(c.request, c.input);
        // The data operation could have succeeded, yet the call must fail as a whole: an error
        // code, length 0, the null flag set and no output byte left in the buffer.
        EXPECT_EQ(-16, lost.m_i4Rc);
        EXPECT_NE(nullptr, std::strstr(lost.m_szMessage, "Failed to generate audit log")) << lost.m_szMessage;
        EXPECT_EQ(ZAV_LRC_INTERNAL, lost.m_result.m_ui4LogReturnCode);
        EXPECT_EQ(ZAV_SEVERITY_ERROR, lost.m_result.m_ui4Severity);
        EXPECT_EQ(0u, lost.m_ui4Length);
        EXPECT_EQ(1, lost.m_ui1Null);
        EXPECT_TRUE(Zero(lost.m_buffer));
        // The count still equals the capacity after the failed call.
        EXPECT_EQ(Env::kLogCapacity, env->LogHeader().m_ui4Count);
    }
}

// Pauses of the full-share retry, per writer: one writer (the held one) is
// kept in its first pause until the other's call has come back, or a guard
// time has passed.
struct stPauses
{
    // Guards the fields below, which the writers' threads and the test thread share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // A default id matches no running thread, so until it is set every pause counts as the other
    // writer's.
    std::thread::id m_held;
    bool m_bHeldPaused = false;
    bool m_bOtherDone = false;
    bool m_bOtherDoneWhileHeld = false;
    unsigned int m_ui4HeldPauses = 0;
    unsigned int m_ui4OtherPauses = 0;

    static void Observe(void* context)
    {
        auto* self = static_cast<stPauses*>(context);
        std::unique_lock<std::mutex> lock(self->m_mutex);
        if (std::this_thread::get_id() != self->m_held)
        {
            ++self->m_ui4OtherPauses;
            return;
        }
        // Only the first pause blocks; the held writer's later pauses are counted and pass
        // straight through.
        if (++self->m_ui4HeldPauses != 1)
            return;
        self->m_bHeldPaused = true;
        self->m_changed.notify_all();
        // The wait gives up the mutex, so the other writer can count its own pauses meanwhile. It
        // ends when that writer is done or after 30 seconds.
        self->m_changed.wait_for(lock, std::chrono::seconds(30), [self] { return self->m_bOtherDone; });
        // Tells the two ways out of the wait apart: true if the other call came back, false if the
        // time ran out.
        self->m_bOtherDoneWhileHeld = self->m_bOtherDone;
    }
};

// The retry gives up after 100 attempts, so 99 pauses.
constexpr unsigned int kRetryPauses = 99;

// A provider over a share it did not attach itself leaves it attached at
// close; what its serving threads hold back is in the share by then.
TEST_F(ProviderEntryTest, CloseMovesCountsServingThreadsStillHold)
{
    // Fetched before the close, because the counter is read through it afterwards.
    auto* share = static_cast<stP_COUNTER_HEADER*>(provider->m_pCounterShare);
    std::promise<int> served;
    std::promise<void> finish;
    std::thread serving(
        [&]
        {
            served.set_value(Single(Request(ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, Env::Name(Env::eAes256)),
                                    "4111111111111111")
                                 .m_i4Rc);
            // Keeps the thread alive across the close, so the count cannot reach the share merely
            // because the thread ended.
            finish.get_future().wait();
        });
    ASSERT_EQ(1, served.get_future().get());
    EXPECT_EQ(1, CloseZavProvider(provider.get()));
    // Starts at a value no count can have, so a read that stores nothing cannot pass for the
    // expected 1.
    long long protects = -1;
    P_readCounter(P_locateCounter(share, P_COUNTER_PROTECT), &protects);
    EXPECT_EQ(1, protects);
    finish.set_value();
    serving.join();
    char message[P_RETURNINFO_SIZE] = {};
    TerminateZavProvider(provider.get(), message);
    // Stops TearDown from closing and terminating the provider a second time.
    open = false;
}

// A saved record loads only with its exact size, and a loaded one serves
// any thread with its cached sessions, whether the record it lands in was
// initialised or not.
TEST_F(ProviderEntryTest, SavedRecordLoadsWholeAndServesAnyThread)
{
    const stZAV_REQUEST protect = Request(ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, Env::Name(Env::eAes256));
    // One served call before saving, so that the record is saved after use and not fresh.
    ASSERT_EQ(1, Single(protect, "saved").m_i4Rc);
    const unsigned int size = sizeof(stZAV_PROVIDER);
    // One byte larger than the record, so that the load with size + 1 below still reads inside the
    // buffer.
    std::vector<unsigned char> saved(size + 1, 0);
    char message[P_RETURNINFO_SIZE] = {};
    unsigned int length = size - 1;
    EXPECT_EQ(-1, SaveZavProvider(provider.get(), saved.data(), &length, message));
    // The length is both input and output: a buffer that is too large is accepted, and the length
    // comes back as the exact record size.
    length = size + 1;
    ASSERT_EQ(1, SaveZavProvider(provider.get(), saved.data(), &length, message));
    EXPECT_EQ(size, length);

    for (bool initialised : {true, false})
    {
        SCOPED_TRACE(initialised ? "initialised record" : "zero record");
        auto loaded = NewProvider();
        if (initialised)
        {
            ASSERT_EQ(1, InitializeZavProvider(loaded.get(), message));
        }
        // A refused load must leave the target untouched, which is checked byte by byte against
        // this copy.
        std::vector<unsigned char> before(size);
        std::memcpy(before.data(), loaded.get(), size);
        for (unsigned int wrong : {size - 1, size + 1})
        {
            EXPECT_EQ(-1, LoadZavProvider(loaded.get(), saved.data(), wrong));
            EXPECT_EQ(0, std::memcmp(before.data(), loaded.get(), size));
        }
        ASSERT_EQ(1, LoadZavProvider(loaded.get(), saved.data(), size));
        // The call runs in a thread of its own, which is left behind if it
        // never comes back.
        auto answer = std::make_shared<std::promise<std::pair<int, unsigned int>>>();
        // The promise is shared with the detached thread, so it still exists if that thread
        // answers after this test has given up.
        std::future<std::pair<int, unsigned int>> done = answer->get_future();
        stZAV_PROVIDER* record = loaded.get();
        std::thread(
            [answer, record, protect]
            {
                stZAV_REQUEST request = protect;
                unsigned char out[64] = {};
                unsigned int outLength = sizeof(out);
                unsigned char isNull = 1;
                stZAV_ACTION_RESULT result{};
                char text[P_RETURNINFO_SIZE] = {};
                const int rc = PerformPolicyActionsEx(record, &request, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                                      0, reinterpret_cast<const unsigned char*>("loaded"), 6, out,
                                                      &outLength, &isNull, &result, text);
                answer->set_value({rc, result.m_ui4LogReturnCode});
            })
            .detach();
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
        EXPECT_EQ(std::make_pair(1, static_cast<unsigned int>(ZAV_LRC_PROTECT_OK)), done.get());
        CloseZavProvider(loaded.get());
        TerminateZavProvider(loaded.get(), message);
    }
}

TEST_F(ProviderEntryTest, WritersOnAFullShareWaitSideBySide)
{
    env->FillLog();
    stPauses pauses;
    zavSetLogRetryObserver(&stPauses::Observe, &pauses);
    const stZAV_REQUEST request = Request(ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, Env::Name(Env::eAes256));
    stSingle held;
    std::thread first(
        [&]
        {
            {
                // The id is stored before the call starts, so the observer knows this thread at
                // its very first pause.
                std::lock_guard<std::mutex> lock(pauses.m_mutex);
                pauses.m_held = std::this_thread::get_id();
            }
            held = Single(request, "4111111111111111");
        });
    {
        // Without this wait the second writer could finish before the first had paused, and
        // nothing would show that they overlap.
        std::unique_lock<std::mutex> lock(pauses.m_mutex);
        pauses.m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return pauses.m_bHeldPaused; });
    }
    // The second writer runs its whole retry while the first one waits.
    const stSingle other = Single(request, "4111111111111111");
    {
        std::lock_guard<std::mutex> lock(pauses.m_mutex);
        pauses.m_bOtherDone = true;
        pauses.m_changed.notify_all();
    }
    first.join();

    // Had the retry kept other writers out while it paused, the second call could not have
    // returned until the first one's 30 seconds were up, and this would be false.
    EXPECT_TRUE(pauses.m_bOtherDoneWhileHeld);
    EXPECT_EQ(-16, held.m_i4Rc);
    EXPECT_EQ(-16, other.m_i4Rc);
    EXPECT_EQ(kRetryPauses, pauses.m_ui4HeldPauses);
    EXPECT_EQ(kRetryPauses, pauses.m_ui4OtherPauses);
}

TEST_F(ProviderEntryTest, ReprotectWaitsOutAFullShareOnce)
{
    // The value is protected while the log still has room; the share is filled only afterwards.
    const stSingle p =
        Single(Request(ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, Env::Name(Env::eAes256)), "4111111111111111");
    ASSERT_EQ(1, p.m_i4Rc) << p.m_szMessage;
    env->FillLog();
    stPauses pauses; // no writer held: every pause counts as the other's
    zavSetLogRetryObserver(&stPauses::Observe, &pauses);
    const stSingle r = Single(Request(ZAV_ACTION_REPROTECT, ZAV_OP_REPROTECT, Env::Name(Env::eAes256KeyId),
                                      Env::Name(Env::eAes256)),
                              std::string(p.m_buffer.begin(), p.m_buffer.begin() + p.m_ui4Length));
    EXPECT_EQ(-16, r.m_i4Rc);
    // Both records are due, but the second would wait on the same full share.
    EXPECT_EQ(kRetryPauses, pauses.m_ui4OtherPauses);
}

} // namespace
