#pragma once

#include "cbytebuffer.h"
#include "ccryptokey.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "cmasterkey.h"
#include "cptlibenv.h"

#include <gtest/gtest.h>

#include <string>

// A started library with one software provider and one open session.
class CryptoSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_provider.Initialize(), 1);
        ASSERT_EQ(m_session.Initialize(&m_provider), 1);
    }

    static CByteBuffer Bytes(const std::string& text)
    {
        return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<unsigned int>(text.size()));
    }

    // 32 distinct key bytes.
    static CByteBuffer Key32(unsigned char first = 1)
    {
        CByteBuffer key(32u);
        for (unsigned char i = 0; i < 32; ++i)
        {
            key.Add(static_cast<unsigned char>(first + i));
        }
        return key;
    }

    // A master key in its password form ("first", "second") and a repository
    // key file wrapped under it, as the key-file path reads them.
    void WriteKeyFiles(const CByteBuffer& key, const std::string& masterFile, const std::string& keyFile)
    {
        CMasterKey master;
        CByteBuffer s1, s2, s3;
        unsigned int shareLength = 0;
        ASSERT_EQ(master.Create(&m_provider, 0, "Master", shareLength, s1, s2, s3), 1);
        ASSERT_EQ(master.SaveToFile(masterFile.c_str(), &m_provider, "first", "second"), 1);
        CCryptoKey repository;
        ASSERT_EQ(repository.Initialize(1, 0, 11, 2, CPT_EXPORT_ENCRYPTED, 0, "AES256", "AES256"), 1);
        ASSERT_EQ(repository.SetKey(&m_session, key), 1);
        ASSERT_EQ(repository.SaveToFile(keyFile.c_str(), &master), 1);
    }

    CCptLibStart m_lib;
    CCryptoProvider m_provider;
    CCryptoSession m_session;
};
