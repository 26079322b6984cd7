/*
 * Checks that a failed key download and failed audit calls are reported to the caller, and that
 * the download leaves the caller's key as it was.
 */
#include "cwebkeydownloader.h"

#include <gtest/gtest.h>

#include "cservicehelper.h"

TEST(WebKeyDownloader, RefusesWhatCannotBeAKey)
{
    CWebKeyDownloader downloader(nullptr);
    const struct
    {
        const char* m_szId;
        int m_i4Result;
    } cases[] = {{"", -1}, {"K1", -46}};
    for (const auto& c : cases)
    {
        // Filled anew for each case, so the count of 3 below shows that this very call kept it.
        CByteBuffer key(reinterpret_cast<const unsigned char*>("old"), 3);
        EXPECT_EQ(downloader.DownloadKey(PString(c.m_szId), key), c.m_i4Result) << c.m_szId;
        // A failed download leaves the caller's buffer alone.
        EXPECT_EQ(key.GetCount(), 3u) << c.m_szId;
    }
}

TEST(ServiceHelper, AuditEventsWithoutAnApplicationLogHandlerFail)
{
    CServiceHelper helper;
    // Only success is ruled out; the particular error code is left open.
    EXPECT_NE(helper.SavePolicyLog(86, PString(), PString(), PString("text"), PString()), 1);
    EXPECT_NE(helper.SaveLog(2, 6, PString("DE"), PString("u"), PString("d"), PString("p")), 1);
    EXPECT_NE(helper.AddEvents({CLogEvent()}), 1);
}
