/*
 * Encrypts or decrypts a message piece by piece in a session, with an optional CRC-32 and PKCS5
 * padding at its end. cptCryptInit binds the session's one stream to a key, cptCryptUpdate
 * releases whole blocks and holds back the rest in scrambled form, and cptCryptFinish handles the
 * final blocks. Data is first copied to the output buffer and then processed there in place, so
 * the provider is given only whole blocks. Once a stream is active, an error in update or finish
 * wipes it, and the caller must begin again with cptCryptInit.
 */
#include "cptcrc.h"
#include "cptcrypt.h"
#include "cptcryptutil.h"
#include "creturncode.h"
#include "scr.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{

constexpr uint32_t CRC_LEN = 4;
constexpr uint32_t MAX_STREAM_IV = 32;
constexpr int MEM_SCRAMBLE = 1;

// Room for the held bytes with the CRC and a padding block appended.
constexpr uint32_t FINAL_MAX = CPT_STREAM_HELD_MAX + CRC_LEN + 16;

const stCptFuncs* streamFuncs(const stCptSsnNode* session)
{
    if (session->pProvNode != nullptr)
    {
        return session->pProvNode->pFuncs;
    }
    // Falls back to the key's node, so endStream can still release the provider context when the
    // session has no node.
    const stCptKeyNode* key = session->stream.pActiveKey;
    return (key != nullptr && key->pProvNode != nullptr) ? key->pProvNode->pFuncs : nullptr;
}

// Releases the provider's streaming context and clears the state.
void endStream(stCptSsnNode* session)
{
    stCptStream& st = session->stream;
    const stCptFuncs* funcs = streamFuncs(session);
    if (st.provStream.pvData != nullptr && funcs != nullptr)
    {
        funcs->CryptFinish(&st.provStream);
    }
    // Everything is cleared, pActiveKey included; its null value is what lets cptCryptInit start
    // the next stream.
    OPENSSL_cleanse(&st, sizeof(st));
}

int endWith(stCptSsnNode* session, int rc)
{
    endStream(session);
    return rc;
}

// The held bytes in clear for one call; the stored copy stays scrambled.
class CClearHeld
{
public:
    ~CClearHeld() { OPENSSL_cleanse(m_aBytes, sizeof(m_aBytes)); }

    int Open(const stCptStream& st)
    {
        // Copies the full area whatever the held count, because Store scrambled it as one piece of
        // that size.
        memcpy(m_aBytes, st.aHeld, CPT_STREAM_HELD_MAX);
        return scrMemUnscramble(m_aBytes, CPT_STREAM_HELD_MAX, MEM_SCRAMBLE);
    }
    int Store(stCptStream& st)
    {
        // Scrambles the object's own bytes in place, so Bytes() no longer gives clear data after
        // this call.
        int rc = scrMemScramble(m_aBytes, CPT_STREAM_HELD_MAX, MEM_SCRAMBLE);
        if (rc == RC_SUCCESS)
        {
            memcpy(st.aHeld, m_aBytes, CPT_STREAM_HELD_MAX);
        }
        return rc;
    }
    uint8_t* Bytes() { return m_aBytes; }

private:
    uint8_t m_aBytes[CPT_STREAM_HELD_MAX] = {};
};

bool isRealSession(const stCptSsnNode* session)
{
    return session != nullptr && !cptiIsPseudoSession(session);
}

bool encrypting(const stCptStream& st)
{
    return st.ui4Direction == CPT_DIRECTION_ENCRYPT;
}

bool withCrc(const stCptStream& st)
{
    return st.encPar.ui1Checksum == CPT_CHECKSUM_CRC32;
}

bool withPadding(const stCptStream& st)
{
    return st.encPar.ui1Padding == CPT_PADDING_PKCS5;
}

// Bytes of n to hold back: the tail of a block; decrypting also the last
// blocks that may carry the padding and the CRC.
uint64_t heldBack(const stCptStream& st, uint64_t n, uint32_t block)
{
    if (encrypting(st))
    {
        return n % block;
    }
    // t is the most that CRC and padding can occupy, and it must stay so that neither is released
    // as message text. With block 16 and both on, t is 20: for n = 50, 20 + 30 % 16 = 34 bytes
    // stay and 16 are released; for n up to 20 all stay.
    const uint64_t t = (withCrc(st) ? CRC_LEN : 0) + (withPadding(st) ? block : 0);
    return t < n ? t + (n - t) % block : n;
}

// Common entry checks of update and finish; row receives the stream's algorithm.
int streamEntry(stCptSsnNode* session, const uint32_t* outLen, const stCptAlgRow** row)
{
    if (!isRealSession(session) || session->stream.pActiveKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return endWith(session, RC_FAILED);
    }
    if (outLen == nullptr)
    {
        return endWith(session, RC_INVALID_PARAMETER);
    }
    *row = cptiFindAlg(session->stream.encPar.ui4AlgId);
    // The RSA row has block length 0, which would divide by zero in heldBack and in
    // cptCryptFinish.
    if (*row == nullptr || (*row)->ui4BlockLen == 0)
    {
        return endWith(session, RC_FAILED);
    }
    return RC_SUCCESS;
}

} // namespace

int cptCryptInit(stCptKeyNode* key, uint32_t direction, const stCptEncPar* par, const stCptBlob* iv)
{
    if (key == nullptr || par == nullptr || direction > CPT_DIRECTION_ENCRYPT || key->i4IsMasterKey == 1 ||
        cptiIsPseudoSession(key->pSession) || iv != nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stCptAlgRow* row = cptiFindAlg(par->ui4AlgId);
    // The minimum of 8 admits just the CBC rows of the algorithm table; the CFB and similar rows
    // have block length 1 and RSA has 0.
    if (row == nullptr || row->ui4BlockLen < 8 ||
        (par->ui1Padding != CPT_PADDING_NONE && par->ui1Padding != CPT_PADDING_PKCS5) ||
        par->ui1Checksum > CPT_CHECKSUM_CRC32 || par->ui1IvType != CPT_IV_NONE)
    {
        return RC_INVALID_PARAMETER;
    }
    if (key->pProvNode == nullptr || key->pSession == nullptr || row->ui4IvLen > MAX_STREAM_IV)
    {
        return RC_FAILED;
    }
    stCptSsnNode* session = key->pSession;
    stCptStream& st = session->stream;
    // A session carries one stream at a time, so a second key of the same session is refused until
    // the first stream finishes or fails.
    if (st.pActiveKey != nullptr)
    {
        return RC_KEY_IN_USE;
    }
    OPENSSL_cleanse(&st, sizeof(st));
    uint8_t zeroIv[MAX_STREAM_IV] = {};
    stCptBlob ivRecord = {row->ui4IvLen, zeroIv};
    int rc = key->pProvNode->pFuncs->CryptInit(key, direction, par, &ivRecord, &st.provStream);
    // The stream never became active, so its state is wiped without a call to CryptFinish.
    if (rc != RC_SUCCESS)
    {
        OPENSSL_cleanse(&st, sizeof(st));
        return rc;
    }
    st.pActiveKey = key;
    st.encPar = *par;
    st.ui4Direction = direction;
    st.ui4Crc = CPT_CRC32_INIT;
    // The empty held area is stored scrambled as well, because the first update or finish
    // unscrambles it before use.
    CClearHeld held;
    rc = held.Store(st);
    return rc == RC_SUCCESS ? RC_SUCCESS : endWith(session, rc);
}

int cptCryptUpdate(stCptSsnNode* session, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    const stCptAlgRow* row = nullptr;
    int rc = streamEntry(session, outLen, &row);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (in == nullptr)
    {
        return endWith(session, RC_INVALID_PARAMETER);
    }
    stCptStream& st = session->stream;
    const uint32_t held = st.ui4HeldCount;
    // Summed in 64 bits, since the held count plus inLen can pass the 32-bit limit; a release too
    // large for outLen is refused below.
    const uint64_t n = uint64_t{held} + inLen;
    const uint64_t kept = heldBack(st, n, row->ui4BlockLen);
    const uint64_t released = n - kept;
    if (released > UINT32_MAX)
    {
        return endWith(session, RC_DATA_LENGTH_INVALID);
    }
    *outLen = static_cast<uint32_t>(released);
    // A length query leaves the CRC and the held bytes as they were, so the same input can be
    // passed again with a buffer. The capacity in outLen is not read, so out must have room for
    // the released count.
    if (out == nullptr)
    {
        return RC_SUCCESS;
    }
    // The CRC covers the clear text, so it is taken here, before the copying and encrypting below
    // can overwrite an input that shares the output buffer.
    if (encrypting(st) && withCrc(st))
    {
        st.ui4Crc = cptiCrc32Update(st.ui4Crc, in, inLen);
    }

    CClearHeld clear;
    rc = clear.Open(st);
    if (rc != RC_SUCCESS)
    {
        return endWith(session, rc);
    }
    uint8_t* h = clear.Bytes();
    if (released > 0)
    {
        // The sequence is the held bytes followed by the input; its tail is
        // taken first, since the output may be the input's own buffer.
        uint8_t tail[CPT_STREAM_HELD_MAX];
        for (uint64_t i = 0; i < kept; ++i)
        {
            // With 10 bytes held, 12 new and block 16, encrypting releases 16 and keeps 6; the
            // first kept byte is at position 16, which is in[6].
            const uint64_t at = released + i;
            tail[i] = at < held ? h[at] : in[at - held];
        }
        // Happens when decrypting: with 34 held, 2 new, block 16, CRC and padding, 20 bytes stay
        // and the 16 released all come from the held ones.
        if (released <= held)
        {
            memcpy(out, h, static_cast<size_t>(released));
        }
        else
        {
            // The input moves first, and with memmove, because out may equal in; writing the held
            // bytes first would destroy input not yet moved.
            memmove(out + held, in, static_cast<size_t>(released - held));
            memcpy(out, h, held);
        }
        memcpy(h, tail, static_cast<size_t>(kept));
        OPENSSL_cleanse(tail, sizeof(tail));
    }
    else
    {
        // Nothing is released, so kept equals n and the whole input joins the held bytes.
        memcpy(h + held, in, inLen);
    }
    st.ui4HeldCount = static_cast<uint32_t>(kept);
    rc = clear.Store(st);
    if (rc != RC_SUCCESS)
    {
        return endWith(session, rc);
    }
    if (released == 0)
    {
        return RC_SUCCESS;
    }
    rc = session->pProvNode->pFuncs->CryptUpdate(&st.provStream, out, static_cast<uint32_t>(released));
    if (rc != RC_SUCCESS)
    {
        return endWith(session, rc);
    }
    // When decrypting, the clear text exists only from here on. The message's own CRC and padding
    // are still held back and do not enter the sum.
    if (!encrypting(st) && withCrc(st))
    {
        st.ui4Crc = cptiCrc32Update(st.ui4Crc, out, static_cast<size_t>(released));
    }
    return RC_SUCCESS;
}

int cptCryptFinish(stCptSsnNode* session, uint8_t* out, uint32_t* outLen)
{
    const stCptAlgRow* row = nullptr;
    int rc = streamEntry(session, outLen, &row);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptStream& st = session->stream;
    const uint32_t block = row->ui4BlockLen;
    uint32_t f = st.ui4HeldCount;
    if (encrypting(st))
    {
        f += withCrc(st) ? CRC_LEN : 0;
        // Padding adds 1 to block bytes, never 0. With block 16, 3 held bytes and the CRC make 7
        // and get 9 more; 12 and the CRC make 16 and get a full 16.
        f += withPadding(st) ? block - f % block : 0;
    }
    // Without padding, the data and CRC must fill whole blocks. This comes before the length
    // query, so a query on an uneven total ends the stream too.
    if (f % block != 0)
    {
        return endWith(session, RC_DATA_LENGTH_INVALID);
    }
    if (out == nullptr)
    {
        *outLen = f;
        return RC_SUCCESS;
    }
    // When decrypting, f still counts padding and CRC, so the buffer needs room for them although
    // the final length is smaller. Unlike a length query, a short buffer ends the stream.
    if (f > *outLen)
    {
        *outLen = f;
        return endWith(session, RC_BUFFER_TOO_SMALL);
    }

    CClearHeld clear;
    rc = clear.Open(st);
    if (rc != RC_SUCCESS)
    {
        return endWith(session, rc);
    }
    uint8_t last[FINAL_MAX] = {};
    uint32_t pos = st.ui4HeldCount;
    memcpy(last, clear.Bytes(), pos);
    if (encrypting(st) && withCrc(st))
    {
        // The running value is inverted and stored high byte first, between data and padding; the
        // decrypting side below compares the same form.
        cptiPutBe32(last + pos, ~st.ui4Crc);
        pos += CRC_LEN;
    }
    if (encrypting(st) && withPadding(st))
    {
        memset(last + pos, static_cast<int>(f - pos), f - pos);
    }
    memcpy(out, last, f);
    OPENSSL_cleanse(last, sizeof(last));

    const stCptFuncs* funcs = session->pProvNode->pFuncs;
    rc = funcs->CryptUpdate(&st.provStream, out, f);
    // Called even after a failed update, whose error then takes precedence over this result.
    const int finished = funcs->CryptFinish(&st.provStream);
    if (rc == RC_SUCCESS)
    {
        rc = finished;
    }
    if (rc != RC_SUCCESS)
    {
        return endWith(session, rc);
    }

    // Decrypting the 32 bytes made from 12 clear ones: removing 16 bytes of padding leaves 16, and
    // removing the CRC leaves 12.
    uint32_t len = f;
    // Padding comes off before the CRC is read, the reverse of the order in which they were added.
    if (!encrypting(st) && withPadding(st))
    {
        rc = cptiRemovePadding(out, &len);
        if (rc != RC_SUCCESS)
        {
            return endWith(session, rc);
        }
    }
    if (!encrypting(st) && withCrc(st))
    {
        // Without this test the subtraction below would wrap around for fewer than 4 bytes.
        if (len < CRC_LEN)
        {
            return endWith(session, RC_DATA_LENGTH_INVALID);
        }
        len -= CRC_LEN;
        const uint32_t crc = ~cptiCrc32Update(st.ui4Crc, out, len);
        // By now the clear text is in out, and earlier updates have handed out theirs, so on a
        // mismatch the caller must discard the whole message.
        if (crc != cptiGetBe32(out + len))
        {
            return endWith(session, RC_DATA_INTEGRITY_FAILED);
        }
    }
    *outLen = len;
    endStream(session);
    return RC_SUCCESS;
}
