/*
 * Runs CApplicationIpc against real System V semaphores and shared memory and compares return
 * codes, log texts and kernel state. These objects outlive the process objects that opened them,
 * so a second CApplicationIpc on the same key plays the part of a restarted program. Tests that
 * need another user or a private IPC namespace do that part in a forked child and are skipped
 * without the rights for it. The fixture removes the objects after each test, since leftovers
 * would change what the next one finds.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "capplicationipc.h"
#include "cconfigfile.h"
#include "csemaphore.h"
#include "csharedmem.h"
#include "ipckeys.h"
#include "recordinglogger.h"
#include "zavtestchild.h"

namespace
{
class ApplicationIpcTest : public ::testing::Test
{
protected:
    // The arguments fit the key numbers 40 to 43, which the tests use in the normal namespace.
    // Number 44 is used only inside a child's private namespace; a test with a further number
    // needs a wider range here.
    void TearDown() override { RemoveTestIpcObjects(40, 4); }

    static int Key(unsigned int n) { return static_cast<int>(TestIpcKey(n)); }

    // Keeps only the texts, in logging order, so whole sequences can be compared; level and code
    // are left out.
    std::vector<std::string> Texts(const ScopedRecordingLogger& log)
    {
        std::vector<std::string> texts;
        for (const auto& e : log.Entries())
        {
            texts.push_back(e.text);
        }
        return texts;
    }
};

TEST_F(ApplicationIpcTest, SecondStartReopensAndResetsSemaphore)
{
    const std::string key = std::to_string(Key(40));
    {
        ScopedRecordingLogger log;
        CApplicationIpc ipc;
        ASSERT_EQ(1, ipc.AddSemaphore(CApplicationIpc::ePolicy, Key(40), 0660, -1, 4000));
        ASSERT_EQ(1, ipc.AddSharedMem(CApplicationIpc::ePolicy, Key(40), 4096, -1, 0660));
        // No group is configured (-1), so the messages are expected to name the effective group of
        // the process.
        const std::string gid = std::to_string(getegid());
        const std::vector<std::string> expected = {
            "Creating semaphore, id: " + key + " with initial count: 4000",
            "Semaphore id : " + key + " created with gid " + gid + " and Permission 0660",
            "Creating shared memory, id: " + key + ", size(bytes): 4096",
            "Shared mem id: " + key + " created/opened with GID " + gid + " and Permission 0660",
        };
        EXPECT_EQ(expected, Texts(log));
        CSemaphore* sem = nullptr;
        ASSERT_EQ(1, ipc.GetSemaphoreObject(CApplicationIpc::ePolicy, sem));
        // Leaves the semaphore at 3999, so the 4000 checked below can only come from a reset.
        ASSERT_EQ(1, sem->Get()); // a unit left taken, as by a crashed reader
        CSharedMem* shm = nullptr;
        ASSERT_EQ(1, ipc.GetSharedMemoryObject(CApplicationIpc::ePolicy, shm));
        // A mark in the segment: finding it again proves that the second start opened the same
        // memory and did not clear it.
        static_cast<char*>(shm->GetMemArea())[0] = 'x';
    }
    ScopedRecordingLogger log;
    CApplicationIpc ipc;
    ASSERT_EQ(1, ipc.AddSemaphore(CApplicationIpc::ePolicy, Key(40), 0660, -1, 4000));
    ASSERT_EQ(1, ipc.AddSharedMem(CApplicationIpc::ePolicy, Key(40), 4096, -1, 0660));
    const std::vector<std::string> texts = Texts(log);
    // One text fewer than in the first start: the message about the shared memory follows at index
    // 2, with no "Creating shared memory" before it.
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ("Creating semaphore, id: " + key + " with initial count: 4000", texts[0]);
    EXPECT_EQ(0u, texts[2].find("Shared mem id: " + key + " created/opened with GID "));
    CSemaphore* sem = nullptr;
    ASSERT_EQ(1, ipc.GetSemaphoreObject(CApplicationIpc::ePolicy, sem));
    int value = 0;
    ASSERT_EQ(1, sem->GetVal(&value));
    EXPECT_EQ(4000, value);
    // The count kept in the handle has to agree with the kernel's value.
    EXPECT_EQ(4000, sem->GetHandle()->m_i4Count);
    CSharedMem* shm = nullptr;
    ASSERT_EQ(1, ipc.GetSharedMemoryObject(CApplicationIpc::ePolicy, shm));
    EXPECT_EQ('x', static_cast<char*>(shm->GetMemArea())[0]);
}

// In a fresh IPC namespace (a new container, the first objects after a boot)
// the first segment and semaphore get id 0: a second start must reopen them,
// check their owner and, when asked, remove them like any other.
TEST_F(ApplicationIpcTest, ObjectsWithIdZeroReopenAndRemove)
{
    // The namespace is changed in a child, so the test process and its other tests keep the normal
    // one.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        if (unshare(CLONE_NEWIPC) != 0)
        {
            // 77 is this test's own code for missing rights and becomes a skip in the parent.
            // _exit leaves the child without running the test framework's cleanup a second time.
            _exit(77);
        }
        const int key = Key(44);
        // Pass 0 creates the objects and pass 1 reopens them. The exit code names the step and the
        // pass: 11 means that adding failed on the second start, 20 that a lookup or an id was
        // wrong on the first.
        for (int start = 0; start < 2; ++start)
        {
            CApplicationIpc ipc;
            if (ipc.AddSemaphore(CApplicationIpc::ePolicy, key, 0660, -1, 4000) != 1 ||
                ipc.AddSharedMem(CApplicationIpc::ePolicy, key, 4096, -1, 0660) != 1)
            {
                _exit(10 + start);
            }
            CSharedMem* shm = nullptr;
            CSemaphore* sem = nullptr;
            // The ids are checked too, because the test would prove nothing if the kernel had
            // given out other numbers.
            if (ipc.GetSharedMemoryObject(CApplicationIpc::ePolicy, shm) != 1 ||
                ipc.GetSemaphoreObject(CApplicationIpc::ePolicy, sem) != 1 || shm->GetHandle()->m_i4Id != 0 ||
                sem->GetHandle()->m_i4Id != 0)
            {
                _exit(20 + start);
            }
            if (start == 1)
            {
                stP_RETURNINFO info{};
                // shmget with size 0 and no flags only finds existing segments, so -1 afterwards
                // shows that the key is free again.
                if (P_destroySharedMem(shm->GetHandle(), info.m_szMessage) != 1 ||
                    shmget(static_cast<key_t>(key), 0, 0) != -1)
                {
                    _exit(30);
                }
            }
        }
        _exit(0);
    }
    const int status = WaitChildExit(child);
    if (status == 77)
    {
        GTEST_SKIP() << "no permission for a new IPC namespace";
    }
    EXPECT_EQ(0, status);
}

TEST_F(ApplicationIpcTest, FailuresAndLookups)
{
    ScopedRecordingLogger log;
    CApplicationIpc ipc;
    ASSERT_EQ(1, ipc.AddSharedMem(CApplicationIpc::eCounter, Key(41), 256, -1, 0666));
    EXPECT_NE(std::string::npos, log.Entries().back().text.find("and Permission 0666"));

    CApplicationIpc second;
    // The segment exists with 256 bytes, and the kernel refuses to open it under a request for
    // 512.
    EXPECT_EQ(-1, second.AddSharedMem(CApplicationIpc::eCounter, Key(41), 512, -1, 0660));
    EXPECT_EQ(eLogLevelTag::SEVERE, log.Entries().back().level);
    EXPECT_EQ(-1, log.Entries().back().code);
    EXPECT_EQ(0u, log.Entries().back().text.find("Failed to create shared memory of size 512 bytes: "));

    // Starts as a non-null value, so the null check below shows that a failed lookup clears the
    // caller's pointer.
    CSemaphore* sem = reinterpret_cast<CSemaphore*>(1);
    EXPECT_EQ(-8, ipc.GetSemaphoreObject(CApplicationIpc::eCounter, sem));
    EXPECT_EQ(nullptr, sem);
    EXPECT_EQ(eLogLevelTag::WARNING, log.Entries().back().level);
    // The log names the type by its enumerator's number, 10 for eCounter and, further down, 1 for
    // eLog; renumbering the enumeration breaks these texts.
    EXPECT_EQ("Semaphore of type 10 not found", log.Entries().back().text);
    EXPECT_EQ(-8, log.Entries().back().code);
    CSharedMem* shm = nullptr;
    EXPECT_EQ(-8, ipc.GetSharedMemoryObject(CApplicationIpc::eLog, shm));
    EXPECT_EQ("Shared memory of type 1 not found", log.Entries().back().text);
}

TEST_F(ApplicationIpcTest, SharePermissionIsGroupOnlyUnlessExplicitlyWorldReadable)
{
    struct Case
    {
        const char* value; // null: key absent
        // Only the three spellings of yes open the share to everyone; an absent key and the
        // spellings of no and false keep 0660.
        unsigned int expected;
    } cases[] = {{nullptr, 0660}, {"no", 0660},  {"NO", 0660},  {"No", 0660},
                 {"false", 0660}, {"yes", 0666}, {"YES", 0666}, {"Yes", 0666}};
    for (const auto& c : cases)
    {
        CConfigFile config;
        if (c.value != nullptr)
        {
            config.SetDefaultParameters(PString("sharedmemory"),
                                        {{PString("worldreadable"), PString(c.value)}});
        }
        ScopedRecordingLogger log;
        EXPECT_EQ(c.expected, CApplicationIpc::GetSharePermission(config)) << (c.value ? c.value : "absent");
        // Exactly one log entry is expected when the share is world accessible, and none
        // otherwise.
        EXPECT_EQ(c.expected == 0666 ? 1u : 0u, log.Entries().size());
    }
}

// An object left by an earlier start keeps the mode it was made with unless
// the start sets it again: a share once made 0666 must not stay so.
TEST_F(ApplicationIpcTest, ReopenAppliesTheConfiguredModeAndGroup)
{
    // Root may hand the objects to any group; others only keep their own.
    const long long group = geteuid() == 0 ? 65534 : static_cast<long long>(getegid());
    struct Case
    {
        unsigned int made;
        // The rows cover dropping the world bits, adding group bits while dropping world bits
        // (0606 to 0660), taking the group's access away, and giving the group read access.
        unsigned int configured;
    } cases[] = {{0666, 0660}, {0606, 0660}, {0660, 0600}, {0600, 0640}};
    for (const auto& c : cases)
    {
        // The rows share one key, so the objects of the row before must go first; otherwise they
        // would be reopened and the mode in made would not be the starting point.
        RemoveTestIpcObjects(43);
        const unsigned int key = TestIpcKey(43);
        {
            CSharedMem shm;
            void* address = nullptr;
            long long gid = -1;
            unsigned int mode = 0;
            ASSERT_EQ(1, shm.Create(key, 256, &address, c.made, &gid, &mode));
            CSemaphore sem;
            unsigned int semMode = c.made;
            // The variable was passed by address to the call above, so it is set back to "no
            // group" before it is used again.
            gid = -1;
            ASSERT_EQ(1, sem.Create(key, 5, &semMode, &gid));
        }
        ScopedRecordingLogger log;
        CApplicationIpc ipc;
        ASSERT_EQ(1, ipc.AddSemaphore(CApplicationIpc::eLog, Key(43), c.configured, group, 5));
        ASSERT_EQ(1, ipc.AddSharedMem(CApplicationIpc::eLog, Key(43), 256, group, c.configured));

        struct shmid_ds shmDs;
        // The mode is read from the kernel, so the test does not rely on what the log claims. The
        // mask 0777 strips the status bits that the kernel keeps in the same field.
        ASSERT_EQ(0, shmctl(shmget(static_cast<key_t>(key), 0, 0), IPC_STAT, &shmDs));
        EXPECT_EQ(c.configured, shmDs.shm_perm.mode & 0777u) << std::oct << c.made;
        EXPECT_EQ(group, static_cast<long long>(shmDs.shm_perm.gid));
        struct semid_ds semDs;
        ASSERT_EQ(0, semctl(semget(static_cast<key_t>(key), 0, 0), 0, IPC_STAT, &semDs));
        EXPECT_EQ(c.configured, semDs.sem_perm.mode & 0777u) << std::oct << c.made;
        EXPECT_EQ(group, static_cast<long long>(semDs.sem_perm.gid));
        char expected[16];
        // Builds the octal form used in the log, so 0640 gives "0640".
        snprintf(expected, sizeof(expected), "0%o", c.configured);
        EXPECT_NE(std::string::npos, log.Entries().back().text.find(std::string("and Permission ") + expected))
            << log.Entries().back().text;
    }
}

// Objects under our keys made by another user are refused.
TEST_F(ApplicationIpcTest, ForeignObjectsAreRefused)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to create objects as another user";
    }
    const unsigned int key = TestIpcKey(42);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // The group is changed first: once the user id is no longer root, setgid to another group
        // would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
        {
            _exit(2);
        }
        // Size and mode are chosen so that neither stands in the way of opening the objects; the
        // owner is what remains as the reason to refuse. They persist after the child has ended.
        int shm = shmget(static_cast<key_t>(key), 128, IPC_CREAT | 0666);
        int sem = semget(static_cast<key_t>(key), 1, IPC_CREAT | 0666);
        _exit(shm != -1 && sem != -1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // 2 means that the change of user failed, 3 that an object could not be created.
    ASSERT_EQ(0, WEXITSTATUS(status));

    ScopedRecordingLogger log;
    CApplicationIpc ipc;
    EXPECT_EQ(-6, ipc.AddSharedMem(CApplicationIpc::eLog, static_cast<int>(key), 128, -1, 0660));
    EXPECT_EQ(eLogLevelTag::SEVERE, log.Entries().back().level);
    EXPECT_NE(std::string::npos, log.Entries().back().text.find("Refusing existing shared memory"));
    EXPECT_EQ(-6, ipc.AddSemaphore(CApplicationIpc::eLog, static_cast<int>(key), 0660, -1, 1));
    EXPECT_NE(std::string::npos, log.Entries().back().text.find("Refusing existing semaphore"));
    CSharedMem* shm = nullptr;
    // A refused object must not be registered, so the lookup reports it as not found.
    EXPECT_EQ(-8, ipc.GetSharedMemoryObject(CApplicationIpc::eLog, shm));
}
} // namespace
