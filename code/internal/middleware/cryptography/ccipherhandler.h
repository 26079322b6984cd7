#pragma once

#include "cbasehandler.h"
#include "cbytebuffer.h"
#include "ccryptokey.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "pstring.h"

#include <openssl/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// One data key, named by the id of its key-encryption key, for many threads:
// the key is loaded into each of sixteen sessions, and each session with
// its key (a slot) is lent to one caller at a time, so up to sixteen
// operations run in parallel. The ciphertext is AES-256 CBC from a zero IV
// with the value's CRC-32 and block padding, 16 x ((n + 4) / 16 + 1) bytes
// for n bytes; text forms carry it as upper-case hexadecimal. Stored audit
// and metering files rely on this form.
//
// Order of use: Initialize (or InitializeCryptoSessions and Loadkey), then
// any calls from any threads, then Terminate, after which every waiting or
// new slot request gives 0; destruction requires that nobody holds or
// waits for a slot.
class CCipherHandler : public CBaseHandler
{
public:
    static constexpr unsigned int SLOT_COUNT = 16;

    CCipherHandler();
    CCipherHandler(const CCipherHandler&) = delete;
    CCipherHandler& operator=(const CCipherHandler&) = delete;
    ~CCipherHandler() override;

    // -1 for an empty KEK id or a key shorter than 32 bytes; else the first
    // failing step's code.
    int Initialize(const PString& kekId, const CByteBuffer& key);
    int InitializeCryptoSessions();
    int SetCryptoKey(const CByteBuffer& key);

    // 1; 0 while terminating; the library's code (-203 a ciphertext length
    // that is not whole blocks, -202 a failed padding or checksum check).
    int Encrypt(CByteBuffer& out, const CByteBuffer& in);
    int Decrypt(CByteBuffer& out, const CByteBuffer& in);
    // Appends the ciphertext of length bytes to out, whose earlier bytes stay;
    // results as Encrypt (-203 for a length whose ciphertext cannot be
    // counted).
    int EncryptAppend(CByteBuffer& out, const unsigned char* in, unsigned int length);
    // Encrypts count values of length bytes each, which lie CipherLength(length)
    // bytes apart from data, in place on one slot: each ciphertext takes the
    // room its value starts. done is the number encrypted from the first;
    // results as Encrypt (-203 when the ciphertext would not fit its room).
    int EncryptInPlace(unsigned char* data, unsigned int length, unsigned int count, unsigned int& done);
    // As Decrypt, from length bytes at in, which must not lie in out.
    int Decrypt(CByteBuffer& out, const unsigned char* in, unsigned int length);
    // The ciphertext length for n plaintext bytes.
    static constexpr unsigned long long CipherLength(unsigned long long n) { return 16 * ((n + 4) / 16 + 1); }
    // An empty text travels as one blank, and a blank comes back empty.
    int Encrypt(PString& hex, const PString& text);
    int Encrypt(PString& hex, int value);
    // A failed decryption leaves text as it was (a lone blank becomes empty).
    int Decrypt(PString& text, const PString& hex);
    int Decrypt(int& value, const PString& hex);

    // The key in the library's plaintext export form.
    int GetKey(CByteBuffer& out);
    PString GetKekID() const { return m_sKekId; }

    // The slot keys from a key file wrapped under a master key; the master
    // key comes from its file when masterKey is empty.
    int Loadkey(const PString& masterKeyFile, const PString& text1, const PString& text2,
                const PString& repositoryKeyFile, const CByteBuffer& masterKey);
    int Loadkey(const PString& masterKeyFile, const PString& text1, const PString& text2,
                const PString& repositoryKeyFile);
    int LoadNullKey();

    int Terminate() override;

    // Lends the lowest free slot, waiting while all are lent. 1, or 0 once
    // terminating.
    int GetFirstFreeToUse(unsigned int& index);
    // Claims one given slot, waiting until it is free. 1; 0 once
    // terminating; -1 for an index above 15.
    int SetInUse(unsigned int index);
    int SetToUse(unsigned int index);
    // Gives a slot back. 0; -1 for an index above 15.
    int SetFreeToUse(unsigned int index);

    // How long a waiter sleeps before it looks again when no slot was given
    // back in between (tests shorten it).
    void SetRetryMilliseconds(unsigned int milliseconds) { m_ui4RetryMs = milliseconds; }

private:
    // The slot key in kept AES contexts, keyed on the slot's first call and
    // forgotten when the slot is keyed again. A context is never restarted:
    // it goes on from the last ciphertext block it saw (kept beside it), and
    // each call masks its first block with that block so that every value
    // reads as encrypted from the zero IV. Touched only by the slot's holder.
    struct stSlotContexts
    {
        EVP_CIPHER_CTX* m_pEncrypt = nullptr;
        EVP_CIPHER_CTX* m_pDecrypt = nullptr;
        unsigned char m_encryptChain[16] = {};
        unsigned char m_decryptChain[16] = {};
    };

    // On the slot's kept contexts, else on the library's path; append keeps
    // what out holds.
    int RunCipher(bool encrypt, CByteBuffer& out, const unsigned char* in, unsigned int length, bool append);
    // 1 with the slot's contexts keyed; 0 when the key cannot run there
    // (the library's own path then answers).
    int KeySlotContexts(unsigned int index);
    void ForgetSlotContexts(unsigned int index);
    // After a failed step a context's state is unknown: both start again
    // from the zero IV, or are forgotten (the next call keys them anew).
    void RestartSlotContexts(unsigned int index);
    // Frames the length bytes at framed (room for CipherLength) and
    // encrypts them there on the slot's kept context, as from the zero IV.
    int FrameAndEncrypt(unsigned int index, unsigned char* framed, unsigned int length);
    // Decrypts the whole blocks at in to out on the slot's kept context, as
    // from the zero IV.
    int DecryptBlocks(unsigned int index, unsigned char* out, const unsigned char* in, unsigned int length);
    // On the kept contexts; out is appended to from its count.
    int EncryptOnSlot(unsigned int index, CByteBuffer& out, const unsigned char* in, unsigned int length);
    int DecryptOnSlot(unsigned int index, CByteBuffer& out, const unsigned char* in, unsigned int length);
    int BuildKeyProperties(CKeyProperties& properties, const PString& keyUid) const;

    CCryptoProvider m_clProvider;
    CCryptoSession m_sessions[SLOT_COUNT];
    CCryptoKey m_keys[SLOT_COUNT];
    stSlotContexts m_contexts[SLOT_COUNT];
    unsigned char m_busy[SLOT_COUNT];
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::atomic<bool> m_bTerminating;
    PString m_sKekId;
    unsigned char m_ui1NoKey;
    std::atomic<unsigned int> m_ui4RetryMs;
};
