/*
 * Turns the values of one protect or unprotect call into output items. ProtectData checks a
 * session's first call, then branches on the algorithm in the temp cache: plain copy, token link,
 * FPE, or CipherData for block ciphers, DTP2 and HMAC. CipherData gathers the call's state in one
 * record and CipherValues passes the values on to TransformValue, which picks the key, runs the
 * cipher and handles the two-byte key-id header. A ciphertext under another key id gets its
 * context from ZavResolveKeyIdContext, through a cache guarded by the policy lock.
 * ZavCipherPlainValue is the short path for a value ZavPlainCipherValue accepts.
 */
#include "zavprotect.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pcryptoctx.h"
#include "ppolicybuilder.h"
#include "preturninfo.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaccess.h"
#include "zavaudit.h"
#include "zavcache.h"
#include "zavcontextpool.h"
#include "zavfpe.h"
#include "zavkeycontext.h"
#include "zavtempcache.h"
#include "zavtokenprovider.h"

namespace
{

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 2;
// An HMAC-SHA1 digest is 20 bytes. zavSignData is given no capacity, so TransformValue compares
// the output buffer with this length before calling it.
constexpr unsigned int kHmacLength = 20;

// The answer decides whether a character map is fetched, whether TransformValue works on a copy of
// the key context, and whether the short path is refused.
bool IsDtp2(int algorithm)
{
    return algorithm == QID_AES128_DTP2 || algorithm == QID_AES256_DTP2 || algorithm == QID_3DES_DTP2 ||
           algorithm == QID_SHA1_DTP2;
}

unsigned int SuccessCode(bool encrypt)
{
    return encrypt ? ZAV_LRC_PROTECT_OK : ZAV_LRC_UNPROTECT_OK;
}

// The caller must hold a policy unit while it uses the returned pointer, because it points into
// the share itself. An image too small for a header gives null.
const stP_POLICY_HEADER* Header(const stZAV_PROVIDER* provider)
{
    if (ZavPolicyImageSize(provider) < sizeof(stP_POLICY_HEADER))
        return nullptr;
    return static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare);
}

// Copies the character map with the 1-based number of the data element out
// of the policy share, under one unit of the policy semaphore.
bool CopyCharacterMap(stZAV_HELD_LOCKS* held, unsigned int number, stP_CHARACTERMAP_RECORD* map)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    char msg[P_RETURNINFO_SIZE] = {};
    if (ZavTakePolicyUnit(held, msg) != 1)
        return false;
    bool ok = false;
    const stP_POLICY_HEADER* header = Header(provider);
    // Numbers start at 1, so 0 is refused before number - 1 could wrap. Number 3 reads at the
    // header size plus two records; the 64-bit arithmetic keeps a large number from overflowing
    // the offset.
    if (header != nullptr && number >= 1 && number <= header->m_ui4CharMapCount)
        ok = P_PolicyShmCopy(provider->m_pPolicyShare, ZavPolicyImageSize(provider),
                             uint64_t(header->m_ui4HeaderSize) +
                                 uint64_t(number - 1) * P_CHARACTERMAP_RECORD_SIZE,
                             map, sizeof(*map));
    // The unit goes back whether or not the copy worked. The check below needs no lock, since it
    // reads the caller's own copy.
    ZavGivePolicyUnit(held, msg);
    // The base is looked at only after a successful copy, as map is otherwise unwritten. A base
    // outside 1 to 256 counts as no map at all.
    return ok && map->m_ui4Base >= 1 && map->m_ui4Base <= 256;
}

// Stores pointers into map, not copies of its sets, so map must stay alive and unchanged for as
// long as ctx is used. The map in the call record outlives the per-value contexts that point to
// it.
void SetAlphabet(stP_CRYPTO_CTX* ctx, stP_CHARACTERMAP_RECORD* map)
{
    ctx->m_i4Dtp2A = 256;
    ctx->m_i4Dtp2B = static_cast<int32_t>(map->m_ui4Base);
    ctx->m_pDtp2P = map->m_abOutputSet;
    ctx->m_pDtp2Q = map->m_abInputSet;
}

// Takes the item's log return code from result, so the failure must be recorded there, usually by
// Fail, before this runs.
void FailItem(stP_DATA_ITEM* out, const stZAV_ACTION_RESULT* result)
{
    // A decryption that failed its padding or checksum may have written
    // clear bytes already.
    if (out->m_pData != nullptr)
        ZavWipe(out->m_pData, out->m_ui4Capacity);
    out->m_ui4Length = 0;
    out->m_ui1IsNull = 1;
    out->m_i4LogReturnCode = static_cast<int32_t>(result->m_ui4LogReturnCode);
}

// Hands rc back unchanged, so a caller can record the failure and return in one statement.
int Fail(stZAV_ACTION_RESULT* result, unsigned int code, const char* text, char* message, int rc)
{
    result->m_ui4LogReturnCode = code;
    P_setInfoMessage(text, message);
    return rc;
}

// Empty-string mode, read once per call and only when a value needs it.
class CEmptyMode
{
public:
    explicit CEmptyMode(stZAV_HELD_LOCKS* held) : m_pHeld(held) {}
    unsigned int Get()
    {
        // A separate flag is needed because 0 is itself a mode. A mode that could not be read also
        // comes back as 0 and is kept for the rest of the call.
        if (!m_bRead)
        {
            m_ui4Mode = ZavEmptyStringMode(m_pHeld);
            m_bRead = true;
        }
        return m_ui4Mode;
    }

private:
    stZAV_HELD_LOCKS* m_pHeld;
    bool m_bRead = false;
    unsigned int m_ui4Mode = 0;
};

// One bad item does not stop the others: it is marked null with its own code and the loop goes on.
// The return code then stays -16 even if later items succeed, unlike CipherValues, which returns
// the code of the last transformed item.
int CopyValues(stZAV_REQUEST* request, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
               unsigned int* processed, stZAV_ACTION_RESULT* result, CEmptyMode& mode, char* message)
{
    const bool encrypt = request->m_ui4Action == ZAV_ACTION_PROTECT;
    int rc = 1;
    bool failed = false;
    for (int j = 0; j < count; ++j)
    {
        const stP_DATA_ITEM& in = input[j];
        stP_DATA_ITEM& out = output[j];
        // Null pointers are accepted only with length 0, which keeps memmove from ever seeing one.
        // A value of 10 bytes with an output capacity of 8 is refused here, not cut short.
        if (in.m_ui4Length > out.m_ui4Capacity || (in.m_ui4Length != 0 && in.m_pData == nullptr) ||
            (in.m_ui4Length != 0 && out.m_pData == nullptr))
        {
            P_setInfoMessage("Out buffer size is too small", message);
            result->m_ui4LogReturnCode = ZAV_LRC_INPUT_LIMITS;
            out.m_i4LogReturnCode = ZAV_LRC_INPUT_LIMITS;
            out.m_ui1IsNull = 1;
            out.m_ui4Length = 0;
            rc = -16;
            failed = true;
            continue;
        }
        // memmove allows input and output to overlap, as when a value is handled in place.
        if (in.m_ui4Length != 0)
            std::memmove(out.m_pData, in.m_pData, in.m_ui4Length);
        out.m_ui4Length = in.m_ui4Length;
        out.m_ui1IsNull = in.m_ui1IsNull;
        out.m_i4LogReturnCode = static_cast<int32_t>(SuccessCode(encrypt));
        // A non-null empty value turns null in mode 0 and stays an empty string in the other
        // modes. The mode is asked for last, so a call without empty values never takes a policy
        // unit for it.
        if (in.m_ui4Length == 0 && in.m_ui1IsNull == 0 && mode.Get() == 0)
            out.m_ui1IsNull = 1;
    }
    *processed = static_cast<unsigned int>(count);
    // Success is recorded only if no item failed, otherwise it would overwrite the failure code
    // set in the loop.
    if (!failed)
        result->m_ui4LogReturnCode = SuccessCode(encrypt);
    return rc;
}

// The log return code and text of a failed encryption or decryption.
__attribute__((noinline)) int CryptFailed(stZAV_ACTION_RESULT* result, bool encrypt, char* message, int rc)
{
    // The return code passes through unchanged; only the log return code and the text are chosen
    // here. -202 maps to the integrity code in both directions, while an unlisted code maps to the
    // protect or unprotect failure by direction.
    switch (rc)
    {
    case -43:
        return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input data", message, rc);
    case -202:
        return Fail(result, ZAV_LRC_INTEGRITY_FAILED, "Integrity check failed", message, rc);
    case -16:
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Output buffer is to small ", message, rc);
    case -203:
        return Fail(result, ZAV_LRC_TOO_LONG, "Data is too long to be protected/unprotected", message, rc);
    default:
        return Fail(result, encrypt ? ZAV_LRC_PROTECT_FAILED : ZAV_LRC_UNPROTECT_FAILED, "Crypto operation failed",
                    message, rc);
    }
}

// State shared by the values of one call. m_map may be read only when m_bHaveMap is set and
// m_local only when m_bLocalUsed is set, since both are left uninitialized until then.
struct stCipherCall
{
    stZAV_HELD_LOCKS* m_pHeld;
    stZAV_REQUEST* m_pRequest;
    stZAV_TEMP_CACHE* m_pTemp;
    stZAV_ACTION_RESULT* m_pResult;
    char* m_pMessage;
    bool m_bEncrypt;
    int m_i4Algorithm;
    unsigned int m_ui4KeyIdFormat;
    // Written into the header of new ciphertext, and compared with the header of old ciphertext to
    // see whether another key is needed.
    unsigned int m_ui4CurrentKeyId;
    bool m_bHaveMap;
    stP_CHARACTERMAP_RECORD m_map;
    stZAV_KEY_CONTEXT m_local; // cipher contexts built in this call for another key id
    bool m_bLocalUsed;
};

// One value through the block-cipher, CUSP, DTP2 or HMAC branch. 1, or the
// item's failure code (the log return code is in the result).
int TransformValue(stCipherCall& call, const unsigned char* data, unsigned int length, stP_DATA_ITEM& out,
                   bool* inactiveKey)
{
    stZAV_ACTION_RESULT* result = call.m_pResult;
    char* message = call.m_pMessage;
    *inactiveKey = false;
    // Left uninitialized on purpose of cost: it is filled only when the value needs a context of
    // its own, and the wipe guard below skips it otherwise.
    stZAV_KEY_CONTEXT work;
    bool useTemp = true;

    // With a key-id format set, ciphertext starts with a two-byte header naming its key. The
    // header is read and stepped over here, so an 18-byte value leaves 16 bytes for the cipher.
    if (!call.m_bEncrypt && call.m_ui4KeyIdFormat != 0)
    {
        stP_RETURNINFO info{};
        unsigned int keyId = 0;
        if (P_CiphertextGetKeyId(data, length, &keyId, &info) != 1)
            return Fail(result, ZAV_LRC_UNPROTECT_FAILED,
                        info.m_szMessage[0] != '\0' ? info.m_szMessage : "Invalid CT header format", message,
                        -43);
        data += 2;
        length -= 2;
        if (keyId != call.m_ui4CurrentKeyId)
        {
            // The resolver reads m_local to see whether it already holds this key id, so it must
            // be zeroed before its first use. Later values of the call keep it, and with it the
            // cipher contexts made earlier.
            if (!call.m_bLocalUsed)
                std::memset(&call.m_local, 0, sizeof(call.m_local));
            call.m_bLocalUsed = true;
            std::memset(&work, 0, sizeof(work));
            const int rc = ZavResolveKeyIdContext(call.m_pHeld, keyId, call.m_pRequest->m_ui4Action,
                                                  call.m_pTemp, &call.m_local, &work, result, message);
            // The resolver writes work only when it succeeds, so this return, which comes before
            // the wipe guard exists, leaves no key bytes behind.
            if (rc != 1)
                return rc;
            useTemp = false;
            *inactiveKey = true;
        }
    }
    // DTP2 sets the alphabet on its contexts: it works on a copy. Everything
    // else uses the call's context in place.
    const bool copy = !useTemp || IsDtp2(call.m_i4Algorithm);
    if (useTemp && copy)
        std::memcpy(&work, &call.m_pTemp->m_keyCtx, sizeof(work));
    stZAV_KEY_CONTEXT* context = copy ? &work : &call.m_pTemp->m_keyCtx;
    // Clears the copied key on every return below. It frees nothing: the cipher contexts in work
    // are shallow copies that still belong to the temp cache or to m_local.
    struct Wipe
    {
        stZAV_KEY_CONTEXT* m_p;
        ~Wipe()
        {
            if (m_p != nullptr)
                ZavWipe(m_p, sizeof(*m_p));
        }
    } wipe{copy ? &work : nullptr};

    int rc = 1;
    if (call.m_i4Algorithm == QID_SHA1_HMAC)
    {
        // An HMAC cannot be reversed, so any unprotect is refused before the key is used. The
        // branch returns before the header code, so a digest never carries a key id.
        if (!call.m_bEncrypt)
            rc = Fail(result, ZAV_LRC_UNSUPPORTED, "Invalid use of Hmac Data Element", message, -9);
        else if (out.m_ui4Capacity < kHmacLength || out.m_pData == nullptr)
            rc = Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Output buffer is to small ", message, -16);
        else
        {
            unsigned int produced = 0;
            rc = zavSignData(&context->m_key, data, length, out.m_pData, &produced);
            if (rc == 1)
            {
                out.m_ui4Length = produced;
                result->m_ui4LogReturnCode = ZAV_LRC_PROTECT_OK;
            }
            else if (rc == -43)
                Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input data", message, rc);
            else
                Fail(result, ZAV_LRC_PROTECT_FAILED, "Hash operation failed", message, rc);
        }
        return rc;
    }

    if (IsDtp2(call.m_i4Algorithm))
    {
        // CipherData could not copy a valid map. The failure is reported for each value that
        // reaches the cipher, while null values in the same call still pass.
        if (!call.m_bHaveMap)
            return Fail(result, call.m_bEncrypt ? ZAV_LRC_PROTECT_FAILED : ZAV_LRC_UNPROTECT_FAILED,
                        "Crypto operation failed", message, -1);
        // Both directions are set, whichever one the call uses. work is the active context here,
        // because a DTP2 algorithm always makes copy true.
        SetAlphabet(&work.m_encrypt, &call.m_map);
        SetAlphabet(&work.m_decrypt, &call.m_map);
    }

    unsigned int header = 0;
    if (call.m_bEncrypt && call.m_ui4KeyIdFormat != 0)
        header = 2;
    if (out.m_pData == nullptr || out.m_ui4Capacity < header)
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Output buffer is to small ", message, -16);
    // The cipher may use only what remains behind the header: with capacity 34 and a 2-byte header
    // it is offered 32 bytes. On return the variable holds the bytes actually written.
    unsigned int produced = out.m_ui4Capacity - header;
    char cryptMessage[P_RETURNINFO_SIZE];
    cryptMessage[0] = '\0';
    // zavCryptDataWith refuses a null input; an empty value protected in mode 2
    // has no bytes to point at.
    static const unsigned char kNothing[1] = {0};
    rc = zavCryptDataWith(data != nullptr ? data : kNothing, length, out.m_pData + header, &produced,
                          call.m_bEncrypt ? kEncrypt : kDecrypt, cryptMessage, context);
    if (rc != 1)
        return CryptFailed(result, call.m_bEncrypt, message, rc);
    // The ciphertext was placed two bytes in, so the header fills the gap in front without moving
    // data.
    if (header != 0)
    {
        stP_RETURNINFO info{};
        unsigned int written = 0;
        rc = P_CiphertextSetKeyId(CT_HEADER_INSERT_KEYID_V1, call.m_ui4CurrentKeyId, out.m_pData, header,
                                  &written, &info);
        if (rc != 1)
            return Fail(result, ZAV_LRC_PROTECT_FAILED, info.m_szMessage, message, rc);
    }
    out.m_ui4Length = produced + header;
    if (call.m_bEncrypt)
        result->m_ui4LogReturnCode = ZAV_LRC_PROTECT_OK;
    else
        result->m_ui4LogReturnCode = *inactiveKey ? ZAV_LRC_UNPROTECT_INACTIVE_KEY : ZAV_LRC_UNPROTECT_OK;
    return 1;
}

// Returns the code of the last value sent to the transform. Three values ending in 1, -43 and 1
// return 1, and the failure of the middle one shows only in its output item, so callers must look
// at the items.
int CipherValues(stCipherCall& call, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                 unsigned int* processed, int* failedIndex, CEmptyMode& mode)
{
    stZAV_ACTION_RESULT* result = call.m_pResult;
    const unsigned int success = SuccessCode(call.m_bEncrypt);
    int last = 1;
    for (int j = 0; j < count; ++j)
    {
        const stP_DATA_ITEM& in = input[j];
        stP_DATA_ITEM& out = output[j];
        // Null values skip the cipher, and so do empty ones unless the mode is 2. The mode is read
        // only for a value that is not null and has length 0, or has a null flag above 1.
        if (in.m_ui1IsNull == 1 || in.m_ui1IsNull > 1 || (in.m_ui4Length == 0 && mode.Get() != 2))
        {
            if (in.m_ui1IsNull == 1)
                out.m_ui1IsNull = 1;
            else
                out.m_ui1IsNull = mode.Get() == 0 ? 1 : 0;
            out.m_ui4Length = 0;
            out.m_i4LogReturnCode = static_cast<int32_t>(success);
            result->m_ui4LogReturnCode = success;
            continue;
        }
        out.m_ui4Length = 0;
        bool inactive = false;
        // A null pointer is an error only with a nonzero length. An empty value in mode 2 may have
        // no pointer and goes on to TransformValue, which supplies a dummy byte.
        const int rc = in.m_pData == nullptr && in.m_ui4Length != 0
                           ? Fail(result, ZAV_LRC_INPUT_LIMITS, "Input is null or not within allowed limits.",
                                  call.m_pMessage, -1)
                           : TransformValue(call, in.m_pData, in.m_ui4Length, out, &inactive);
        last = rc;
        if (rc == 1)
        {
            out.m_ui1IsNull = 0;
            // The item gets the ordinary success code even when an inactive key was used; that
            // distinction is kept in result only.
            out.m_i4LogReturnCode = static_cast<int32_t>(success);
            continue;
        }
        *failedIndex = j;
        FailItem(&out, result);
        *failedIndex = -1;
    }
    *processed = static_cast<unsigned int>(count);
    return last;
}

} // namespace

// Also accepts a zeroed context, which is what ZavResolveKeyIdContext passes on first use.
void ZavReleaseLocalContext(stZAV_KEY_CONTEXT* context)
{
    if (context == nullptr)
        return;
    // The contexts are freed before the wipe, which would otherwise erase the pointers to them and
    // leak the memory.
    P_CleanupCryptoCtx(&context->m_encrypt);
    P_CleanupCryptoCtx(&context->m_decrypt);
    ZavFreeBlockCipher(context);
    ZavWipe(context, sizeof(*context));
}

unsigned int ZavEmptyStringMode(stZAV_HELD_LOCKS* held)
{
    char msg[P_RETURNINFO_SIZE] = {};
    // The checks run left to right, so a unit is taken only for a usable provider, and every path
    // past this line gives it back.
    if (held == nullptr || held->m_pProvider == nullptr || ZavTakePolicyUnit(held, msg) != 1)
        return 0;
    const stP_POLICY_HEADER* header = Header(held->m_pProvider);
    const unsigned int mode = header != nullptr ? header->m_ui4EmptyStringMode : 0;
    ZavGivePolicyUnit(held, msg);
    return mode;
}

namespace
{

// Loads key id keyId's key from the share into found and the key-id cache;
// runs under the exclusive side of the policy lock.
int LoadKeyIdContext(stZAV_HELD_LOCKS* held, unsigned int keyId, stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* found,
                     stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    // Each key id gets its own key: the record is emptied before the load.
    stP_KEY key;
    std::memset(&key, 0, sizeof(key));
    char unitMsg[P_RETURNINFO_SIZE] = {};
    int rc = ZavTakePolicyUnit(held, unitMsg);
    // A return of 0 from the semaphore call is reported as -12, while its other codes pass through
    // as they are.
    if (rc != 1)
        rc = Fail(result, ZAV_LRC_INTERNAL, "Failed to get policy semaphore", message, rc == 0 ? -12 : rc);
    else
    {
        rc = LoadDataElementKeyFromShmem(provider, keyId, &key, result, message, temp);
        ZavGivePolicyUnit(held, unitMsg);
    }
    if (rc == 1)
    {
        // The remaining fields of the context come from the temp cache. The loaded key and its id
        // are assigned afterwards so that they are the ones that stay.
        GetProviderKey(temp, found);
        found->m_key.m_key = key.m_key;
        found->m_key.m_ui4KeyId = keyId;
        stZAV_KEY_CONTEXT stored;
        std::memcpy(&stored, found, sizeof(stored));
        std::memset(&stored.m_encrypt, 0, sizeof(stored.m_encrypt));
        std::memset(&stored.m_decrypt, 0, sizeof(stored.m_decrypt));
        // The cache keeps identity and key only: a cipher context in the
        // shared cache would be used by several threads at once.
        SetKeyIDContextInCache(&provider->m_cache, temp, stored);
        // The local copy holds the key too, so it is cleared once the cache has been given it.
        OPENSSL_cleanse(&stored, sizeof(stored));
    }
    OPENSSL_cleanse(&key, sizeof(key));
    return rc;
}

// The block-cipher, CUSP, DTP2 and HMAC branch, out of line: its call
// record and contexts are large, and the token path should not set up their
// frame.
__attribute__((noinline))
int CipherData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
               unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp,
               char* message, int algorithm, CEmptyMode& mode)
{
    // The map and the other key id's context are written (and then wiped)
    // only by the calls that need them.
    stCipherCall call;
    call.m_pHeld = held;
    call.m_pRequest = request;
    call.m_pTemp = temp;
    call.m_pResult = result;
    call.m_pMessage = message;
    call.m_bEncrypt = request->m_ui4Action == ZAV_ACTION_PROTECT;
    call.m_i4Algorithm = algorithm;
    // Format and current key id are read once, so that all values of the call are handled under
    // the same settings.
    call.m_ui4KeyIdFormat = GetKeyIDFormatFromTempCache(temp);
    call.m_ui4CurrentKeyId = GetCurrentKeyIDFromTempCache(temp);
    call.m_bHaveMap = false;
    call.m_bLocalUsed = false;
    const bool dtp2 = IsDtp2(algorithm);
    // The map is copied once for the whole call, so no policy unit is held while values are
    // transformed.
    if (dtp2)
        call.m_bHaveMap = CopyCharacterMap(held, temp->m_keyCtx.m_ui4AlphabetFormat, &call.m_map);
    if (call.m_ui4KeyIdFormat != 0)
    {
        unsigned int size = 0;
        // TransformValue steps over and reserves exactly two bytes. Any other header size would
        // misplace the ciphertext, so the call stops before an item is touched.
        if (P_CiphertextGetHeaderSize(CT_HEADER_INSERT_KEYID_V1, &size) != 1 || size != 2)
            return Fail(result, call.m_bEncrypt ? ZAV_LRC_PROTECT_FAILED : ZAV_LRC_UNPROTECT_FAILED,
                        "Invalid CT header format", message, -1);
    }
    const int rc = CipherValues(call, input, count, output, processed, failedIndex, mode);
    // Freed only after the last value, because several values under the same key id share these
    // contexts.
    if (call.m_bLocalUsed)
        ZavReleaseLocalContext(&call.m_local);
    if (dtp2)
        ZavWipe(&call.m_map, sizeof(call.m_map));
    return rc;
}

} // namespace

int ZavResolveKeyIdContext(stZAV_HELD_LOCKS* held, unsigned int keyId, unsigned int action,
                           stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* local, stZAV_KEY_CONTEXT* work,
                           stZAV_ACTION_RESULT* result, char* message)
{
    if (held == nullptr || held->m_pProvider == nullptr || temp == nullptr || local == nullptr ||
        work == nullptr)
        return -1;
    // The cipher contexts made for this key id earlier in the call serve again.
    if (local->m_key.m_key.m_ui4Length != 0 && local->m_key.m_ui4KeyId == keyId)
    {
        std::memcpy(work, local, sizeof(*work));
        return 1;
    }
    stZAV_PROVIDER* provider = held->m_pProvider;
    stZAV_PROVIDER_CACHE* cache = &provider->m_cache;
    stZAV_KEY_CONTEXT found;
    std::memset(&found, 0, sizeof(found));
    // A key id met before is found under the shared side; only a load, which
    // fills the cache, needs the exclusive one (and looks again under it).
    int rc = -8;
    if (ZavLockPolicyShared(held) == 1)
    {
        rc = FindKeyIDContextInCache(cache, keyId, &found);
        ZavUnlockPolicyMutex(held);
    }
    if (rc != 1)
    {
        if (ZavLockPolicyMutex(held) != 1)
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to acquire policy mutex", message, -12);
        // Checked before the second lookup, so that a load that follows has room to record its
        // key. The key-id count must be read under the exclusive lock, as other threads change it.
        if (cache->m_ui4KeyIdContextCount >= ZAV_CACHE_SLOTS)
            FlushKeyIdContextInCache(cache, message);
        // Another thread may have loaded this key between the two locks; looking again avoids a
        // second load.
        rc = FindKeyIDContextInCache(cache, keyId, &found);
        if (rc != 1)
            rc = LoadKeyIdContext(held, keyId, temp, &found, result, message);
        ZavUnlockPolicyMutex(held);
    }
    if (rc != 1)
    {
        OPENSSL_cleanse(&found, sizeof(found));
        return rc;
    }
    // Drops the contexts of the previous key id before they are overwritten. If a call mixes key
    // ids 5, 7 and 5, the contexts for 5 are built twice, as local holds one key id at a time.
    ZavReleaseLocalContext(local);
    // Copies only the leading identity part. The cipher contexts stay cleared from the release
    // above, and CreateCxt then builds new ones that belong to this call alone.
    std::memcpy(local, &found, ZAV_KEY_CONTEXT_IDENTITY_SIZE);
    OPENSSL_cleanse(&found, sizeof(found));
    rc = CreateCxt(action == ZAV_ACTION_PROTECT || action == ZAV_ACTION_UNPROTECT ? action : 0, local,
                   &local->m_key);
    // A half-built context must not stay in local, or the next value with this key id would match
    // it and use it.
    if (rc != 1)
    {
        ZavReleaseLocalContext(local);
        return Fail(result, ZAV_LRC_KEY_NOT_LOADED, "Failed to load data encryption key - Internal error",
                    message, rc);
    }
    // A shallow copy: work is valid only while local keeps this key id, and its cipher contexts
    // must not be freed through it.
    std::memcpy(work, local, sizeof(*work));
    return 1;
}

int ProtectData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                unsigned int externalIvLength, const unsigned char* externalTweak,
                unsigned int externalTweakLength, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result,
                stZAV_TEMP_CACHE* temp, char* message)
{
    // A count of 0 is valid and may come with null arrays; a positive count needs both.
    if (held == nullptr || held->m_pProvider == nullptr || request == nullptr || processed == nullptr ||
        failedIndex == nullptr || result == nullptr || temp == nullptr || count < 0 ||
        (count > 0 && (input == nullptr || output == nullptr)))
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    *failedIndex = -1;
    *processed = 0;
    const int algorithm = GetAlgorithmFromTempCache(temp);
    // State 0 marks the first call. The algorithm is checked first because that needs no policy
    // unit; the data type check reads policy records and runs under one.
    if (request->m_ui4FirstCallState == 0)
    {
        // A session's later calls skip these checks: a session whose first
        // call failed them is not kept.
        int rc = CheckIfSupportedAlgorithm(algorithm, message, result);
        if (rc == 1)
        {
            char unitMsg[P_RETURNINFO_SIZE] = {};
            rc = ZavTakePolicyUnit(held, unitMsg);
            if (rc != 1)
                rc = Fail(result, ZAV_LRC_INTERNAL, "Failed to get policy semaphore", message, rc == 0 ? -12 : rc);
            else
            {
                rc = ValidateFunctionDataElementDataType(provider, request, result, message);
                ZavGivePolicyUnit(held, unitMsg);
            }
        }
        if (rc != 1)
        {
            ZavLockPolicyMutex(held);
            ZavKeepDecision(provider, temp, false);
            ZavUnlockPolicyMutex(held);
            return rc;
        }
    }
    result->m_ui4Algorithm = static_cast<uint32_t>(algorithm);
    // Building this object reads nothing, so branches that never ask for the mode pay nothing for
    // it.
    CEmptyMode mode(held);

    if (algorithm == QID_NONE)
        return CopyValues(request, input, count, output, processed, result, mode, message);
    if (algorithm == QID_TOKEN)
        return ZavTokenData(held, request, externalIv, externalIvLength, input, count, output, processed,
                            failedIndex, result, temp, message);
    if (algorithm == QID_FPE)
        return protectDataFPE(held, request, externalIv, externalIvLength, externalTweak, externalTweakLength,
                              input, count, output, processed, failedIndex, result, temp, message);
    // Whatever is not named above goes to the cipher branch, so a new algorithm with its own
    // handling needs its test before this line.
    return CipherData(held, request, input, count, output, processed, failedIndex, result, temp, message, algorithm,
                      mode);
}

bool ZavPlainCipherValue(const stZAV_TEMP_CACHE* temp, int algorithm, int count, const stP_DATA_ITEM* input,
                         const stP_DATA_ITEM* output)
{
    // count is tested first, so input[0] and output[0] are read only when they exist. temp is used
    // unchecked and must not be null.
    return count == 1 && algorithm != QID_NONE && algorithm != QID_TOKEN && algorithm != QID_FPE &&
           algorithm != QID_SHA1_HMAC && !IsDtp2(algorithm) && temp->m_keyCtx.m_ui4KeyIdFormat == 0 &&
           input[0].m_ui1IsNull == 0 && input[0].m_ui4Length != 0 && input[0].m_pData != nullptr &&
           output[0].m_pData != nullptr;
}

namespace
{

// zavCryptDataWith on a context of the key's other than the key context's
// own (IV type 0 only): its length limits, and its trace of a failure.
int CryptWith(stP_CRYPTO_CTX* ctx, const stZAV_KEY_CONTEXT& context, bool encrypt, const unsigned char* data,
              unsigned int length, unsigned char* out, unsigned int* produced, char* cryptMessage)
{
    auto* info = reinterpret_cast<stP_RETURNINFO*>(cryptMessage);
    int rc = -203;
    // The limits differ by direction: 0x7FFFFFDB bytes are refused for encryption but accepted for
    // decryption. A refused length leaves rc at -203 without touching the context or the output.
    if (encrypt ? length <= 0x7FFFFFDAu : length <= 0x80000000u)
        rc = encrypt ? P_EncryptCtx(ctx, &context.m_key, data, length, out, produced, info)
                     : P_DecryptCtx(ctx, &context.m_key, data, length, out, produced, info);
    if (rc != 1 && g_ui4TraceOn == 1)
        zavTraceRecord(6, rc, context.m_szDataElementName, rc == -203 ? nullptr : cryptMessage);
    return rc;
}

} // namespace

// Requires that ZavPlainCipherValue returned true for the same values, because pointers, null flag
// and key-id format are not checked again.
int ZavCipherPlainValue(stZAV_REQUEST* request, stP_DATA_ITEM* input, stP_DATA_ITEM* output,
                        unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result,
                        stZAV_TEMP_CACHE* temp, stP_CRYPTO_CTX* own, char* message)
{
    const bool encrypt = request->m_ui4Action == ZAV_ACTION_PROTECT;
    *failedIndex = -1;
    *processed = 1;
    result->m_ui4Algorithm = static_cast<uint32_t>(temp->m_keyCtx.m_key.m_eAlgorithm);
    const stP_DATA_ITEM& in = input[0];
    stP_DATA_ITEM& out = output[0];
    unsigned int produced = out.m_ui4Capacity;
    char cryptMessage[P_RETURNINFO_SIZE];
    cryptMessage[0] = '\0';
    // The caller's own context is used only for IV type 0; any other type goes through the key
    // context in temp, even when own is given.
    int rc = own != nullptr && temp->m_keyCtx.m_key.m_eIvType == 0
                 ? CryptWith(own, temp->m_keyCtx, encrypt, in.m_pData, in.m_ui4Length, out.m_pData, &produced,
                             cryptMessage)
                 : zavCryptDataWith(in.m_pData, in.m_ui4Length, out.m_pData, &produced,
                                    encrypt ? kEncrypt : kDecrypt, cryptMessage, &temp->m_keyCtx);
    if (rc == 1)
    {
        const unsigned int success = SuccessCode(encrypt);
        out.m_ui4Length = produced;
        out.m_ui1IsNull = 0;
        out.m_i4LogReturnCode = static_cast<int32_t>(success);
        result->m_ui4LogReturnCode = success;
        return 1;
    }
    out.m_ui4Length = 0;
    // Must come before FailItem, which copies the log return code that this call puts into result.
    rc = CryptFailed(result, encrypt, message, rc);
    FailItem(&out, result);
    return rc;
}

int ZavTokenWideData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                     unsigned int externalIvLength, const stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                     unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp,
                     char* message)
{
    // Counts characters, not bytes, over all values, so one buffer can hold every narrowed value.
    size_t total = 0;
    for (int j = 0; j < count; ++j)
    {
        // All values are checked before anything is allocated or tokenized, so one malformed value
        // rejects the whole call with no output item touched.
        if (input[j].m_ui4Length % 2 != 0)
            return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid UNICODE input length. Length must be multiple of two",
                        message, -43);
        // The odd positions hold the high bytes. Bytes 41 00 42 00 pass and become 41 42, while 41
        // 01 is refused, as its character does not fit in one byte.
        for (unsigned int i = 1; i < input[j].m_ui4Length; i += 2)
            if (input[j].m_pData[i] != 0)
                return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid UNICODE input data", message, -43);
        total += input[j].m_ui4Length / 2;
    }
    // The caller's values may be constant, or read again after the call.
    std::unique_ptr<stP_DATA_ITEM[]> items(new (std::nothrow) stP_DATA_ITEM[count > 0 ? count : 1]);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[total > 0 ? total : 1]);
    if (items == nullptr || bytes == nullptr)
        return Fail(result, ZAV_LRC_INTERNAL, "Failed to allocate memory", message, -1);
    size_t at = 0;
    for (int j = 0; j < count; ++j)
    {
        items[j] = input[j];
        const unsigned int n = input[j].m_ui4Length / 2;
        // An empty value keeps the fields copied from the caller, so ZavTokenItems still sees its
        // length of 0 and can apply the empty-string mode.
        if (n == 0)
            continue;
        for (unsigned int i = 0; i < n; ++i)
            bytes[at + i] = input[j].m_pData[2 * i];
        // Each item points to its own slice of the shared buffer. The slices add up to total, so
        // they cannot run past its end, and both buffers live until the token call below returns.
        items[j].m_pData = bytes.get() + at;
        items[j].m_ui4Length = n;
        items[j].m_ui4Capacity = n;
        at += n;
    }
    return ZavTokenItems(held, request, externalIv, externalIvLength, items.get(), count, output, processed,
                         failedIndex, result, temp, message);
}
