/*
 * Feeds counts to a metering manager through Add() and looks at what its handlers hold. The
 * manager is then destroyed, and the file totals and the request log show what that wrote and
 * sent.
 */
#include "cmeteringmanager.h"

#include <gtest/gtest.h>

#include "cmeteringhandler.h"
#include "meteringtestbed.h"

namespace
{
class MeteringManagerTest : public MeteringTestBed
{
};
} // namespace

TEST_F(MeteringManagerTest, FilesHandlersByNameAndDeletingItWritesAndSendsOncePerHandler)
{
    auto manager = std::make_unique<CMeteringManager>(&WebTestApplication(), FilePath());
    EXPECT_EQ(manager->Initialize(), 1);
    EXPECT_EQ(manager->Terminate(), 0);

    ASSERT_EQ(manager->CreateMeteringHandler("METERING", 5), 1);
    // A junk non-null value, so the null check below proves that a failed lookup clears the
    // caller's pointer.
    CBaseHandler* handler = reinterpret_cast<CBaseHandler*>(1);
    EXPECT_EQ(manager->GetMeteringHandler("metering", &handler), -8);
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(manager->GetMeteringHandler("METERING", nullptr), -1);
    ASSERT_EQ(manager->GetMeteringHandler("METERING", &handler), 1);
    ASSERT_NE(handler, nullptr);

    // A second handler of the same name takes over the first one's totals.
    Add(5, 0, 0);
    ASSERT_EQ(manager->CreateMeteringHandler("METERING", 5), 1);
    ASSERT_EQ(manager->GetMeteringHandler("METERING", &handler), 1);
    EXPECT_EQ(static_cast<CMeteringHandler*>(handler)->GetTotals()[0], 5);

    Add(2, 1, 0);
    // Emptied here so that the one request counted below comes from the destruction: 5 taken over
    // plus 2 makes the 7.
    m_server.ResetLog();
    manager.reset();
    EXPECT_EQ(FileTotals(), std::vector<long long>({7, 1, 0}));
    EXPECT_EQ(m_server.Requests("meteringsend").size(), 1u);
}
