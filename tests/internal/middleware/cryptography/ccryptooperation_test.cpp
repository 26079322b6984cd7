/*
 * Runs encryption, decryption, streaming and signing with a key that the fixture sets up in a
 * shared session. One-shot ciphertext is checked byte for byte against a reference framing, and
 * streamed output is then checked against the one-shot form. The operation enlarges output buffers
 * as needed, so a buffer's count, not its capacity, says how many bytes are valid.
 */
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "cryptoframing.h"
#include "cryptotestsession.h"

#include <string>
#include <vector>

namespace
{

class CryptoOperationTest : public CryptoSessionTest
{
protected:
    void SetUp() override
    {
        CryptoSessionTest::SetUp();
        ASSERT_EQ(m_key.Initialize(1, 0, 11, 2, CPT_EXPORT_CLEAR, 0, "AES256", ""), 1);
        ASSERT_EQ(m_key.SetKey(&m_session, Key32()), 1);
    }

    static std::vector<unsigned char> Vec(const CByteBuffer& b)
    {
        // Copies the counted bytes only; spare capacity would break the comparison.
        return std::vector<unsigned char>(b.GetData(), b.GetData() + b.GetCount());
    }

    CCryptoKey m_key;
    CCryptoOperation m_op;
};

TEST_F(CryptoOperationTest, CiphertextIsTheFramedCbcForm)
{
    const CByteBuffer key = Key32();
    for (const std::string& plain :
         std::vector<std::string>{"a", "eleven char", "twelve chars", std::string(100, 'x')})
    {
        SCOPED_TRACE(plain.size());
        CByteBuffer cipher, back;
        ASSERT_EQ(m_op.Encrypt(&m_key, Bytes(plain), cipher), 1);
        EXPECT_EQ(Vec(cipher), ReferenceFraming(key.GetData(), plain));
        // Four bytes are added to the text, then padding of 1 to 16 bytes fills the last block.
        // For 11 characters 15 / 16 + 1 gives one block, 16 bytes; for 12 the sum is exactly 16,
        // so a whole padding block follows, 32 bytes; for 100 it is seven blocks, 112 bytes.
        EXPECT_EQ(cipher.GetCount(), 16 * ((plain.size() + 4) / 16 + 1));
        ASSERT_EQ(m_op.Decrypt(&m_key, cipher, back), 1);
        EXPECT_EQ(back, Bytes(plain));
    }
}

TEST_F(CryptoOperationTest, OutputsGrowToTwiceTheInput)
{
    const CByteBuffer plain = Bytes(std::string(100, 'p'));
    // Room for 150 would hold the 112 bytes of output, yet the buffer grows to 200, twice the
    // input. The 256-byte one is already large enough and keeps its size.
    CByteBuffer small(150);
    ASSERT_EQ(m_op.Encrypt(&m_key, plain, small), 1);
    EXPECT_EQ(small.GetCapacity(), 200u);
    EXPECT_EQ(small.GetCount(), 112u);
    CByteBuffer roomy(256);
    ASSERT_EQ(m_op.Encrypt(&m_key, plain, roomy), 1);
    EXPECT_EQ(roomy.GetCapacity(), 256u);
    // A short value needs more than twice its length.
    CByteBuffer tiny(1);
    ASSERT_EQ(m_op.Encrypt(&m_key, Bytes("a"), tiny), 1);
    EXPECT_EQ(tiny.GetCount(), 16u);
    CByteBuffer back(4);
    ASSERT_EQ(m_op.Decrypt(&m_key, small, back), 1);
    EXPECT_EQ(back, plain);
}

TEST_F(CryptoOperationTest, FailedDecryptionsLeaveNothingCounted)
{
    CByteBuffer cipher;
    ASSERT_EQ(m_op.Encrypt(&m_key, Bytes("secret value"), cipher), 1);
    CByteBuffer corrupted = cipher;
    corrupted[3] ^= 0x40;
    // Twelve characters encrypt to 32 bytes, so this leaves 31, no whole number of blocks. That
    // has its own code, -203, while a changed byte and a wrong key both give -202.
    CByteBuffer cut(cipher.GetData(), cipher.GetCount() - 1);
    CCryptoKey other;
    ASSERT_EQ(other.Initialize(1, 0, 11, 2, CPT_EXPORT_CLEAR, 0, "AES256", ""), 1);
    ASSERT_EQ(other.SetKey(&m_session, Key32(9)), 1);

    CByteBuffer out;
    EXPECT_EQ(m_op.Decrypt(&m_key, corrupted, out), -202);
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_EQ(m_op.Decrypt(&m_key, cut, out), -203);
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_EQ(m_op.Decrypt(&other, cipher, out), -202);
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_EQ(m_op.Decrypt(nullptr, cipher, out), -1);
    EXPECT_EQ(m_op.Encrypt(nullptr, cipher, out), -1);
}

TEST_F(CryptoOperationTest, StreamedBytesEqualTheOneShotForm)
{
    const std::string plain(1000, 's');
    CByteBuffer oneShot;
    ASSERT_EQ(m_op.Encrypt(&m_key, Bytes(plain), oneShot), 1);

    ASSERT_EQ(m_op.CryptInit(&m_key, 1, CByteBuffer(0u)), 1);
    CByteBuffer streamed(0u), part(0u);
    // Pieces of 333, 333, 333 and 1 byte; substr stops at the end of the text.
    for (size_t at = 0; at < plain.size(); at += 333)
    {
        ASSERT_EQ(m_op.CryptUpdate(&m_session, Bytes(plain.substr(at, 333)), part), 1);
        // An update can return nothing when its input completes no block; the held bytes come out
        // with a later call or at the finish.
        if (part.GetCount() > 0)
        {
            streamed.Add(part.GetData(), part.GetCount());
        }
    }
    // The finish delivers the last padded block, so the stream is incomplete without it: 1000 + 4
    // bytes pad to 1008.
    ASSERT_EQ(m_op.CryptoFinish(&m_session, part), 1);
    streamed.Add(part.GetData(), part.GetCount());
    EXPECT_EQ(streamed, oneShot);

    EXPECT_EQ(m_op.CryptUpdate(nullptr, Bytes("x"), part), -1);
    EXPECT_EQ(m_op.CryptoFinish(nullptr, part), -1);
    EXPECT_EQ(m_op.CryptInit(nullptr, 1, CByteBuffer(0u)), -1);
}

TEST_F(CryptoOperationTest, SignaturesVerifyAndMismatchesAreReported)
{
    CCryptoKey hmac;
    ASSERT_EQ(hmac.Initialize(0, 0, 46, 1, CPT_EXPORT_CLEAR, 0, "HMAC", ""), 1);
    ASSERT_EQ(hmac.Create(&m_session, 0), 1);
    CCryptoKey rsa;
    CKeyProperties rsaProperties;
    ASSERT_EQ(rsaProperties.Initialize(0, 0, 72, 6, CPT_EXPORT_CLEAR, 0, "RSA", ""), 1);
    ASSERT_EQ(rsa.Initialize(&rsaProperties), 1);
    ASSERT_EQ(rsa.CreatePair(&m_session), 1);

    struct Case
    {
        CCryptoKey* key;
        unsigned int length;
    };
    const Case cases[] = {{&hmac, 20}, {&rsa, 128}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        // Smaller than either signature, so Sign has to enlarge it.
        CByteBuffer signature(8);
        ASSERT_EQ(m_op.Sign(c.key, Bytes("metering record"), signature), 1);
        EXPECT_EQ(signature.GetCount(), c.length);
        // Neither 0 nor 1, so the checks below prove that Verify wrote the result.
        unsigned int verified = 7;
        ASSERT_EQ(m_op.Verify(c.key, Bytes("metering record"), signature, verified), 1);
        EXPECT_EQ(verified, 1u);
        // A mismatch is not an error: the call still returns 1 and only the flag drops to 0.
        // Callers have to check both.
        ASSERT_EQ(m_op.Verify(c.key, Bytes("metering recorD"), signature, verified), 1);
        EXPECT_EQ(verified, 0u);
    }
    CByteBuffer signature;
    EXPECT_EQ(m_op.Sign(&hmac, CByteBuffer(0u), signature), -43);
    EXPECT_EQ(signature.GetCount(), 0u);
}

} // namespace
