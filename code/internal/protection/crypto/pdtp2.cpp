/*
 * Encrypts and decrypts text so that the result keeps its length and draws its symbols from the
 * same alphabet. The entry points pack their arguments into a stArgs, choose AES, triple DES or
 * HMAC-SHA1 as the block step and hand over to dtp2Run. That strips characters, turns the rest
 * into indices below r, lets CDtp2Run change them in place and maps them back. Encryption runs
 * chaining, shuffle, diffusion and keystream; decryption undoes them in the opposite order. The
 * block step runs forwards in both directions, because its output is just added or subtracted
 * modulo r. No state is kept between calls.
 */
#include "pdtp2.h"

#include <cstring>
#include <openssl/crypto.h>
#include <vector>

#include "cfpeblockcipher.h"
#include "creturncode.h"
#include "palphabet.h"
#include "pcryptoutil.h"

namespace
{

// Fill bytes of the four block kinds. Ciphertexts depend on them: chosen
// once, never to change.
constexpr unsigned char kForwardFill = 0xA5;
// Two halves of equal length would give the same padded block when they hold the same indices; a
// fill that differs from kForwardFill keeps the two block inputs apart.
constexpr unsigned char kBackwardFill = 0x5A;
// Pads the 5 seed bytes of Shuffle up to the block width.
constexpr unsigned char kSeedFill = 0xC3;
// Pads the 4 length bytes that start the register in Keystream.
constexpr unsigned char kRegisterFill = 0x3C;

// The widest block step is a SHA-1 digest of 20 bytes; AES uses 16 and triple DES 8. The stack
// blocks below are sized by this, so a wider primitive needs it raised first.
constexpr unsigned int kMaxWidth = 20;
// Stack space for four parts of length + 1 bytes. A length of 255 needs exactly 4 * 256 = 1024 and
// stays local; 256 goes to the heap.
constexpr unsigned int kLocalWork = 1024;

// Arguments of one call; the pointers stay the caller's. ZAV_DTP2_ARGS fills the members by
// position, so their order must match the macro's list: two exchanged int members would still
// compile.
struct stArgs
{
    const unsigned char* in;
    unsigned int length;
    unsigned char* out;
    unsigned int* outLength;
    int segment;
    int shuffle;
    int chaining;
    int mapSize;
    int symbolCount;
    const unsigned char* inputMap;
    const unsigned char* symbolList;
};

// Later code leans on these checks: symbolCount above 0 keeps CModulus from dividing by zero, and
// the limit of 256 fits symbols of one byte. Any nonzero chaining passes, but dtp2Run chains for
// the value 1 alone.
bool argsValid(const stArgs& a)
{
    return a.in != nullptr && a.out != nullptr && a.outLength != nullptr && a.inputMap != nullptr &&
           a.symbolList != nullptr && a.length != 0 && a.segment == 1 && a.shuffle >= 0 && a.shuffle <= 1 &&
           a.chaining != 0 && a.mapSize != 0 && a.symbolCount > 0 && a.symbolCount <= 256;
}

// a mod r without a division per byte (Lemire's fastmod; r = 1 gives 0).
class CModulus
{
public:
    // The multiplier is 2^64 / r rounded up. For r = 1 the addition wraps to 0, which makes Of
    // return 0; r must not be 0.
    explicit CModulus(uint32_t r) : m_ui8M(UINT64_MAX / r + 1), m_ui4R(r) {}
    uint32_t Of(uint32_t a) const
    {
        // The 64-bit product is meant to wrap: what remains is the fraction of a / r, and
        // multiplying it by r leaves the remainder above bit 64. With r = 10 and a = 43 the
        // fraction is about 0.3, which gives 3.
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m_ui8M * a) * m_ui4R) >> 64);
    }
    // (a + b) mod r for a, b already below r.
    uint32_t Sum(uint32_t a, uint32_t b) const
    {
        // The sum is at most 2r - 2, so one subtraction is enough: with r = 10, 9 + 3 = 12 becomes
        // 2.
        const uint32_t s = a + b;
        return s >= m_ui4R ? s - m_ui4R : s;
    }
    // (a - b) mod r for a, b already below r.
    uint32_t Difference(uint32_t a, uint32_t b) const { return a >= b ? a - b : a + m_ui4R - b; }

private:
    uint64_t m_ui8M;
    uint32_t m_ui4R;
};

// The index string and the block primitive P of one call; w is P's width.
template <typename Primitive> class CDtp2Run
{
public:
    // The index string is borrowed and changed in place. It needs at least one index, each below
    // r, since Sum and Difference do not reduce their operands, and w from 5 to kMaxWidth, since
    // Shuffle fills w - 5 bytes.
    CDtp2Run(Primitive& p, unsigned int w, unsigned char* idx, unsigned int n, unsigned int r)
        : m_p(p), m_w(w), m_idx(idx), m_n(n), m_r(r), m_mod(r)
    {
    }

    // Diffusion and keystream run whatever the flags say; a single index has nothing to shuffle.
    // When a block step fails the indices stay partly changed, and dtp2Run then gives no output.
    int Encrypt(bool chaining, bool shuffle)
    {
        int rc = chaining ? Chain(true) : RC_SUCCESS;
        if (rc == RC_SUCCESS && shuffle && m_n > 1)
        {
            rc = Shuffle(true);
        }
        if (rc == RC_SUCCESS)
        {
            Diffuse();
            rc = Keystream(true);
        }
        return rc;
    }

    // The keystream has to come off first, since the other phases worked on the indices before it
    // was added. Shuffle must precede Chain for the same reason: chaining saw the unshuffled
    // positions.
    int Decrypt(bool chaining, bool shuffle)
    {
        int rc = Keystream(false);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        Undiffuse();
        if (shuffle && m_n > 1)
        {
            rc = Shuffle(false);
        }
        return rc == RC_SUCCESS && chaining ? Chain(false) : rc;
    }

private:
    // Y = P(X) where X is count indices from `from`, filled up to w.
    int Block(unsigned int from, unsigned int count, unsigned char fill, unsigned char* y)
    {
        // count must not exceed w. A full block leaves no room for fill, which is why callers with
        // w indices can pass 0 for it.
        unsigned char x[kMaxWidth];
        memcpy(x, m_idx + from, count);
        memset(x + count, fill, m_w - count);
        return m_p(x, y);
    }

    // Adds (or subtracts) the first count bytes of y to the indices from `to`.
    void Add(unsigned int to, unsigned int count, const unsigned char* y, bool add)
    {
        for (unsigned int k = 0; k < count; ++k)
        {
            const unsigned int v = m_idx[to + k];
            // A block byte runs up to 255 and must be brought below r before Sum or Difference may
            // take it.
            const unsigned int d = m_mod.Of(y[k]);
            m_idx[to + k] = static_cast<unsigned char>(add ? m_mod.Sum(v, d) : m_mod.Difference(v, d));
        }
    }

    // P(source block) added to (or subtracted from) the target; both w wide
    // unless told otherwise.
    int Step(unsigned int from, unsigned int fromCount, unsigned char fill, unsigned int to,
             unsigned int toCount, bool add)
    {
        // Source and target must not overlap. Decryption recomputes the same y from the source,
        // which works just as long as the step leaves the source as it was. A failed block step
        // leaves the target alone.
        unsigned char y[kMaxWidth];
        const int rc = Block(from, fromCount, fill, y);
        if (rc == RC_SUCCESS)
        {
            Add(to, toCount, y, add);
        }
        return rc;
    }

    // Makes the indices depend on their neighbours through a series of Steps. Decryption runs the
    // same Steps in reverse order with subtraction, so that the source of a Step again holds the
    // values it had during encryption.
    int Chain(bool encrypt)
    {
        const unsigned int w = m_w;
        if (m_n <= 2 * w)
        {
            // Up to two blocks are handled as two halves, with the middle index of an odd string
            // used as source in both steps. For n = 5, h is 2 and c is 3: indices 0 to 2 change 3
            // and 4, then 2 to 4 change 0 and 1. As n is at most 2w, c fits into one block.
            const unsigned int h = m_n / 2;
            const unsigned int c = m_n - h;
            if (h == 0)
            {
                // A single index has no other half to draw from and passes unchanged.
                return RC_SUCCESS;
            }
            if (encrypt)
            {
                int rc = Step(0, c, kForwardFill, c, h, true);
                return rc == RC_SUCCESS ? Step(h, c, kBackwardFill, 0, h, true) : rc;
            }
            // The step that encryption did last is undone first; it restores the front half that
            // the second step needs as its source.
            int rc = Step(h, c, kBackwardFill, 0, h, false);
            return rc == RC_SUCCESS ? Step(0, c, kForwardFill, c, h, false) : rc;
        }
        // Longer strings have m full blocks, at least two, and a tail of t indices. With n = 37
        // and w = 16, m is 2, t is 5 and the tail starts at 32.
        const unsigned int m = m_n / w;
        const unsigned int t = m_n % w;
        const unsigned int tail = m * w;
        int rc = RC_SUCCESS;
        if (encrypt)
        {
            // The forward pass carries changes towards the end: block b takes in block b - 1,
            // which has already been updated.
            for (unsigned int b = 1; b < m && rc == RC_SUCCESS; ++b)
            {
                rc = Step((b - 1) * w, w, 0, b * w, w, true);
            }
            if (rc == RC_SUCCESS && t > 0)
            {
                // The short tail takes in the last full block and then feeds back into it, so the
                // backward pass below also spreads the tail's influence.
                rc = Step((m - 1) * w, w, 0, tail, t, true);
                if (rc == RC_SUCCESS)
                {
                    rc = Step(tail, t, kBackwardFill, (m - 1) * w, w, true);
                }
            }
            // The backward pass carries changes to the front. The loop ends at b = 0, before the
            // unsigned counter could wrap.
            for (unsigned int b = m - 1; b >= 1 && rc == RC_SUCCESS; --b)
            {
                rc = Step(b * w, w, 0, (b - 1) * w, w, true);
            }
            return rc;
        }
        // Ascending order undoes the descending backward pass: block b must still hold its final
        // value when it is taken out of block b - 1.
        for (unsigned int b = 1; b < m && rc == RC_SUCCESS; ++b)
        {
            rc = Step(b * w, w, 0, (b - 1) * w, w, false);
        }
        if (rc == RC_SUCCESS && t > 0)
        {
            rc = Step(tail, t, kBackwardFill, (m - 1) * w, w, false);
            if (rc == RC_SUCCESS)
            {
                rc = Step((m - 1) * w, w, 0, tail, t, false);
            }
        }
        // Descending order undoes the forward pass, since block b - 1 must still hold its chained
        // value while block b is restored.
        for (unsigned int b = m - 1; b >= 1 && rc == RC_SUCCESS; --b)
        {
            rc = Step((b - 1) * w, w, 0, b * w, w, false);
        }
        return rc;
    }

    // Swaps drawn from P(seed); the seed (sum and XOR of the indices) does
    // not depend on their order, so decryption draws the same swaps.
    int Shuffle(bool encrypt)
    {
        unsigned char s[kMaxWidth];
        uint32_t sum = 0;
        unsigned char x = 0;
        for (unsigned int k = 0; k < m_n; ++k)
        {
            sum += m_idx[k];
            x ^= m_idx[k];
        }
        // The sum is written byte by byte, high byte first, so the seed does not depend on the
        // machine's byte order.
        s[0] = static_cast<unsigned char>(sum >> 24);
        s[1] = static_cast<unsigned char>(sum >> 16);
        s[2] = static_cast<unsigned char>(sum >> 8);
        s[3] = static_cast<unsigned char>(sum);
        s[4] = x;
        memset(s + 5, kSeedFill, m_w - 5);
        // The block is its own input and output here and in the refills below, so a primitive must
        // allow x and y to be the same buffer.
        int rc = m_p(s, s);
        std::vector<unsigned int> table;
        if (!encrypt)
        {
            // The swaps would have to be undone last to first, but their bytes come first to last.
            // Decryption therefore plays them on a table of positions that starts as the identity.
            table.resize(m_n);
            for (unsigned int k = 0; k < m_n; ++k)
            {
                table[k] = k;
            }
        }
        unsigned int pos = 0;
        for (unsigned int l = m_n - 1; l >= 1 && rc == RC_SUCCESS; --l)
        {
            // One block yields w swaps, then the next is made from it. With w = 16, 17 indices
            // need 16 swaps and one block; 18 need a second.
            if (pos == m_w)
            {
                rc = m_p(s, s);
                pos = 0;
            }
            // Position l is exchanged with one from 0 to l, possibly itself: a byte of 200 at l =
            // 9 gives 200 % 10 = 0.
            const unsigned int p = s[pos++] % (l + 1);
            if (encrypt)
            {
                std::swap(m_idx[l], m_idx[p]);
            }
            else
            {
                std::swap(table[l], table[p]);
            }
        }
        if (rc == RC_SUCCESS && !encrypt)
        {
            // The index now at k came from position table[k].
            std::vector<unsigned char> shuffled(m_idx, m_idx + m_n);
            // For three indices a, b, c, swapping 2 with 0 and then 1 with 0 gives b, c, a and the
            // table 1, 2, 0. Writing b to 1, c to 2 and a to 0 restores the order.
            for (unsigned int k = 0; k < m_n; ++k)
            {
                m_idx[table[k]] = shuffled[k];
            }
        }
        return rc;
    }

    // Running sums from the front and then from the back make an index depend on the whole string
    // without a block step. With r = 10, the indices 1, 2, 3 become 1, 3, 6 and then 0, 9, 6.
    void Diffuse()
    {
        m_idx[0] = static_cast<unsigned char>(m_mod.Of(m_idx[0]));
        for (unsigned int k = 1; k < m_n; ++k)
        {
            m_idx[k] = static_cast<unsigned char>(m_mod.Sum(m_idx[k], m_idx[k - 1]));
        }
        for (unsigned int k = m_n - 1; k > 0; --k)
        {
            m_idx[k - 1] = static_cast<unsigned char>(m_mod.Sum(m_idx[k - 1], m_idx[k]));
        }
    }

    // Takes off the backward sums first, going up so that the right neighbour is still summed,
    // then the forward sums, going down so that the left one is. 0, 9, 6 gives 1, 3, 6 and then 1,
    // 2, 3.
    void Undiffuse()
    {
        for (unsigned int k = 0; k + 1 < m_n; ++k)
        {
            m_idx[k] = static_cast<unsigned char>(m_mod.Difference(m_idx[k], m_idx[k + 1]));
        }
        for (unsigned int k = m_n - 1; k > 0; --k)
        {
            m_idx[k] = static_cast<unsigned char>(m_mod.Difference(m_idx[k], m_idx[k - 1]));
        }
    }

    // One block step per index: the register shifts in each plain index.
    int Keystream(bool encrypt)
    {
        // The register starts with the index count, so strings of different length begin with
        // different keystreams.
        unsigned char reg[kMaxWidth];
        reg[0] = static_cast<unsigned char>(m_n >> 24);
        reg[1] = static_cast<unsigned char>(m_n >> 16);
        reg[2] = static_cast<unsigned char>(m_n >> 8);
        reg[3] = static_cast<unsigned char>(m_n);
        memset(reg + 4, kRegisterFill, m_w - 4);
        for (unsigned int s = 0; s < m_n; ++s)
        {
            const int rc = m_p(reg, reg);
            if (rc != RC_SUCCESS)
            {
                return rc;
            }
            // The last register byte gives the shift. With r = 10, a byte of 43 shifts by 3: index
            // 9 encrypts to 2, and 2 decrypts to 2 + 10 - 3 = 9.
            const unsigned int k = m_mod.Of(reg[m_w - 1]);
            const unsigned int c = m_idx[s];
            // v is the index before the shift in both directions. Decryption must recover it
            // before the register moves on, or the two keystreams would part at the next index.
            const unsigned int v = encrypt ? c : m_mod.Difference(c, k);
            m_idx[s] = static_cast<unsigned char>(encrypt ? m_mod.Sum(c, k) : v);
            // Drops the oldest byte to make room at the end; the ranges overlap, which memcpy
            // would not allow.
            memmove(reg, reg + 1, m_w - 1);
            reg[m_w - 1] = static_cast<unsigned char>(v);
        }
        return RC_SUCCESS;
    }

    Primitive& m_p;
    const unsigned int m_w;
    unsigned char* const m_idx;
    const unsigned int m_n;
    const unsigned int m_r;
    const CModulus m_mod;
};

// Strip, index, run the phases, map back and put the removed characters
// back. prepare() sets up the primitive just before the first block step.
template <typename Primitive, typename Prepare>
int dtp2Run(const stArgs& a, bool encrypt, unsigned int w, Primitive& p, Prepare prepare)
{
    // All work happens in a private buffer and out is written at the very end, so out may be the
    // same buffer as in, and a failed call leaves it untouched.
    const unsigned int length = a.length;
    // Computed as size_t so that the extra byte does not wrap a 32-bit length.
    const size_t part = size_t(length) + 1;
    unsigned char local[kLocalWork];
    std::vector<unsigned char> heap;
    unsigned char* work = local;
    if (4 * part > kLocalWork)
    {
        heap.resize(4 * part);
        work = heap.data();
    }
    unsigned char* kept = work;
    char* marker = reinterpret_cast<char*>(work + part);
    unsigned char* removed = work + 2 * part;
    unsigned char* restored = work + 3 * part;

    // Goes in as the room in kept and comes back as the number of characters left to encrypt.
    unsigned int n = static_cast<unsigned int>(part);
    if (P_stripCharacters(a.in, length, a.inputMap, static_cast<unsigned int>(a.mapSize), kept, &n, marker,
                          removed) != RC_SUCCESS)
    {
        return RC_INVALID_PARAMETER;
    }
    if (n == 0)
    {
        // With nothing but stripped characters there is no index to work on, and CDtp2Run needs at
        // least one.
        return RC_INVALID_FORMAT;
    }
    // Index 255 cannot be told from a byte outside the alphabet: its symbol
    // would be left alone by decryption. 256 symbols therefore run as 255.
    const unsigned int r = a.symbolCount < 256 ? static_cast<unsigned int>(a.symbolCount) : 255;
    uint16_t index[256];
    for (uint16_t& i : index)
    {
        // Marks bytes outside the alphabet. Real indices end at 254, so 0xFFFF cannot be one.
        i = 0xFFFF;
    }
    for (unsigned int k = r; k > 0; --k)
    {
        index[a.symbolList[k - 1]] = static_cast<uint16_t>(k - 1); // the first occurrence wins
    }
    int rc = RC_SUCCESS;
    for (unsigned int k = 0; k < n && rc == RC_SUCCESS; ++k)
    {
        // A kept character that is not among the first r symbols stops the call. This comes before
        // prepare, so bad input is reported ahead of a bad key.
        if (index[kept[k]] == 0xFFFF)
        {
            rc = RC_PARSE_ERROR;
        }
        kept[k] = static_cast<unsigned char>(index[kept[k]]);
    }
    if (rc == RC_PARSE_ERROR)
    {
        *a.outLength = length;
    }
    if (rc == RC_SUCCESS)
    {
        // A key the block steps refuse fails like the first block step.
        rc = prepare();
        if (rc == RC_SUCCESS)
        {
            // r must be the same in both directions, as it sets the modulus of every phase.
            CDtp2Run<Primitive> run(p, w, kept, n, r);
            rc = encrypt ? run.Encrypt(a.chaining == 1, a.shuffle == 1)
                         : run.Decrypt(a.chaining == 1, a.shuffle == 1);
        }
        if (rc != RC_SUCCESS)
        {
            *a.outLength = n;
        }
    }
    if (rc == RC_SUCCESS)
    {
        // The phases keep the indices below r, so the lookup stays inside symbolList.
        for (unsigned int k = 0; k < n; ++k)
        {
            kept[k] = a.symbolList[kept[k]];
        }
        unsigned int total = static_cast<unsigned int>(part);
        // The rebuilt text must have the length of the input; any other total is refused before
        // out is touched.
        if (P_unStripCharacters(kept, n, restored, &total, marker, removed) != RC_SUCCESS || total != length)
        {
            rc = RC_INVALID_PARAMETER;
        }
        else
        {
            memcpy(a.out, restored, length);
            *a.outLength = length;
        }
    }
    // The buffer holds plaintext in one direction or the other. OPENSSL_cleanse is used because a
    // compiler may drop a memset on memory that is about to go away.
    OPENSSL_cleanse(work, 4 * part);
    return rc;
}

// AES and triple DES block steps on one ECB context: the caller's prepared
// one, or one made for the call.
struct stCipherPrimitive
{
    // The pointer starts at the object's own context, so the object is passed by reference; a copy
    // would keep pointing into the original.
    CFpeBlockCipher own;
    const CFpeBlockCipher* cipher = &own;
    int operator()(const unsigned char* x, unsigned char* y)
    {
        return cipher->Encrypt(x, y, cipher->BlockLength()) ? RC_SUCCESS : RC_FAILED;
    }
};

// Uses HMAC-SHA1 under prepared inner and outer states as the block step: 20 bytes in, 20 out. The
// states stay the caller's.
struct stHmacPrimitive
{
    const SHA_CTX* inner;
    const SHA_CTX* outer;
    int operator()(const unsigned char* x, unsigned char* y)
    {
        // A separate digest lets x and y be the same buffer, as Shuffle and Keystream need.
        unsigned char digest[SHA_DIGEST_LENGTH];
        unsigned int len = sizeof(digest);
        const int rc = HMAC_SHA1_get_value(inner, outer, x, SHA_DIGEST_LENGTH, digest, &len);
        memcpy(y, digest, SHA_DIGEST_LENGTH);
        return rc;
    }
};

// Runs the phases with AES or triple DES. des must agree with the key's algorithm, so an AES entry
// point refuses a triple DES key and the reverse. With prepared set, the blocks run on that
// context, which must have been keyed with the same key.
int cipherVariant(const stP_KEY* key, bool encrypt, const stArgs& a, bool des, stP_RETURNINFO* msg,
                  const CFpeBlockCipher* prepared = nullptr)
{
    if (key == nullptr || !argsValid(a))
    {
        return RC_INVALID_PARAMETER;
    }
    if (*a.outLength < a.length)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    // The key check gets the matching CBC algorithm in place of the DTP2 one; the change is made
    // on a copy so that the caller's key keeps its own.
    stP_KEY copy = *key;
    CFpeBlockCipher::eCipher cipher;
    if (des && key->m_eAlgorithm == QID_3DES_DTP2)
    {
        copy.m_eAlgorithm = QID_3DES_CBC;
        cipher = CFpeBlockCipher::DES3;
    }
    else if (!des && key->m_eAlgorithm == QID_AES128_DTP2)
    {
        copy.m_eAlgorithm = QID_AES128_CBC;
        cipher = CFpeBlockCipher::AES128;
    }
    else if (!des && key->m_eAlgorithm == QID_AES256_DTP2)
    {
        copy.m_eAlgorithm = QID_AES256_CBC;
        cipher = CFpeBlockCipher::AES256;
    }
    else
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm for this crypto operation");
        return RC_NOT_SUPPORTED;
    }
    stCipherPrimitive p;
    const int rc = dtp2Run(a, encrypt, des ? 8 : 16, p,
                           [&]() -> int
                           {
                               // The key is checked even when a prepared context does the work.
                               // Without one, the call keys its own context.
                               const int check = CFpeBlockCipher::CheckBlockKey(&copy, cipher, msg);
                               if (check != RC_SUCCESS || prepared == nullptr)
                               {
                                   return check != RC_SUCCESS ? check
                                                              : p.own.Init(cipher, copy.m_key.m_abData, msg);
                               }
                               // A context of another cipher could have a different block width
                               // than the one dtp2Run was given.
                               if (prepared->BlockLength() == 0 || prepared->Cipher() != cipher)
                               {
                                   P_cryptoSetMsg(msg, "Invalid parameter!");
                                   return RC_INVALID_PARAMETER;
                               }
                               p.cipher = prepared;
                               return RC_SUCCESS;
                           });
    // The copy holds the key bytes and is wiped on success and failure alike.
    OPENSSL_cleanse(&copy, sizeof(copy));
    return rc;
}

// Has no message parameter, so a caller that wants a text must set it from the returned code.
int hmacVariant(const SHA_CTX* inner, const SHA_CTX* outer, bool encrypt, const stArgs& a)
{
    if (inner == nullptr || outer == nullptr || !argsValid(a))
    {
        return RC_INVALID_PARAMETER;
    }
    if (*a.outLength < a.length)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    stHmacPrimitive p{inner, outer};
    // The states arrive already keyed, so there is nothing left to prepare.
    return dtp2Run(a, encrypt, SHA_DIGEST_LENGTH, p, [] { return RC_SUCCESS; });
}

} // namespace

// Builds a stArgs from parameters of exactly these names, so the functions that use it must keep
// the names.
#define ZAV_DTP2_ARGS                                                                                        \
    stArgs                                                                                                   \
    {                                                                                                        \
        in, length, out, outLength, segment, shuffle, chaining, mapSize, symbolCount, inputMap, symbolList   \
    }

// Picks the block step from the key's algorithm; direction 1 encrypts, 0 decrypts, and other
// values are refused. The arguments are checked here first, so that bad ones are reported ahead of
// an unsupported algorithm.
int P_DTP2CallCrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, int direction, const unsigned char* in,
                    unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                    int shuffle, int chaining, int mapSize, int symbolCount, const unsigned char* inputMap,
                    const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    (void)ctx;
    const stArgs a = ZAV_DTP2_ARGS;
    if (key == nullptr || (direction != 0 && direction != 1) || !argsValid(a))
    {
        return RC_INVALID_PARAMETER;
    }
    const bool encrypt = direction == 1;
    switch (key->m_eAlgorithm)
    {
    case QID_AES128_DTP2:
    case QID_AES256_DTP2:
        return cipherVariant(key, encrypt, a, false, msg);
    case QID_3DES_DTP2:
        return cipherVariant(key, encrypt, a, true, msg);
    case QID_SHA1_DTP2:
    {
        SHA_CTX inner;
        SHA_CTX outer;
        memset(&inner, 0, sizeof(inner));
        memset(&outer, 0, sizeof(outer));
        int rc;
        // Takes 32 bytes of the key field whatever length the key itself states. A failure gives
        // RC_DECRYPT_FAILED in both directions.
        if (HMAC_SHA1_set_key(key->m_key.m_abData, 32, &inner, &outer) != RC_SUCCESS)
        {
            P_cryptoSetMsg(msg, "Failed to set key");
            rc = RC_DECRYPT_FAILED;
        }
        else
        {
            // The result is kept in rc rather than returned at once, so that both keyed states are
            // wiped below.
            rc = hmacVariant(&inner, &outer, encrypt, a);
            if (rc == RC_BUFFER_TOO_SMALL)
            {
                P_cryptoSetMsg(msg, "Buffer too small!");
            }
        }
        OPENSSL_cleanse(&inner, sizeof(inner));
        OPENSSL_cleanse(&outer, sizeof(outer));
        return rc;
    }
    default:
        P_cryptoSetMsg(msg, "Unsupported algorithm for this crypto operation");
        return RC_NOT_SUPPORTED;
    }
}

int P_DTP2Encrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                  int mapSize, int symbolCount, const unsigned char* inputMap,
                  const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    return P_DTP2CallCrypt(ctx, key, 1, in, length, out, outLength, segment, shuffle, chaining, mapSize,
                           symbolCount, inputMap, symbolList, msg);
}

int P_DTP2Decrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                  int mapSize, int symbolCount, const unsigned char* inputMap,
                  const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    return P_DTP2CallCrypt(ctx, key, 0, in, length, out, outLength, segment, shuffle, chaining, mapSize,
                           symbolCount, inputMap, symbolList, msg);
}

int P_DTP2EnCryptAES(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                     unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                     int mapSize, int symbolCount, const unsigned char* inputMap,
                     const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    (void)ctx;
    return cipherVariant(key, true, ZAV_DTP2_ARGS, false, msg);
}

int P_DTP2DeCryptAES(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                     unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                     int mapSize, int symbolCount, const unsigned char* inputMap,
                     const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    (void)ctx;
    return cipherVariant(key, false, ZAV_DTP2_ARGS, false, msg);
}

int P_DTP2EnCryptDES3(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                      unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                      int mapSize, int symbolCount, const unsigned char* inputMap,
                      const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    (void)ctx;
    return cipherVariant(key, true, ZAV_DTP2_ARGS, true, msg);
}

int P_DTP2DeCryptDES3(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                      unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                      int mapSize, int symbolCount, const unsigned char* inputMap,
                      const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    (void)ctx;
    return cipherVariant(key, false, ZAV_DTP2_ARGS, true, msg);
}

int P_DTP2EnCryptHMAC_SHA1(const SHA_CTX* inner, const SHA_CTX* outer, const unsigned char* in,
                           unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                           int shuffle, int chaining, int mapSize, int symbolCount,
                           const unsigned char* inputMap, const unsigned char* symbolList)
{
    return hmacVariant(inner, outer, true, ZAV_DTP2_ARGS);
}

int P_DTP2DeCryptHMAC_SHA1(const SHA_CTX* inner, const SHA_CTX* outer, const unsigned char* in,
                           unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                           int shuffle, int chaining, int mapSize, int symbolCount,
                           const unsigned char* inputMap, const unsigned char* symbolList)
{
    return hmacVariant(inner, outer, false, ZAV_DTP2_ARGS);
}

// The same dispatch on a context the caller has already keyed, which saves the key setup per call.
// HMAC-SHA1 keys are refused here, since that block step does not use a CFpeBlockCipher.
int P_DTP2CallCrypt(const CFpeBlockCipher& cipher, const stP_KEY* key, int direction, const unsigned char* in,
                    unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                    int shuffle, int chaining, int mapSize, int symbolCount, const unsigned char* inputMap,
                    const unsigned char* symbolList, stP_RETURNINFO* msg)
{
    const stArgs a = ZAV_DTP2_ARGS;
    if (key == nullptr || (direction != 0 && direction != 1) || !argsValid(a))
    {
        return RC_INVALID_PARAMETER;
    }
    switch (key->m_eAlgorithm)
    {
    case QID_AES128_DTP2:
    case QID_AES256_DTP2:
        return cipherVariant(key, direction == 1, a, false, msg, &cipher);
    case QID_3DES_DTP2:
        return cipherVariant(key, direction == 1, a, true, msg, &cipher);
    default:
        P_cryptoSetMsg(msg, "Unsupported algorithm for this crypto operation");
        return RC_NOT_SUPPORTED;
    }
}

#undef ZAV_DTP2_ARGS
