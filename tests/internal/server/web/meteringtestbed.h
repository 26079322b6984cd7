/*
 * Builds a node that has gone through registration before each test and takes it apart afterwards.
 * SetUp runs a chain in which each step feeds the next: the web manager gets its two handlers,
 * registration returns a key and its id, and these create the cipher handler. The managers and the
 * counter share are then lent to the process-wide application object, which holds only raw
 * pointers until TearDown takes them back. The helpers work on both places where totals live, the
 * counters in memory and the metering file.
 */
#pragma once

// A registered node for the metering tests: the stand-in server, a web
// manager that learned the paths, key K1 active, a counter share in
// memory and a fresh folder for the metering file, all lent through the
// test application.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ccounter.h"
#include "ccryptographymanager.h"
#include "cmetering.h"
#include "cmeteringfile.h"
#include "cptlibenv.h"
#include "cwebmanager.h"
#include "ppendingcounter.h"
#include "vornstandin.h"
#include "webtestapplication.h"
#include "zavtesttempdir.h"

class MeteringTestBed : public ::testing::Test
{
protected:
    static constexpr const char* kUid = "0123456789ABCDEF0123456789ABCDEF";

    void SetUp() override
    {
        ASSERT_TRUE(m_server.Ready());
        WebTestApplication().Reset();
        WebTestApplication().SetNodeUid(kUid);
        // K2 is stored next to K1 but not made current, so K1 stays the active key until a test
        // calls SetCurrentKey.
        m_server.SetKey("K2", std::string(32, '\x22'));
        ASSERT_EQ(P_initCounterShare(m_share, sizeof(m_share)), 1);
        m_crypto = std::make_unique<CCryptographyManager>(&WebTestApplication());
        m_web = std::make_unique<CWebManager>(&WebTestApplication(), m_crypto.get());
        const PString url(m_server.Url().c_str());
        const PString ca(m_server.CaFile().c_str());
        ASSERT_EQ(m_web->CreateWebDeploymentHandler(url, ca, "", "", "", "1.2.3.4", "Linux_x64", "node1",
                                                    "127.0.0.1", kUid, 1),
                  1);
        ASSERT_EQ(m_web->CreateWebKeyHandler(url, ca, "", "", "", "127.0.0.1", kUid, 1), 1);
        PString keyUid;
        CByteBuffer key;
        ASSERT_EQ(m_web->RegisterNode(keyUid, key), 1);
        ASSERT_EQ(m_crypto->CreateCipherHandler(keyUid, key, 1), 1);
        WebTestApplication().SetMeteringContext(m_web.get(), m_crypto.get(), Share());
        // Comes last so that the requests made by the setup itself do not show up in what a test
        // reads from the log.
        m_server.ResetLog();
    }
    void TearDown() override
    {
        // The application object outlives the fixture, so its pointers must be cleared before the
        // managers and m_share are destroyed.
        WebTestApplication().SetMeteringContext(nullptr, nullptr, nullptr);
        P_drainPendingCounters(Share());
    }

    stP_COUNTER_HEADER* Share() { return reinterpret_cast<stP_COUNTER_HEADER*>(m_share); }
    PString FilePath() const { return PString((m_dir / "metering.json").c_str()); }

    void Add(long long protect, long long unprotect, long long reprotect)
    {
        CCounter(Share(), P_COUNTER_PROTECT).Add(protect);
        CCounter(Share(), P_COUNTER_UNPROTECT).Add(unprotect);
        CCounter(Share(), P_COUNTER_REPROTECT).Add(reprotect);
    }
    long long Shared(eP_COUNTER_TYPE type)
    {
        // Stays -1 if Read stores nothing, which keeps a failed read apart from a counter at zero.
        long long value = -1;
        CCounter(Share(), type).Read(&value);
        return value;
    }

    // A metering file as an earlier run would have left it.
    void WriteFile(const char* uid, const char* keyId, const CByteBuffer& key, long long protect,
                   long long unprotect, long long reprotect)
    {
        CMetering m;
        m.SetTimeStamp("1700000000");
        m.SetUID(uid);
        m.SetDataStoreKeyID(keyId);
        m.AddMeteringValue(CMeteringValue(0, protect));
        m.AddMeteringValue(CMeteringValue(1, unprotect));
        m.AddMeteringValue(CMeteringValue(2, reprotect));
        PString signature;
        // The signature is computed once all values are in place and only then stored with
        // SetHmac; a value changed after this would no longer match it.
        ASSERT_EQ(m.Sign(key, signature, nullptr), 1);
        m.SetHmac(signature);
        ASSERT_EQ(CMeteringFile(FilePath()).Write(m, nullptr), 1);
    }
    static CByteBuffer KeyOf(char byte)
    {
        CByteBuffer key(32u);
        for (int i = 0; i < 32; ++i)
        {
            key.Add(static_cast<unsigned char>(byte));
        }
        return key;
    }
    // The totals in the file; -1 each when it cannot be read.
    std::vector<long long> FileTotals()
    {
        CMetering m;
        // Index 0 is protect, 1 unprotect and 2 reprotect, the numbers WriteFile uses. A type the
        // file lacks keeps its -1 while the others are filled in.
        std::vector<long long> totals(3, -1);
        if (CMeteringFile(FilePath()).Read(m, nullptr) != 1)
        {
            return totals;
        }
        for (int i = 0; i < 3; ++i)
        {
            CMeteringValue value;
            if (m.GetMeteringValue(value, static_cast<eP_COUNTER_TYPE>(i)) == 1)
            {
                totals[i] = value.GetCounterValue();
            }
        }
        return totals;
    }

    CCptLibStart m_lib;
    CVornStandIn m_server;
    CZavTestTempDir m_dir;
    // Plain bytes that Share() views as a counter header, hence the explicit alignment.
    alignas(8) unsigned char m_share[P_COUNTER_SHARE_SIZE] = {};
    // Declared before m_web, which is built with this pointer, so the web manager is destroyed
    // first.
    std::unique_ptr<CCryptographyManager> m_crypto;
    std::unique_ptr<CWebManager> m_web;
};
