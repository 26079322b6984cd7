/*
 * Checks a cipher handler that keeps sixteen slots with ready contexts and lends each to one
 * caller at a time. Its output is compared with two independent sources: a reference framing
 * computed in the test, and the library's one-shot operation on the same key. A value is stored
 * with a four-byte CRC and block padding under AES-256-CBC with a zero IV, so equal input gives
 * equal ciphertext and the tests can compare bytes. Other tests cover waiting for a slot, ending
 * that wait, loading keys from files and changing the key while contexts are kept.
 */
#include "ccipherhandler.h"
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "cmasterkey.h"
#include "cryptoframing.h"
#include "cryptotestsession.h"
#include "zavtesthex.h"
#include "zavtesttempdir.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace
{

class CipherHandlerTest : public CryptoSessionTest
{
protected:
    void SetUp() override
    {
        CryptoSessionTest::SetUp();
        // A short retry lets a waiting caller notice a freed slot quickly, which the timing in the
        // slot test counts on.
        m_handler.SetRetryMilliseconds(5);
        ASSERT_EQ(m_handler.Initialize("kek-1", Key32()), 1);
    }

    static std::string Upper(const std::vector<unsigned char>& bytes)
    {
        std::string hex = zavToHex(bytes.data(), bytes.size());
        for (char& c : hex)
        {
            // The cast is needed because toupper is undefined for negative char values.
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        return hex;
    }

    CCipherHandler m_handler;
};

TEST_F(CipherHandlerTest, InitializeRefusesShortKeysAndEmptyIds)
{
    CCipherHandler handler;
    // One byte less than the 32 that an AES-256 key needs.
    CByteBuffer shortKey(Key32().GetData(), 31);
    EXPECT_EQ(handler.Initialize("kek", shortKey), -1);
    EXPECT_EQ(handler.Initialize("", Key32()), -1);
    // A refused Initialize must not leave an id behind, although "kek" was passed in the first
    // call.
    EXPECT_STREQ(handler.GetKekID().c_str(), "");
    EXPECT_STREQ(m_handler.GetKekID().c_str(), "kek-1");
}

TEST_F(CipherHandlerTest, TextFormsCarryTheStoredCiphertext)
{
    struct Case
    {
        std::string text;
        std::string framed; // what is actually encrypted
        size_t hexLength;
    };
    // Text, CRC and at least one padding byte have to fit whole blocks. Eleven characters give 11
    // + 4 + 1 = 16 bytes, or 32 hex digits; twelve give 12 + 4 = 16, which needs another block of
    // padding and so 64 digits. An empty text is stored as one space.
    const Case cases[] = {{"", " ", 32},
                          {" ", " ", 32},
                          {"eleven char", "eleven char", 32},
                          {"twelve chars", "twelve chars", 64}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("[" + c.text + "]");
        PString hex;
        ASSERT_EQ(m_handler.Encrypt(hex, PString(c.text.c_str())), 1);
        EXPECT_EQ(hex.size(), c.hexLength);
        EXPECT_EQ(std::string(hex.c_str()), Upper(ReferenceFraming(Key32().GetData(), c.framed)));
        // The same value gives the same bytes every time.
        PString again;
        ASSERT_EQ(m_handler.Encrypt(again, PString(c.text.c_str())), 1);
        EXPECT_EQ(again, hex);
        // The old content shows that Decrypt replaces the output and does not append to it.
        PString back("previous");
        ASSERT_EQ(m_handler.Decrypt(back, hex), 1);
        // A single space and an empty text have the same ciphertext, so both come back empty.
        EXPECT_STREQ(back.c_str(), c.text == " " ? "" : c.text.c_str());
    }
}

TEST_F(CipherHandlerTest, NumbersAndFailedDecryptions)
{
    PString hex;
    ASSERT_EQ(m_handler.Encrypt(hex, 42), 1);
    int value = 0;
    ASSERT_EQ(m_handler.Decrypt(value, hex), 1);
    EXPECT_EQ(value, 42);

    PString corrupted = hex;
    // The digit is swapped for another valid hex digit, so the text still parses as hex and the
    // damage shows only in decryption.
    corrupted[0] = corrupted[0] == 'A' ? 'B' : 'A';
    PString text("kept");
    EXPECT_EQ(m_handler.Decrypt(text, corrupted), -202);
    // With -202 the text form leaves the caller's value alone.
    EXPECT_STREQ(text.c_str(), "kept");
    PString blank(" ");
    // 30 hex digits are 15 bytes, less than one block, which gives -203. The single space in the
    // output is turned into an empty string.
    EXPECT_EQ(m_handler.Decrypt(blank, PString(hex.substr(0, 30))), -203);
    EXPECT_STREQ(blank.c_str(), "");

    CByteBuffer out;
    // 20 bytes are not a multiple of the 16-byte block.
    EXPECT_EQ(m_handler.Decrypt(out, Bytes(std::string(20, 'x'))), -203);
}

TEST_F(CipherHandlerTest, GetKeyGivesThePlainKeyBytes)
{
    CByteBuffer out;
    ASSERT_EQ(m_handler.GetKey(out), 1);
    EXPECT_EQ(out, Key32());
    // The slot keys still encrypt afterwards.
    PString hex;
    EXPECT_EQ(m_handler.Encrypt(hex, PString("after")), 1);
}

TEST_F(CipherHandlerTest, SlotsAreLentOneCallerAtATime)
{
    // There are sixteen slots, numbered 0 to 15, so 16 is the first index out of range.
    EXPECT_EQ(m_handler.SetInUse(16), -1);
    EXPECT_EQ(m_handler.SetToUse(16), -1);
    EXPECT_EQ(m_handler.SetFreeToUse(16), -1);

    std::vector<unsigned int> held;
    for (unsigned int i = 0; i < CCipherHandler::SLOT_COUNT; ++i)
    {
        // A value that is no slot number, so an output left unset would be noticed.
        unsigned int index = 99;
        ASSERT_EQ(m_handler.GetFirstFreeToUse(index), 1);
        // The lowest free slot is lent first. NewKeyTakesEffectOnEverySlotAtOnce depends on this
        // order to reach a chosen slot.
        EXPECT_EQ(index, i);
        held.push_back(index);
    }
    // A seventeenth caller waits until a slot comes back.
    std::atomic<bool> done(false);
    auto waiting = std::async(std::launch::async,
                              [&]
                              {
                                  PString hex;
                                  const int rc = m_handler.Encrypt(hex, PString("waits"));
                                  done = true;
                                  return rc;
                              });
    // Ten times the retry interval: enough for the caller to have finished if it had found a slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Any slot would do; 7 lies in the middle, so the later check that 7 is lent again shows the
    // freed one was found. The waiting call has returned it by the time its result is read.
    m_handler.SetFreeToUse(7);
    EXPECT_EQ(waiting.get(), 1);

    // All sixteen lent again: Terminate ends the wait with 0.
    unsigned int index = 99;
    ASSERT_EQ(m_handler.GetFirstFreeToUse(index), 1);
    EXPECT_EQ(index, 7u);
    auto ended = std::async(std::launch::async,
                            [&]
                            {
                                PString hex;
                                return m_handler.Encrypt(hex, PString("ends"));
                            });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_handler.Terminate();
    EXPECT_EQ(ended.get(), 0);
    // A valid index gives 0 after Terminate, unlike the -1 for an index out of range.
    EXPECT_EQ(m_handler.SetInUse(3), 0);
    for (unsigned int i : held)
    {
        m_handler.SetFreeToUse(i);
    }
    m_handler.SetFreeToUse(index);
    CByteBuffer out;
    EXPECT_EQ(m_handler.GetKey(out), 0);
}

TEST_F(CipherHandlerTest, ParallelCallersGetTheirOwnResults)
{
    std::vector<std::future<bool>> workers;
    // 24 threads compete for 16 slots, so some may have to wait. The texts do not overlap, as i
    // stays below 50: thread 3 at step 7 uses 3007. A result that belongs to another thread would
    // therefore fail the comparison.
    for (int t = 0; t < 24; ++t)
    {
        workers.push_back(std::async(std::launch::async,
                                     [this, t]
                                     {
                                         bool ok = true;
                                         for (int i = 0; i < 50 && ok; ++i)
                                         {
                                             const PString text(std::to_string(t * 1000 + i).c_str());
                                             PString hex, back;
                                             ok = m_handler.Encrypt(hex, text) == 1 &&
                                                  m_handler.Decrypt(back, hex) == 1 && back == text;
                                         }
                                         return ok;
                                     }));
    }
    for (auto& w : workers)
    {
        // get waits for the thread, so the handler is not torn down while a worker still uses it.
        EXPECT_TRUE(w.get());
    }
}

TEST_F(CipherHandlerTest, KeyFilePathLoadsTheWrappedKey)
{
    CZavTestTempDir dir;
    const std::string masterFile = dir / "master.bin";
    const std::string keyFile = dir / "repository.key";
    // The files wrap the same key that the fixture's handler already has, so equal ciphertext
    // proves that it was unwrapped correctly.
    WriteKeyFiles(Key32(), masterFile, keyFile);

    PString expected;
    ASSERT_EQ(m_handler.Encrypt(expected, PString("audit record")), 1);

    CCipherHandler fromFile;
    ASSERT_EQ(fromFile.InitializeCryptoSessions(), 1);
    ASSERT_EQ(fromFile.Loadkey(masterFile.c_str(), "first", "second", keyFile.c_str()), 1);
    PString hex;
    ASSERT_EQ(fromFile.Encrypt(hex, PString("audit record")), 1);
    EXPECT_EQ(hex, expected);
    // Loadkey takes no id, so it stays empty, unlike after Initialize.
    EXPECT_STREQ(fromFile.GetKekID().c_str(), "");

    // The master key given as bytes instead of its file.
    CByteBuffer masterBytes;
    ASSERT_EQ(CMasterKey::LoadFromFile(masterFile.c_str(), masterBytes), 1);
    CCipherHandler fromBytes;
    ASSERT_EQ(fromBytes.InitializeCryptoSessions(), 1);
    // With an empty path the master key comes from the last argument.
    ASSERT_EQ(fromBytes.Loadkey("", "first", "second", keyFile.c_str(), masterBytes), 1);

    CCipherHandler refused;
    ASSERT_EQ(refused.InitializeCryptoSessions(), 1);
    // A wrong second secret gives -204, while a missing file gives -8, whichever of the two files
    // it is.
    EXPECT_EQ(refused.Loadkey(masterFile.c_str(), "first", "wrong", keyFile.c_str()), -204);
    EXPECT_EQ(refused.Loadkey((dir / "missing").c_str(), "first", "second", keyFile.c_str()), -8);
    EXPECT_EQ(refused.Loadkey(masterFile.c_str(), "first", "second", (dir / "missing").c_str()), -8);
    // Failed loads do not spoil the handler: it still accepts the null key.
    EXPECT_EQ(refused.LoadNullKey(), 1);
}

// The library's own one-shot path on a key of the handler's settings: what
// every stored file was written with before the handler kept contexts.
class LibraryPathTest : public CipherHandlerTest
{
protected:
    void SetUp() override
    {
        CipherHandlerTest::SetUp();
        ASSERT_EQ(m_key.Initialize(1, 0, 11, 2, CPT_EXPORT_CLEAR, 0, "AES256", ""), 1);
        // The handler holds the same key bytes, so both paths must agree byte for byte.
        ASSERT_EQ(m_key.SetKey(&m_session, Key32()), 1);
    }

    static CByteBuffer Pattern(unsigned int length)
    {
        // One byte of extra room keeps the requested size above zero for an empty pattern.
        CByteBuffer bytes(length + 1);
        for (unsigned int i = 0; i < length; ++i)
        {
            // The values run 3, 10, 17 and so on, cut to one byte, and repeat only after 256
            // bytes. Neighbouring blocks differ, so a swapped or repeated block would show.
            bytes.Add(static_cast<unsigned char>(i * 7 + 3));
        }
        return bytes;
    }

    // Whole blocks of chosen plaintext under the key, no framing.
    static CByteBuffer RawBlocks(const std::vector<unsigned char>& plain)
    {
        // The input must be a multiple of 16 bytes, because nothing is added and the output has
        // the same size.
        std::vector<unsigned char> out(plain.size());
        const unsigned char iv[16] = {};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, Key32().GetData(), iv);
        // With padding off the caller chooses the last bytes itself, and so can build a wrong CRC
        // or wrong padding. Whole blocks come out of the update call completely, so no final call
        // is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        return CByteBuffer(out.data(), static_cast<unsigned int>(out.size()));
    }

    CCryptoKey m_key;
    const CCryptoOperation m_operation;
};

TEST_F(LibraryPathTest, BytesEqualTheLibraryPathBothWays)
{
    // Around the block edges, and the size of a stored audit record.
    for (unsigned int length : {0u, 1u, 11u, 12u, 15u, 16u, 27u, 28u, 44u, 1236u})
    {
        SCOPED_TRACE(length);
        const CByteBuffer plain = Pattern(length);
        CByteBuffer expected, cipher, again;
        ASSERT_EQ(m_operation.Encrypt(&m_key, plain, expected), 1);
        ASSERT_EQ(m_handler.Encrypt(cipher, plain), 1);
        EXPECT_EQ(cipher, expected);
        EXPECT_EQ(cipher.GetCount(), CCipherHandler::CipherLength(length));
        // Each call restarts from the zero IV.
        ASSERT_EQ(m_handler.Encrypt(again, plain), 1);
        EXPECT_EQ(again, expected);

        // The kept contexts go on from the value before (of another length
        // on the last round) and still read each value alone.
        CByteBuffer back, fromHandler;
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_EQ(m_handler.Decrypt(back, expected), 1);
            EXPECT_EQ(back, plain);
        }
        ASSERT_EQ(m_operation.Decrypt(&m_key, cipher, fromHandler), 1);
        EXPECT_EQ(fromHandler, plain);

        // Appending keeps what the buffer held.
        CByteBuffer appended = Bytes("head");
        // Only the new value is encrypted; "head" stays in front as plain bytes.
        ASSERT_EQ(m_handler.EncryptAppend(appended, plain.GetData(), plain.GetCount()), 1);
        EXPECT_EQ(appended, Bytes("head") + expected);

        // In place, values one cipher length apart each read as encrypted alone.
        const unsigned int stride = static_cast<unsigned int>(CCipherHandler::CipherLength(length));
        std::vector<unsigned char> run(3 * stride);
        for (unsigned int i = 0; i < 3; ++i)
        {
            memcpy(run.data() + i * stride, plain.GetData(), length);
        }
        unsigned int done = 0;
        ASSERT_EQ(m_handler.EncryptInPlace(run.data(), length, 3, done), 1);
        EXPECT_EQ(3u, done);
        EXPECT_EQ(CByteBuffer(run.data(), 3 * stride), expected + expected + expected);
    }
}

TEST_F(LibraryPathTest, DamagedCiphertextFailsAsOnTheLibraryPath)
{
    // "audit record" has 12 characters, so this is 32 bytes, and its second block is padding
    // alone.
    const CByteBuffer good = [this]
    {
        CByteBuffer out;
        m_operation.Encrypt(&m_key, Bytes("audit record"), out);
        return out;
    }();
    CByteBuffer flipped = good;
    flipped[static_cast<int>(flipped.GetCount()) - 1] ^= 0x01;
    const struct
    {
        const char* what;
        CByteBuffer cipher;
        int expected;
    } cases[] = {
        {"empty", CByteBuffer(0u), -202},
        {"not whole blocks", CByteBuffer(good.GetData(), 20), -203},
        {"last block changed", flipped, -202},
        {"padding only", RawBlocks(std::vector<unsigned char>(16, 16)), -203},
        {"bad padding", RawBlocks(std::vector<unsigned char>(16, 0x33)), -202},
        {"CRC that does not match", RawBlocks({'a', 'b', 'c', 'd', 1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 8}),
         -202},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CByteBuffer viaLibrary = Bytes("kept");
        EXPECT_EQ(m_operation.Decrypt(&m_key, c.cipher, viaLibrary), c.expected);
        CByteBuffer viaHandler = Bytes("kept");
        EXPECT_EQ(m_handler.Decrypt(viaHandler, c.cipher), c.expected);
        // The byte form empties the output on failure for both codes, whereas the text form keeps
        // its value on -202.
        EXPECT_EQ(viaHandler.GetCount(), 0u);
        // A refused value leaves the kept contexts sound for the next one.
        CByteBuffer after, cipher;
        ASSERT_EQ(m_handler.Decrypt(after, good), 1);
        EXPECT_EQ(after, Bytes("audit record"));
        ASSERT_EQ(m_handler.Encrypt(cipher, Bytes("audit record")), 1);
        EXPECT_EQ(cipher, good);
    }
}

TEST_F(LibraryPathTest, NewKeyTakesEffectOnEverySlotAtOnce)
{
    // Slot n answers while the slots below it are held, so every slot's
    // kept contexts are keyed before the change.
    const auto onEverySlot = [this](const std::function<void(unsigned int)>& check)
    {
        for (unsigned int slot = 0; slot < CCipherHandler::SLOT_COUNT; ++slot)
        {
            for (unsigned int held = 0; held < slot; ++held)
            {
                ASSERT_EQ(m_handler.SetInUse(held), 1);
            }
            check(slot);
            for (unsigned int held = 0; held < slot; ++held)
            {
                m_handler.SetFreeToUse(held);
            }
        }
    };
    const std::string text = "audit record";
    // The expected bytes come from the reference and not from the handler, so a handler that kept
    // the old key could not agree with itself.
    const auto cipherUnder = [&](const CByteBuffer& key)
    {
        const std::vector<unsigned char> bytes = ReferenceFraming(key.GetData(), text);
        return CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
    };
    // Every slot encrypts to expected; refused no longer decrypts.
    const auto expectEverySlot = [&](const CByteBuffer& expected, const CByteBuffer& refused)
    {
        onEverySlot(
            [&](unsigned int slot)
            {
                SCOPED_TRACE(slot);
                CByteBuffer cipher, back;
                ASSERT_EQ(m_handler.Encrypt(cipher, Bytes(text)), 1);
                EXPECT_EQ(cipher, expected);
                // The foreign ciphertext goes first, so the good one after it also shows that the
                // failure did not disturb the slot.
                EXPECT_NE(m_handler.Decrypt(back, refused), 1);
                ASSERT_EQ(m_handler.Decrypt(back, expected), 1);
                EXPECT_EQ(back, Bytes(text));
            });
    };
    const CByteBuffer oldCipher = cipherUnder(Key32());
    const CByteBuffer newCipher = cipherUnder(Key32(101));
    // This run matters for more than its result: it keys the contexts of all sixteen slots with
    // the old key, so a slot that is not renewed would fail in the next run.
    expectEverySlot(oldCipher, newCipher);

    ASSERT_EQ(m_handler.SetCryptoKey(Key32(101)), 1);
    expectEverySlot(newCipher, oldCipher);

    // A key loaded from its file replaces the kept one as well.
    CZavTestTempDir dir;
    // The file holds the first key again, so the handler returns to it and the two arguments
    // change places once more.
    WriteKeyFiles(Key32(), dir / "master.bin", dir / "repository.key");
    ASSERT_EQ(
        m_handler.Loadkey((dir / "master.bin").c_str(), "first", "second", (dir / "repository.key").c_str()),
        1);
    expectEverySlot(oldCipher, newCipher);
}

TEST_F(CipherHandlerTest, WithoutAKeyNothingIsEncrypted)
{
    CCipherHandler handler;
    ASSERT_EQ(handler.InitializeCryptoSessions(), 1);
    ASSERT_EQ(handler.LoadNullKey(), 1);
    CByteBuffer out = Bytes("previous");
    EXPECT_NE(handler.Encrypt(out, Bytes("value")), 1);
    EXPECT_NE(handler.EncryptAppend(out, reinterpret_cast<const unsigned char*>("value"), 5), 1);
    // 5 + 4 + 7 bytes of padding make 16, exactly the room that one value of five bytes needs.
    unsigned char room[16] = {'v', 'a', 'l', 'u', 'e'};
    // Starting at 1 proves that the failed call itself sets the count to 0.
    unsigned int done = 1;
    EXPECT_NE(handler.EncryptInPlace(room, 5, 1, done), 1);
    EXPECT_EQ(0u, done);
}

} // namespace
