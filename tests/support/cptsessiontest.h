/*
 * Brings up the library, a provider node and a session, in that order, for each test and takes
 * them down in reverse. Keys made through the helpers go into one list, which teardown destroys
 * while the session and node they were made through are still open.
 */
#pragma once

// A crypto-library test with a software-provider node and one session; keys
// made through it are destroyed at the end of the test.

#include "cpt.h"
#include "cptlibenv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class CCptSessionTest : public ::testing::Test
{
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override
    {
        ASSERT_EQ(cptInitProvider(CPT_PIP, nullptr, &m_node), 1);
        ASSERT_EQ(cptOpenSession(m_node, &m_session), 1);
    }
    void TearDown() override
    {
        // Newest first, so a key made later is gone before the ones it may have been built on.
        for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
        {
            EXPECT_EQ(cptDestroyKey(*it, nullptr, nullptr), 1);
        }
        EXPECT_EQ(cptCloseSession(m_session), 1);
        EXPECT_EQ(cptRemoveProvider(m_node), 1);
    }

    // Passes the key through so that a creating call can end with it. Null is returned but not
    // stored. A key must be registered once only, as teardown destroys each entry.
    stCptKeyNode* Keep(stCptKeyNode* key)
    {
        if (key != nullptr)
        {
            m_keys.push_back(key);
        }
        return key;
    }

    stCptKeyNode* SetKey(uint32_t keyType, const Bytes& value, uint32_t exportFormat = 126,
                         stCptSsnNode* session = nullptr)
    {
        stCptKeyProps props = {};
        props.ui4KeyType = keyType;
        props.ui4ExportFormat = exportFormat;
        stCptKeyNode* key = nullptr;
        EXPECT_EQ(cptSetKey(session != nullptr ? session : m_session, &props, value.data(),
                            static_cast<uint32_t>(value.size()), nullptr, &key),
                  1);
        return Keep(key);
    }

    // An RSA pair of the private type (0 or 2) with its public type.
    void Pair(uint32_t privType, stCptKeyNode** priv, stCptKeyNode** pub)
    {
        stCptKeyProps privProps = {};
        privProps.ui4KeyType = privType;
        privProps.ui4ExportFormat = 64;
        stCptKeyProps pubProps = privProps;
        // Type 0 is paired with public type 1, and type 2 with 3.
        pubProps.ui4KeyType = privType + 1;
        ASSERT_EQ(cptCreateKeyPair(m_session, &privProps, &pubProps, priv, pub), 1);
        Keep(*priv);
        Keep(*pub);
    }

    // The raw value of a key through its provider.
    static Bytes Value(stCptKeyNode* key)
    {
        Bytes out(4096);
        uint32_t len = static_cast<uint32_t>(out.size());
        // The length goes in as the capacity, 4096, and comes back as the size to cut to.
        EXPECT_EQ(key->pProvNode->pFuncs->ExpKeyValue(key, out.data(), &len), 1);
        out.resize(len);
        return out;
    }

    // Constructed before SetUp and destroyed after TearDown, so the library is running for all
    // their calls.
    CCptLibStart m_start;
    stCptProvNode* m_node = nullptr;
    stCptSsnNode* m_session = nullptr;
    std::vector<stCptKeyNode*> m_keys;
};
