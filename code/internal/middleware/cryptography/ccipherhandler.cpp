/*
 * Encrypts and decrypts buffers, texts and integers with AES-256-CBC over a fixed set of slots,
 * each with its own session, key and cached OpenSSL contexts. Initialize or Loadkey fills the
 * slots with a key. After that a call borrows a free slot under m_mutex, works on it without
 * holding the lock and gives it back through CSlotLease. A slot whose key settings match the
 * handler's own runs on its cached contexts, any other goes through CCryptoOperation. Terminate
 * makes waiting and later callers fail.
 */
#include "ccipherhandler.h"

#include "cbaselogger.h"
#include "ccryptooperation.h"
#include "cmasterkey.h"
#include "cptcrc.h"
#include "cptcryptutil.h"
#include "creturncode.h"
#include "palgorithm.h"
#include "secretwipe.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <chrono>
#include <climits>
#include <cstring>

namespace
{
constexpr unsigned int KEY_MIN_LENGTH = 32;
constexpr unsigned int DEFAULT_RETRY_MS = 200;
// Clear for the key itself; plaintext as well, so that GetKey may export it.
constexpr unsigned int SLOT_EXPORT_FORMAT = CPT_EXPORT_CLEAR | CPT_EXPORT_PLAINTEXT;
const char* const KEY_LABEL = "AES256";
constexpr unsigned int AES256_KEY_LENGTH = 32;
constexpr unsigned int AES_BLOCK = 16;
constexpr unsigned int CRC_LENGTH = 4;
const unsigned char ZERO_IV[AES_BLOCK] = {};

// Fetched once for the process.
const EVP_CIPHER* Aes256Cbc()
{
    // Initialising a function static is thread-safe, so concurrent first calls fetch once. A
    // failed fetch stays null, and KeySlotContexts then reports failure, which selects the
    // library's path.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

// Room for needed bytes in all, with storage even when needed is 0.
int Reserve(CByteBuffer& buffer, unsigned long long needed)
{
    // The size arrives in 64 bits so that a sum of offset and length cannot wrap before this
    // check.
    if (needed > UINT_MAX)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    if (buffer.GetCapacity() >= needed && buffer.GetData() != nullptr)
    {
        return RC_SUCCESS;
    }
    // Grow is given the missing part, not the new total: capacity 100 and needed 148 ask for 48. A
    // buffer that is large enough but has no storage asks for 1 byte.
    const unsigned int grow =
        needed > buffer.GetCapacity() ? static_cast<unsigned int>(needed) - buffer.GetCapacity() : 1u;
    return buffer.Grow(grow);
}

// Masks the first block of a value with the block its context chains on from.
void MaskBlock(unsigned char* block, const unsigned char* chain)
{
    for (unsigned int i = 0; i < AES_BLOCK; ++i)
    {
        block[i] ^= chain[i];
    }
}

void LogFailure(eLogLevelTag level, const char* text, int code)
{
    CBaseLogger::GetInstance()->Log(level, PString(text), code);
}

// Gives a lent slot back however the caller leaves.
class CSlotLease
{
public:
    // The slot must already be taken when a lease is built; the lease only gives it back.
    CSlotLease(CCipherHandler& handler, unsigned int index) : m_handler(handler), m_index(index) {}
    CSlotLease(const CSlotLease&) = delete;
    CSlotLease& operator=(const CSlotLease&) = delete;
    ~CSlotLease() { m_handler.SetFreeToUse(m_index); }

private:
    CCipherHandler& m_handler;
    unsigned int m_index;
};
} // namespace

CCipherHandler::CCipherHandler()
    : m_clProvider(CPT_PIP), m_busy{}, m_bTerminating(false), m_ui1NoKey(0), m_ui4RetryMs(DEFAULT_RETRY_MS)
{
}

CCipherHandler::~CCipherHandler()
{
    // Contexts, key and session go slot by slot, and the provider goes last because the sessions
    // were initialised on it. No slot is borrowed here, so no other thread may still be using the
    // handler.
    for (unsigned int i = 0; i < SLOT_COUNT; ++i)
    {
        ForgetSlotContexts(i);
        m_keys[i].Destroy(PString());
        m_sessions[i].EndSession();
    }
    m_clProvider.Remove();
}

int CCipherHandler::Initialize(const PString& kekId, const CByteBuffer& key)
{
    if (kekId.size() == 0 || key.GetCount() < KEY_MIN_LENGTH)
    {
        return RC_INVALID_PARAMETER;
    }
    // Stored before SetCryptoKey runs, which passes this id on to each key it sets.
    m_sKekId = kekId;
    const int rc = InitializeCryptoSessions();
    return rc == RC_SUCCESS ? SetCryptoKey(key) : rc;
}

int CCipherHandler::InitializeCryptoSessions()
{
    int rc = m_clProvider.Initialize();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Stops at the first session that fails; the ones already set up stay until the destructor
    // ends them.
    for (CCryptoSession& session : m_sessions)
    {
        rc = session.Initialize(&m_clProvider);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::WARNING, "Failed to init crypto session\n", rc);
            return rc;
        }
    }
    return RC_SUCCESS;
}

// KeySlotContexts compares a slot's key with the algorithm, padding, IV and checksum given here. A
// change to one of them must be made there as well, or the cached contexts are no longer used.
int CCipherHandler::BuildKeyProperties(CKeyProperties& properties, const PString& keyUid) const
{
    return properties.Initialize(CHECKSUM_CRC32, IV_NONE, QID_AES256_CBC, PADDING_PKCS5, SLOT_EXPORT_FORMAT,
                                 0, PString(KEY_LABEL), keyUid);
}

int CCipherHandler::SetCryptoKey(const CByteBuffer& key)
{
    CKeyProperties properties;
    int rc = BuildKeyProperties(properties, PString());
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    for (unsigned int i = 0; i < SLOT_COUNT; ++i)
    {
        // Waits until the slot is idle, so a key is not replaced under a running operation. For a
        // valid index this fails only after Terminate; the slot is then skipped and the failure is
        // returned after the loop.
        rc = SetInUse(i);
        if (rc != RC_SUCCESS)
        {
            continue;
        }
        CSlotLease lease(*this, i);
        // The cached contexts are keyed with the old key and would go on using it, so they are
        // dropped before the key changes.
        ForgetSlotContexts(i);
        rc = m_keys[i].Initialize(&properties);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to initialize key. ", rc);
            return rc;
        }
        rc = m_keys[i].SetKey(&m_sessions[i], key);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to import repository key. ", rc);
            return rc;
        }
        m_keys[i].SetKekId(m_sKekId);
    }
    return rc;
}

int CCipherHandler::Encrypt(CByteBuffer& out, const CByteBuffer& in)
{
    // The output is reset and written while the input is still being read, so a buffer encrypted
    // onto itself is read from a copy.
    if (&out == &in)
    {
        const CByteBuffer copy(in);
        return RunCipher(true, out, copy.GetData(), copy.GetCount(), false);
    }
    return RunCipher(true, out, in.GetData(), in.GetCount(), false);
}

int CCipherHandler::Decrypt(CByteBuffer& out, const CByteBuffer& in)
{
    if (&out == &in)
    {
        const CByteBuffer copy(in);
        return RunCipher(false, out, copy.GetData(), copy.GetCount(), false);
    }
    return RunCipher(false, out, in.GetData(), in.GetCount(), false);
}

// Adds the ciphertext after the bytes already in out, whereas Encrypt replaces them.
int CCipherHandler::EncryptAppend(CByteBuffer& out, const unsigned char* in, unsigned int length)
{
    return RunCipher(true, out, in, length, true);
}

int CCipherHandler::Decrypt(CByteBuffer& out, const unsigned char* in, unsigned int length)
{
    return RunCipher(false, out, in, length, false);
}

int CCipherHandler::RunCipher(bool encrypt, CByteBuffer& out, const unsigned char* in, unsigned int length,
                              bool append)
{
    unsigned int index = 0;
    int rc = GetFirstFreeToUse(index);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // From here on the slot is given back on every return path.
    CSlotLease lease(*this, index);
    if (KeySlotContexts(index) == RC_SUCCESS)
    {
        // EncryptOnSlot writes behind the current count, so a plain encryption first sets that
        // count to 0.
        if (encrypt && !append)
        {
            out.SetCount(0);
        }
        rc = encrypt ? EncryptOnSlot(index, out, in, length) : DecryptOnSlot(index, out, in, length);
    }
    else
    {
        const CCryptoOperation operation;
        const CByteBuffer input(in, length);
        if (append)
        {
            // The library call gets a buffer of its own, and the result is added to out only on
            // success, so a failed append leaves the earlier bytes alone.
            CByteBuffer cipher;
            rc = operation.Encrypt(&m_keys[index], input, cipher);
            rc = rc == RC_SUCCESS ? out.Add(cipher) : rc;
        }
        else
        {
            rc = encrypt ? operation.Encrypt(&m_keys[index], input, out)
                         : operation.Decrypt(&m_keys[index], input, out);
        }
    }
    if (rc != RC_SUCCESS)
    {
        LogFailure(eLogLevelTag::WARNING, encrypt ? "Failed to encrypt\n" : "Failed to decrypt\n", rc);
    }
    return rc;
}

// Builds the slot's two contexts on first use and returns at once when they exist. The caller must
// hold the slot, since m_contexts has no lock of its own. A failure here is not an error to
// callers: they fall back to CCryptoOperation.
int CCipherHandler::KeySlotContexts(unsigned int index)
{
    stSlotContexts& slot = m_contexts[index];
    if (slot.m_pEncrypt != nullptr)
    {
        return RC_SUCCESS;
    }
    // Only the handler's own settings run here; anything else keeps the
    // library's path.
    CKeyProperties properties;
    unsigned int algorithm = 0;
    unsigned char padding = 0, iv = 0, checksum = 0;
    if (m_ui1NoKey != 0 || Aes256Cbc() == nullptr ||
        m_keys[index].GetPrivateProperties(properties) != RC_SUCCESS ||
        properties.GetAlgorithmId(algorithm) != RC_SUCCESS ||
        properties.GetPaddingSettings(padding) != RC_SUCCESS || properties.GetIvSettings(iv) != RC_SUCCESS ||
        properties.GetChecksumSettings(checksum) != RC_SUCCESS || algorithm != QID_AES256_CBC ||
        padding != PADDING_PKCS5 || iv != IV_NONE || checksum != CHECKSUM_CRC32)
    {
        return RC_FAILED;
    }
    CByteBuffer key;
    // The export format is narrowed for this one export and restored whatever the result, so the
    // key object ends as it began.
    m_keys[index].SetExportFormat(CPT_EXPORT_PLAINTEXT);
    CKeyProperties exported;
    int rc = m_keys[index].Export(nullptr, exported, key);
    m_keys[index].SetExportFormat(SLOT_EXPORT_FORMAT);
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    // Padding is switched off because FrameAndEncrypt and DecryptOnSlot handle it themselves. With
    // it on, a decrypting update would hold back the last block and the written length would not
    // match.
    const bool ok =
        rc == RC_SUCCESS && key.GetCount() == AES256_KEY_LENGTH && encrypt != nullptr && decrypt != nullptr &&
        EVP_CipherInit_ex2(encrypt, Aes256Cbc(), key.GetData(), ZERO_IV, 1, nullptr) == 1 &&
        EVP_CipherInit_ex2(decrypt, Aes256Cbc(), key.GetData(), ZERO_IV, 0, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(encrypt, 0) == 1 && EVP_CIPHER_CTX_set_padding(decrypt, 0) == 1;
    // The contexts hold their own key state by now, so the exported copy is wiped on success and
    // failure alike.
    WipeSecret(key);
    if (!ok)
    {
        // Freeing cleanses what a context holds of the key.
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
        ERR_clear_error();
        return RC_FAILED;
    }
    slot.m_pEncrypt = encrypt;
    slot.m_pDecrypt = decrypt;
    return RC_SUCCESS;
}

// Works on a slot without contexts too, as EVP_CIPHER_CTX_free accepts null. The reset to null
// makes KeySlotContexts build new ones at the next use.
void CCipherHandler::ForgetSlotContexts(unsigned int index)
{
    stSlotContexts& slot = m_contexts[index];
    EVP_CIPHER_CTX_free(slot.m_pEncrypt);
    EVP_CIPHER_CTX_free(slot.m_pDecrypt);
    slot = stSlotContexts();
}

void CCipherHandler::RestartSlotContexts(unsigned int index)
{
    ERR_clear_error();
    stSlotContexts& slot = m_contexts[index];
    // A null cipher and key keep what the context already has and only set the IV back to zero. If
    // that fails, the contexts are dropped and later built anew.
    if (slot.m_pEncrypt == nullptr ||
        EVP_CipherInit_ex2(slot.m_pEncrypt, nullptr, nullptr, ZERO_IV, 1, nullptr) != 1 ||
        EVP_CipherInit_ex2(slot.m_pDecrypt, nullptr, nullptr, ZERO_IV, 0, nullptr) != 1)
    {
        ERR_clear_error();
        ForgetSlotContexts(index);
        return;
    }
    // The remembered blocks must match the contexts' IV, which is zero again.
    memset(slot.m_encryptChain, 0, AES_BLOCK);
    memset(slot.m_decryptChain, 0, AES_BLOCK);
}

// Needs CipherLength(length) writable bytes at framed, with the value in the first length bytes,
// and turns them into ciphertext in place.
int CCipherHandler::FrameAndEncrypt(unsigned int index, unsigned char* framed, unsigned int length)
{
    // value, its CRC-32 big-endian, block padding: the library's framing.
    const unsigned int total = static_cast<unsigned int>(CipherLength(length));
    cptiPutBe32(framed + length, ~cptiCrc32Update(CPT_CRC32_INIT, framed, length));
    // With total 16, a 10-byte value leaves 16 - 10 - 4 = 2, so two bytes of value 2 follow the
    // CRC. A 12-byte value and its CRC fill 16 bytes exactly, so total is 32 and 16 bytes of value
    // 16 follow.
    const unsigned int pad = total - length - CRC_LENGTH;
    memset(framed + length + CRC_LENGTH, static_cast<int>(pad), pad);
    stSlotContexts& slot = m_contexts[index];
    // The chain adds the context's last block to the first one: masked
    // with it first, the value reads as encrypted from the zero IV.
    MaskBlock(framed, slot.m_encryptChain);
    int written = 0;
    if (EVP_CipherUpdate(slot.m_pEncrypt, framed, &written, framed, static_cast<int>(total)) != 1 ||
        static_cast<unsigned int>(written) != total)
    {
        // The buffer may still hold masked or plain text at this point, so it is cleansed before
        // the failure is returned.
        OPENSSL_cleanse(framed, total);
        RestartSlotContexts(index);
        return RC_FAILED;
    }
    // The last ciphertext block is what the context will chain into the next value, so it is kept
    // for the next mask.
    memcpy(slot.m_encryptChain, framed + total - AES_BLOCK, AES_BLOCK);
    return RC_SUCCESS;
}

// Length must be a non-zero multiple of 16, which DecryptOnSlot checks, as the last block is read
// from the end of the input.
int CCipherHandler::DecryptBlocks(unsigned int index, unsigned char* out, const unsigned char* in,
                                  unsigned int length)
{
    stSlotContexts& slot = m_contexts[index];
    unsigned char last[AES_BLOCK];
    // Copied before decrypting, so that it is still the ciphertext if out and in share storage.
    memcpy(last, in + length - AES_BLOCK, AES_BLOCK);
    int written = 0;
    if (EVP_CipherUpdate(slot.m_pDecrypt, out, &written, in, static_cast<int>(length)) != 1 ||
        static_cast<unsigned int>(written) != length)
    {
        RestartSlotContexts(index);
        return RC_FAILED;
    }
    // The context has XORed the first block with the last ciphertext block of the previous value.
    // XORing it again cancels that, which leaves the result for a zero IV. The first value after a
    // restart meets an all-zero chain and is unchanged.
    MaskBlock(out, slot.m_decryptChain);
    memcpy(slot.m_decryptChain, last, AES_BLOCK);
    return RC_SUCCESS;
}

int CCipherHandler::EncryptOnSlot(unsigned int index, CByteBuffer& out, const unsigned char* in,
                                  unsigned int length)
{
    const unsigned long long total = CipherLength(length);
    const unsigned int start = out.GetCount();
    // EVP_CipherUpdate takes its length as an int, which sets this limit.
    if (total > INT_MAX)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    int rc = Reserve(out, start + total);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Taken after Reserve, since growing may move the storage.
    unsigned char* framed = out.GetData() + start;
    if (length > 0)
    {
        memmove(framed, in, length);
    }
    rc = FrameAndEncrypt(index, framed, length);
    // The count moves only on success, so after a failed append the earlier bytes and their count
    // still stand.
    return rc == RC_SUCCESS ? out.SetCount(start + static_cast<unsigned int>(total)) : rc;
}

// Encrypts count values that lie CipherLength(length) bytes apart, each with length bytes of
// plaintext at the start of its stretch. On failure done is the index of the value that failed;
// those before it are ciphertext, those after it untouched.
int CCipherHandler::EncryptInPlace(unsigned char* data, unsigned int length, unsigned int count,
                                   unsigned int& done)
{
    done = 0;
    const unsigned long long stride = CipherLength(length);
    if (stride > INT_MAX || (count != 0 && data == nullptr))
    {
        return RC_DATA_LENGTH_INVALID;
    }
    if (count == 0)
    {
        return RC_SUCCESS;
    }
    unsigned int index = 0;
    int rc = GetFirstFreeToUse(index);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CSlotLease lease(*this, index);
    // One slot and one path serve the whole run. A failing FrameAndEncrypt may drop the contexts,
    // but the loop returns then, so this flag is not used again.
    const bool kept = KeySlotContexts(index) == RC_SUCCESS;
    const CCryptoOperation operation;
    for (; done < count; ++done)
    {
        unsigned char* value = data + done * stride;
        if (kept)
        {
            rc = FrameAndEncrypt(index, value, length);
        }
        else
        {
            const CByteBuffer input(value, length);
            CByteBuffer cipher;
            rc = operation.Encrypt(&m_keys[index], input, cipher);
            // A longer result would overwrite the next value and a shorter one would leave stale
            // bytes, so only an exact fit is copied back.
            if (rc == RC_SUCCESS && cipher.GetCount() != stride)
            {
                rc = RC_DATA_LENGTH_INVALID;
            }
            if (rc == RC_SUCCESS)
            {
                memcpy(value, cipher.GetData(), cipher.GetCount());
            }
        }
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::WARNING, "Failed to encrypt\n", rc);
            return rc;
        }
    }
    return RC_SUCCESS;
}

int CCipherHandler::DecryptOnSlot(unsigned int index, CByteBuffer& out, const unsigned char* in,
                                  unsigned int length)
{
    if (length % AES_BLOCK != 0 || length > INT_MAX)
    {
        WipeSecret(out);
        return RC_DATA_LENGTH_INVALID;
    }
    int rc = Reserve(out, length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    unsigned char* plain = out.GetData();
    uint32_t kept = length;
    // Zero length passes the block check above but cannot hold a CRC or padding, so it fails here
    // before DecryptBlocks reads a last block.
    rc = length == 0 ? RC_DATA_INTEGRITY_FAILED : DecryptBlocks(index, plain, in, length);
    if (rc == RC_SUCCESS)
    {
        rc = cptiRemovePadding(plain, &kept);
    }
    if (rc == RC_SUCCESS)
    {
        if (kept < CRC_LENGTH)
        {
            rc = RC_DATA_LENGTH_INVALID;
        }
        else
        {
            // For 16 bytes ending in two padding bytes, kept goes from 16 to 14 and then to 10:
            // ten bytes of value, with the CRC read at offset 10.
            kept -= CRC_LENGTH;
            rc = ~cptiCrc32Update(CPT_CRC32_INIT, plain, kept) == cptiGetBe32(plain + kept)
                     ? RC_SUCCESS
                     : RC_DATA_INTEGRITY_FAILED;
        }
    }
    if (rc != RC_SUCCESS)
    {
        // Output that fails the padding or CRC check is wiped, so the caller gets no unverified
        // plaintext.
        WipeSecret(out);
        return rc;
    }
    return out.SetCount(kept);
}

int CCipherHandler::Encrypt(PString& hex, const PString& text)
{
    // An empty text is encrypted as a single space, which Decrypt turns back into an empty one. A
    // text that is just one space therefore also comes back empty.
    const PString& plain = text.size() > 0 ? text : PString(" ");
    CByteBuffer in(reinterpret_cast<const unsigned char*>(plain.c_str()), plain.size());
    CByteBuffer out;
    const int rc = Encrypt(out, in);
    WipeSecret(in);
    return rc == RC_SUCCESS ? out.ToHex(hex) : rc;
}

int CCipherHandler::Encrypt(PString& hex, int value)
{
    PString text(value);
    const int rc = Encrypt(hex, text);
    WipeSecret(text);
    return rc;
}

int CCipherHandler::Decrypt(PString& text, const PString& hex)
{
    CByteBuffer in;
    in.ToByte(hex);
    CByteBuffer out;
    const int rc = Decrypt(out, in);
    if (rc == RC_SUCCESS)
    {
        // A text cannot hold zero bytes: they are dropped, in place, so that
        // the only copy of the plaintext made is the caller's text.
        unsigned char* bytes = out.GetData();
        unsigned int kept = 0;
        // Kept bytes move forward over the zeros: 'a', 0, 'b' becomes "ab" with kept 2. The write
        // position never passes the read position, so nothing unread is lost.
        for (unsigned int i = 0; i < out.GetCount(); ++i)
        {
            if (bytes[i] != 0)
            {
                bytes[kept++] = bytes[i];
            }
        }
        if (kept < out.GetCapacity())
        {
            bytes[kept] = 0;
            text = PString(reinterpret_cast<const char*>(bytes));
        }
        else
        {
            // No room for the terminator (the library always leaves some).
            text = PString();
            text.Append(kept, reinterpret_cast<const char*>(bytes));
        }
    }
    WipeSecret(out);
    if (text == PString(" "))
    {
        text = PString();
    }
    return rc;
}

int CCipherHandler::Decrypt(int& value, const PString& hex)
{
    PString text;
    int rc = Decrypt(text, hex);
    if (rc == RC_SUCCESS)
    {
        // Decrypted text that does not convert is reported through ToInt's result, even though the
        // decryption itself succeeded.
        rc = text.ToInt(value);
    }
    WipeSecret(text);
    return rc;
}

// Hands out the plaintext key of whichever slot is free first; wiping it is left to the caller.
int CCipherHandler::GetKey(CByteBuffer& out)
{
    unsigned int index = 0;
    int rc = GetFirstFreeToUse(index);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CSlotLease lease(*this, index);
    m_keys[index].SetExportFormat(CPT_EXPORT_PLAINTEXT);
    CKeyProperties exported;
    rc = m_keys[index].Export(nullptr, exported, out);
    m_keys[index].SetExportFormat(SLOT_EXPORT_FORMAT);
    return rc;
}

int CCipherHandler::Loadkey(const PString& masterKeyFile, const PString& text1, const PString& text2,
                            const PString& repositoryKeyFile)
{
    return Loadkey(masterKeyFile, text1, text2, repositoryKeyFile, CByteBuffer(0u));
}

int CCipherHandler::Loadkey(const PString& masterKeyFile, const PString& text1, const PString& text2,
                            const PString& repositoryKeyFile, const CByteBuffer& masterKey)
{
    CByteBuffer masterBytes = masterKey;
    int rc = RC_SUCCESS;
    // Master key bytes from the caller take precedence, and the file is read only when there are
    // none. The file name still appears in the import error message in both cases.
    if (masterBytes.GetCount() == 0)
    {
        masterBytes = CByteBuffer();
        rc = CMasterKey::LoadFromFile(masterKeyFile, masterBytes);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE,
                       (PString("Failed to load master key from file. File: ") + masterKeyFile).c_str(), rc);
            return rc;
        }
    }
    CMasterKey master;
    rc = master.Import(&m_clProvider, text1, text2, masterBytes);
    // Wiped before the result is looked at, so a failed import leaves no copy here either.
    WipeSecret(masterBytes);
    if (rc != RC_SUCCESS)
    {
        LogFailure(eLogLevelTag::SEVERE,
                   (PString("Failed to import master key. File: ") + masterKeyFile).c_str(), rc);
        return rc;
    }
    CKeyProperties properties;
    rc = BuildKeyProperties(properties, PString(KEY_LABEL));
    if (rc != RC_SUCCESS)
    {
        LogFailure(eLogLevelTag::SEVERE, "Failed to initialize key properties.", rc);
        return rc;
    }
    for (unsigned int i = 0; i < SLOT_COUNT; ++i)
    {
        rc = SetToUse(i);
        if (rc != RC_SUCCESS)
        {
            continue;
        }
        CSlotLease lease(*this, i);
        ForgetSlotContexts(i);
        CByteBuffer blob(4096u);
        // The file is read again for every slot because the blob is wiped after each import. If
        // one slot fails, the slots before it already have the new key and the later ones keep
        // theirs.
        rc = CCryptoKey::LoadFromFile(repositoryKeyFile, blob);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to load repository key.", rc);
            return rc;
        }
        rc = m_keys[i].Import(&m_sessions[i], &master, &properties, blob);
        WipeSecret(blob);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to import repository key. ", rc);
            return rc;
        }
    }
    return rc;
}

int CCipherHandler::LoadNullKey()
{
    // KeySlotContexts checks this flag when a slot has no contexts yet, and then leaves the work
    // to CCryptoOperation.
    m_ui1NoKey = 1;
    return RC_SUCCESS;
}

int CCipherHandler::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a waiter cannot miss it between its check and its wait.
        // Slots already lent out are not interrupted.
        m_bTerminating = true;
    }
    m_freed.notify_all();
    return RC_SUCCESS;
}

// Takes the lowest free slot, or waits for one. After Terminate it fails even if a slot is free.
int CCipherHandler::GetFirstFreeToUse(unsigned int& index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bTerminating)
    {
        for (unsigned int i = 0; i < SLOT_COUNT; ++i)
        {
            if (m_busy[i] == 0)
            {
                m_busy[i] = 1;
                index = i;
                return RC_SUCCESS;
            }
        }
        // The wait gives up the mutex so that slots can be returned. The time limit makes the loop
        // look again even without a notification.
        m_freed.wait_for(lock, std::chrono::milliseconds(m_ui4RetryMs.load()));
    }
    return RC_FAILED;
}

int CCipherHandler::SetInUse(unsigned int index)
{
    if (index >= SLOT_COUNT)
    {
        return RC_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bTerminating)
    {
        if (m_busy[index] == 0)
        {
            m_busy[index] = 1;
            return RC_SUCCESS;
        }
        m_freed.wait_for(lock, std::chrono::milliseconds(m_ui4RetryMs.load()));
    }
    return RC_FAILED;
}

int CCipherHandler::SetToUse(unsigned int index)
{
    return SetInUse(index);
}

int CCipherHandler::SetFreeToUse(unsigned int index)
{
    if (index >= SLOT_COUNT)
    {
        return RC_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy[index] = 0;
    }
    // Everyone is woken, because a waiter in SetInUse may want a different slot from the one just
    // freed, and a single wake-up could go to it alone.
    m_freed.notify_all();
    return RC_FAILED;
}
