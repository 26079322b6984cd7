/*
 * Resolves users, data elements and trusted applications in an attached policy image, then applies
 * what the lookup found: permission and audit bits, masking, encryption and signing. A caller
 * attaches shares with zavInitShMem, looks up the user and the data element separately, and hands
 * the user's access entries plus the element's index to the check, log and mask functions. Those
 * take the index as given, so both values must come from the same image. Lookups return pointers
 * into the share, not copies. Failures sent through Trace are recorded only while the switch
 * flipped by zavToggleTrace is on.
 */
#include "pzavshmreader.h"

#include <openssl/crypto.h>

#include <cstring>

#include "pcounter.h"
#include "pcrc32.h"
#include "pdigest.h"
#include "ppendingcounter.h"
#include "ppolicybuilder.h"
#include "ppolicyshm.h"
#include "pzavlog.h"
#include "zavkeycontext.h"

namespace
{
// The policy image is read through this view: every access is checked
// against the smaller of the attached size and the size the header states.
class CPolicyView
{
public:
    // The header is copied once, so bounds checks and later reads work from the same offsets and
    // counts even if the share changes meanwhile. A null share leaves the view invalid with size
    // 0.
    explicit CPolicyView(const void* share) : m_pBase(static_cast<const unsigned char*>(share))
    {
        if (m_pBase == nullptr)
        {
            return;
        }
        memcpy(&m_header, m_pBase, sizeof(m_header));
        m_bValid = m_header.m_ui4Magic == P_POLICY_MAGIC;
        m_ui8Size = ZAV_POLICY_SHM_SIZE;
        // The stated size can only narrow the range: 5000000 becomes the limit, while a value
        // smaller than the header itself, or not below 20000000, leaves the full segment size in
        // force.
        if (m_header.m_ui4TotalSize >= sizeof(m_header) && m_header.m_ui4TotalSize < m_ui8Size)
        {
            m_ui8Size = m_header.m_ui4TotalSize;
        }
    }

    bool Valid() const { return m_bValid; }
    const stP_POLICY_HEADER& Header() const { return m_header; }
    bool Holds(uint64_t offset, uint64_t count, uint64_t recordSize) const
    {
        return P_PolicyShmRecordsInBounds(m_ui8Size, offset, count, recordSize);
    }
    // Does no check of its own; Holds must have accepted the range first.
    const unsigned char* At(uint64_t offset) const { return m_pBase + offset; }

private:
    const unsigned char* m_pBase;
    stP_POLICY_HEADER m_header{};
    uint64_t m_ui8Size = 0;
    bool m_bValid = false;
};

uint32_t Read32(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Hands the code back so that a failing caller can record and return in one statement.
int Trace(int traceClass, int code, const char* text1, const char* text2)
{
    if (g_ui4TraceOn == 1)
    {
        zavTraceRecord(traceClass, code, text1, text2);
    }
    return code;
}

// Searches one bucket for the name; nullptr when it is not there (or the
// bucket does not lie inside the image).
const unsigned char* FindInBucket(const CPolicyView& view, const char* name, bool plainBisect)
{
    const size_t length = strnlen(name, 256);
    if (length >= 256)
    {
        return nullptr;
    }
    // Users are grouped by name length in steps of 8, and each bucket has its own record size: 4
    // bytes of hash, 4 of role offset, then the name. A 10-character name goes to bucket 1, whose
    // 24-byte records leave 16 bytes for names of 8 to 15 characters and their terminator.
    const unsigned int bucket = static_cast<unsigned int>(length / 8);
    const stP_POLICY_USER_BUCKET& b = view.Header().m_userBuckets[bucket];
    if (b.m_ui4Count == 0 || b.m_ui4RecordSize != 16 + 8 * bucket ||
        !view.Holds(b.m_ui4Offset, b.m_ui4Count, b.m_ui4RecordSize))
    {
        return nullptr;
    }
    uint32_t hash = 0;
    // The terminating zero is part of the hashed bytes, so whatever fills the buckets must hash
    // length + 1 bytes too.
    calculateCRC32(reinterpret_cast<const unsigned char*>(name), static_cast<unsigned int>(length + 1),
                   &hash);
    // Records must be sorted by the hash as a signed number: 0x80000000 comes before 0. An
    // unsigned comparison would send the bisection the wrong way.
    const int32_t wanted = static_cast<int32_t>(hash);
    auto record = [&](int64_t i) { return view.At(b.m_ui4Offset + uint64_t(i) * b.m_ui4RecordSize); };
    auto hashAt = [&](int64_t i) { return static_cast<int32_t>(Read32(record(i))); };
    // Different names can share a CRC, so a hash hit is confirmed on the name. The length test
    // rejects a stored name that is longer or shorter than the one wanted.
    auto nameMatches = [&](int64_t i)
    {
        return P_PolicyShmNameEquals(reinterpret_cast<const char*>(record(i) + 8), name,
                                     b.m_ui4RecordSize - 8) &&
               strnlen(reinterpret_cast<const char*>(record(i) + 8), b.m_ui4RecordSize - 8) == length;
    };

    int64_t low = 0;
    int64_t high = static_cast<int64_t>(b.m_ui4Count) - 1;
    int64_t found = -1;
    while (low <= high)
    {
        const int64_t mid = low + (high - low) / 2;
        const int32_t h = hashAt(mid);
        if (h == wanted)
        {
            found = mid;
            break;
        }
        if (h < wanted)
        {
            low = mid + 1;
        }
        else
        {
            high = mid - 1;
        }
    }
    if (found < 0)
    {
        return nullptr;
    }
    if (nameMatches(found))
    {
        return record(found);
    }
    // Equal hashes: the neighbours below, then above (inside the interval
    // for the plain bisection, inside the bucket otherwise).
    const int64_t first = plainBisect ? low : 0;
    // The bisection only discards records whose hash differs from the wanted one, so in a sorted
    // bucket all equal hashes still lie between low and high, and both modes search the same
    // candidates.
    const int64_t last = plainBisect ? high : static_cast<int64_t>(b.m_ui4Count) - 1;
    for (int64_t i = found - 1; i >= first && hashAt(i) == wanted; --i)
    {
        if (nameMatches(i))
        {
            return record(i);
        }
    }
    for (int64_t i = found + 1; i <= last && hashAt(i) == wanted; ++i)
    {
        if (nameMatches(i))
        {
            return record(i);
        }
    }
    return nullptr;
}

// Tries the user's own name first and falls back to the "ALLUSERS" record, so -8 means that
// neither exists. The result is written only on success, and its pointers stay usable only while
// the share is attached and its content unchanged.
int GetUser(const void* share, const char* user, const char* dataElement, stZAV_USER_LOOKUP* result,
            bool plainBisect)
{
    if (share == nullptr || user == nullptr || result == nullptr)
    {
        return Trace(1, -1, user, dataElement);
    }
    CPolicyView view(share);
    if (!view.Valid())
    {
        return Trace(1, -43, user, dataElement);
    }
    const unsigned char* record = FindInBucket(view, user, plainBisect);
    if (record == nullptr)
    {
        record = FindInBucket(view, "ALLUSERS", plainBisect);
    }
    if (record == nullptr)
    {
        return Trace(1, -8, user, dataElement);
    }
    // The role's access entries start 4 bytes after the role offset, one per data element in data
    // element order. Checking the full list here is what lets later code index it without a bounds
    // check.
    const uint32_t roleOffset = Read32(record + 4);
    const stP_POLICY_HEADER& h = view.Header();
    // The role's whole entry list must lie inside the image.
    if (!view.Holds(uint64_t(roleOffset) + 4, h.m_ui4DataElementCount, P_ACCESS_ENTRY_SIZE))
    {
        return Trace(1, -43, user, dataElement);
    }
    result->m_pUserRecord = record;
    result->m_pAccessEntries = view.At(uint64_t(roleOffset) + 4);
    return 1;
}
} // namespace

// Log id 5 gives 865606 + 5 = 865611, while id 256 gives 865606. An unknown kind has base 0.
unsigned int zavShmKey(unsigned int communicationId, int kind)
{
    unsigned int base = 0;
    switch (kind)
    {
    case ZAV_SHM_POLICY:
        base = ZAV_POLICY_KEY_BASE;
        break;
    case ZAV_SHM_LOG:
        base = ZAV_LOG_KEY_BASE;
        break;
    case ZAV_SHM_COUNTER:
        base = ZAV_COUNTER_KEY_BASE;
        break;
    default:
        break;
    }
    return communicationId < 256 ? base + communicationId : base;
}

// Opens the semaphore before the share, both under the same key. The counter share has no
// semaphore, so only that kind may pass a null one.
int zavInitShMem(stP_SEMAPHORE* semaphore, stP_SHAREDMEM* shm, unsigned int communicationId, int kind,
                 void** share)
{
    if (shm == nullptr || share == nullptr || (kind != ZAV_SHM_COUNTER && semaphore == nullptr))
    {
        return -1;
    }
    const unsigned int key = zavShmKey(communicationId, kind);
    const unsigned int size = kind == ZAV_SHM_LOG       ? ZAV_LOG_SHM_SIZE
                              : kind == ZAV_SHM_COUNTER ? ZAV_COUNTER_SHM_SIZE
                                                        : ZAV_POLICY_SHM_SIZE;
    char msg[P_RETURNINFO_SIZE] = {};
    if (kind != ZAV_SHM_COUNTER)
    {
        const int rc = P_openSemaphore(semaphore, key, msg);
        if (rc != 1)
        {
            return Trace(9, rc, msg, nullptr);
        }
    }
    unsigned int permission = 0666;
    long long group = -1;
    const int rc = P_openSharedMem(shm, key, size, share, &permission, &group, msg);
    if (rc != 1)
    {
        if (kind != ZAV_SHM_COUNTER)
        {
            // Undoes the first step so a failed attach leaves no open semaphore. No buffer is
            // passed, which keeps the attach error in msg for the trace below.
            P_closeSemaphore(semaphore, nullptr);
        }
        return Trace(7, rc, msg, nullptr);
    }
    return 1;
}

// A failed detach is traced but does not stop the semaphore from being closed. The return value
// then tells only how the semaphore close went, or is 1 when there is none.
int zavEndShMem(stP_SEMAPHORE* semaphore, stP_SHAREDMEM* shm)
{
    if (shm == nullptr)
    {
        return 0;
    }
    char msg[P_RETURNINFO_SIZE] = {};
    const int detached = P_closeSharedMem(shm, msg);
    if (detached != 1)
    {
        Trace(8, detached, msg, nullptr);
    }
    return semaphore != nullptr ? P_closeSemaphore(semaphore, msg) : 1;
}

int zavGetUserV2(const void* share, const char* user, const char* dataElement, stZAV_USER_LOOKUP* result)
{
    return GetUser(share, user, dataElement, result, false);
}

int zavGetUser(const void* share, const char* user, const char* dataElement, stZAV_USER_LOOKUP* result)
{
    return GetUser(share, user, dataElement, result, true);
}

int zavGetTarget(const void* share, const char* user, const char* dataElement, const unsigned char** record,
                 unsigned int* index)
{
    if (share == nullptr || dataElement == nullptr || record == nullptr || index == nullptr)
    {
        return Trace(2, -1, user, dataElement);
    }
    CPolicyView view(share);
    const stP_POLICY_HEADER& h = view.Header();
    if (!view.Valid() ||
        !view.Holds(h.m_ui4DataElementOffset, h.m_ui4DataElementCount, P_DATAELEMENT_RECORD_SIZE))
    {
        return Trace(2, -43, user, dataElement);
    }
    // strnlen stops at the field size, so a length equal to P_DATAELEMENT_NAME_SIZE means the name
    // cannot fit with its terminator. The loop then matches nothing and the call ends in -8.
    const size_t length = strnlen(dataElement, P_DATAELEMENT_NAME_SIZE);
    for (uint32_t d = 0; d < h.m_ui4DataElementCount; ++d)
    {
        const unsigned char* de = view.At(h.m_ui4DataElementOffset + uint64_t(d) * P_DATAELEMENT_RECORD_SIZE);
        const char* name = reinterpret_cast<const char*>(de + 24);
        if (length < P_DATAELEMENT_NAME_SIZE && strnlen(name, P_DATAELEMENT_NAME_SIZE) == length &&
            memcmp(name, dataElement, length) == 0)
        {
            *record = de;
            *index = d;
            return 1;
        }
    }
    return Trace(2, -8, user, dataElement);
}

// One common bit is enough: a request of 10 (protect and unprotect) passes against a permitted
// byte of 2. The index is not checked here; it must be the one zavGetTarget gave for the same
// image.
int zavCheckAccess(unsigned int bits, const stZAV_USER_LOOKUP* user, const char* dataElement,
                   unsigned int index)
{
    if (user == nullptr || user->m_pAccessEntries == nullptr)
    {
        return -1;
    }
    const uint8_t permitted = user->m_pAccessEntries[uint64_t(index) * P_ACCESS_ENTRY_SIZE];
    if ((bits & permitted) != 0)
    {
        return 1;
    }
    const char* name =
        user->m_pUserRecord != nullptr ? reinterpret_cast<const char*>(user->m_pUserRecord + 8) : "";
    return Trace(3, -6, name, dataElement);
}

// Byte 2 of the entry holds the operations to audit on success, byte 3 those on failure. The
// answer is in the flag; the return value only tells whether the pointers were usable.
int zavCheckIfLogSuccess(unsigned int bits, const unsigned char* entries, unsigned int index,
                         unsigned char* flag)
{
    if (entries == nullptr || flag == nullptr)
    {
        return -1;
    }
    *flag = (bits & entries[uint64_t(index) * P_ACCESS_ENTRY_SIZE + 2]) != 0 ? 1 : 0;
    return 1;
}

int zavCheckIfLogUnSuccess(unsigned int bits, const unsigned char* entries, unsigned int index,
                           unsigned char* flag)
{
    if (entries == nullptr || flag == nullptr)
    {
        return -1;
    }
    *flag = (bits & entries[uint64_t(index) * P_ACCESS_ENTRY_SIZE + 3]) != 0 ? 1 : 0;
    return 1;
}

// On a mismatch the last star takes one more character and matching resumes after it. With "abcbd"
// and "a*bd", the star first takes nothing, 'b' matches, 'd' fails on 'c'; the star then grows to
// "bc" and "bd" matches. Earlier stars need no retry, since the last one can absorb whatever they
// would have.
int wildcard(const char* subject, const char* pattern)
{
    if (subject == nullptr || pattern == nullptr)
    {
        return 0;
    }
    // Iterative glob with one backtracking point: the last star.
    const char* s = subject;
    const char* p = pattern;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s != 0)
    {
        if (*p == '*')
        {
            star = p++;
            resume = s;
        }
        else if (*p == '?' || *p == *s)
        {
            ++s;
            ++p;
        }
        else if (star != nullptr)
        {
            p = star + 1;
            s = ++resume;
        }
        else
        {
            return 0;
        }
    }
    // The subject is used up, so remaining stars match the empty run; anything else left in the
    // pattern is a mismatch.
    while (*p == '*')
    {
        ++p;
    }
    return *p == 0 ? 1 : 0;
}

int zavGetTrustedApp(const void* share, const char* application, const char* applicationUser,
                     const unsigned char** record, unsigned int* index)
{
    if (share == nullptr || application == nullptr || applicationUser == nullptr || record == nullptr ||
        index == nullptr)
    {
        return Trace(15, -1, application, applicationUser);
    }
    CPolicyView view(share);
    const stP_POLICY_HEADER& h = view.Header();
    if (!view.Valid() ||
        !view.Holds(h.m_ui4TrustedAppOffset, h.m_ui4TrustedAppCount, P_TRUSTED_APP_RECORD_SIZE))
    {
        return Trace(15, -43, application, applicationUser);
    }
    for (uint32_t i = 0; i < h.m_ui4TrustedAppCount; ++i)
    {
        const unsigned char* app = view.At(h.m_ui4TrustedAppOffset + uint64_t(i) * P_TRUSTED_APP_RECORD_SIZE);
        // The names are patterns that wildcard reads up to a zero, so they are terminated in a
        // private copy, never in the share. The first matching record wins, which makes their
        // order matter, and the caller gets the record in the image.
        stP_TRUSTED_APP copy;
        memcpy(&copy, app, sizeof(copy));
        copy.m_szApplicationName[sizeof(copy.m_szApplicationName) - 1] = 0;
        copy.m_szApplicationUser[sizeof(copy.m_szApplicationUser) - 1] = 0;
        if (wildcard(application, copy.m_szApplicationName) == 1 &&
            wildcard(applicationUser, copy.m_szApplicationUser) == 1)
        {
            *record = app;
            *index = i;
            return 1;
        }
    }
    return Trace(15, -8, application, applicationUser);
}

// Bytes 4 and 5 of the entry hold the left and right counts shifted up by one; the low bit of byte
// 4 selects masking the ends instead of the middle. For 10 bytes with byte 4 = 9 and byte 5 = 4,
// left is 4 and right is 2, so the first 4 and last 2 are masked. With byte 4 = 8, positions 4 to
// 7 are masked instead. Mask character 0 means no masking.
int zavMaskData(unsigned char* output, unsigned int length, const unsigned char* entries, unsigned int index,
                stZAV_ACTION_RESULT* result)
{
    if (output == nullptr || entries == nullptr || result == nullptr)
    {
        return -1;
    }
    const unsigned char* entry = entries + uint64_t(index) * P_ACCESS_ENTRY_SIZE;
    const uint8_t maskCharacter = entry[8];
    if (maskCharacter == 0)
    {
        return 1;
    }
    const unsigned int left = entry[4] >> 1;
    const unsigned int right = entry[5] >> 1;
    const bool outer = (entry[4] & 1) != 0;
    if (left + right < length)
    {
        if (outer)
        {
            memset(output, maskCharacter, left);
            memset(output + length - right, maskCharacter, right);
        }
        else
        {
            memset(output + left, maskCharacter, length - left - right);
        }
    }
    else if (outer)
    {
        memset(output, maskCharacter, length);
    }
    result->m_mask.m_ui1MaskLeft = entry[4];
    result->m_mask.m_ui1MaskRight = entry[5];
    result->m_mask.m_ui1MaskCharacter = maskCharacter;
    return 1;
}

int zavCryptData(const void* input, unsigned int inputLength, void* output, unsigned int* outputLength,
                 int direction, char* msg, stZAV_KEY_CONTEXT context)
{
    // The context came by value: its copy of the key goes with this call.
    const int rc = zavCryptDataWith(input, inputLength, output, outputLength, direction, msg, &context);
    // OPENSSL_cleanse is used because a plain memset of an object about to go out of scope may be
    // optimised away.
    OPENSSL_cleanse(&context, sizeof(context));
    return rc;
}

int zavCryptDataWith(const void* input, unsigned int inputLength, void* output, unsigned int* outputLength,
                     int direction, char* msg, stZAV_KEY_CONTEXT* context)
{
    if (context == nullptr)
    {
        return Trace(6, -1, nullptr, nullptr);
    }
    if (input == nullptr || output == nullptr || outputLength == nullptr)
    {
        return Trace(6, -1, context->m_szDataElementName, nullptr);
    }
    // The message buffer is filled through this type, so a caller's msg must be large enough for a
    // whole stP_RETURNINFO.
    auto* info = reinterpret_cast<stP_RETURNINFO*>(msg);
    // Stays -1 when the direction is neither 1 nor 2, so that case is traced as a failure like the
    // others.
    int rc = -1;
    if (direction == 1)
    {
        if (inputLength > 0x7FFFFFDAu)
        {
            return Trace(6, -203, context->m_szDataElementName, nullptr);
        }
        // A value with an IV of its own restarts the keyed context from that
        // IV; only a call without one builds a context for the value.
        rc = context->m_key.m_eIvType == 0
                 ? P_EncryptCtx(&context->m_encrypt, &context->m_key, input, inputLength, output, outputLength,
                                info)
             : ZavCtxHoldsKey(context->m_encrypt)
                 ? P_EncryptWithFormattingCtx(&context->m_encrypt, &context->m_key, input, inputLength, output,
                                              outputLength, info)
                 : P_EncryptWithFormatting(&context->m_key, input, inputLength, output, outputLength, info);
    }
    else if (direction == 2)
    {
        if (inputLength > 0x80000000u)
        {
            return Trace(6, -203, context->m_szDataElementName, nullptr);
        }
        rc = context->m_key.m_eIvType == 0
                 ? P_DecryptCtx(&context->m_decrypt, &context->m_key, input, inputLength, output, outputLength,
                                info)
             : ZavCtxHoldsKey(context->m_decrypt)
                 ? P_DecryptWithFormattingCtx(&context->m_decrypt, &context->m_key, input, inputLength, output,
                                              outputLength, info)
                 : P_DecryptWithFormatting(&context->m_key, input, inputLength, output, outputLength, info);
    }
    return rc == 1 ? 1 : Trace(6, rc, context->m_szDataElementName, msg);
}

// Uses algorithm 46, which IsHmacSha1 in zavaccess.cpp tests for. The output needs room for 20
// bytes; outputLength is written on success and never read as a capacity.
int zavSignData(const stP_KEY* key, const void* data, unsigned int length, unsigned char* output,
                unsigned int* outputLength)
{
    if (key == nullptr || data == nullptr || output == nullptr || outputLength == nullptr ||
        key->m_key.m_ui4Length == 0)
    {
        return Trace(14, -1, nullptr, nullptr);
    }
    unsigned int digestLength = 20;
    stP_RETURNINFO info{};
    const int rc = P_HMAC(&key->m_key, 46, length, data, &digestLength, output, &info);
    if (rc != 1)
    {
        return Trace(14, rc, info.m_szMessage, nullptr);
    }
    *outputLength = digestLength;
    return 1;
}

int zavUnloadKey(stP_KEY* key)
{
    if (key == nullptr)
    {
        return Trace(5, -1, nullptr, nullptr);
    }
    return P_DestroyKeyBlob(key);
}

int zavValidate(const void* logShare, const void* policyShare, const char* user, const char* dataElement)
{
    const auto first = [](const void* share) { return Read32(static_cast<const unsigned char*>(share)); };
    int rc = -1;
    if (logShare != nullptr && policyShare != nullptr)
    {
        rc = (first(policyShare) == P_POLICY_MAGIC || first(logShare) == g_ui4LogHeaderId) ? 1 : -1;
    }
    else if (logShare != nullptr)
    {
        rc = first(logShare) == g_ui4LogHeaderId ? 1 : -1;
    }
    else if (policyShare != nullptr && first(policyShare) == P_POLICY_MAGIC)
    {
        // With only a policy share given, a set low bit in this word turns a matching image into
        // -47, the code CheckIfPolicyIsLocked also returns.
        const uint32_t locking = Read32(static_cast<const unsigned char*>(policyShare) + 480);
        rc = (locking & 1) != 0 ? -47 : 1;
    }
    if (rc != 1)
    {
        Trace(13, rc, user != nullptr ? user : "Unknown User ID",
              dataElement != nullptr ? dataElement : "Unknown Target ID");
    }
    return rc;
}

// Trace records only at exactly 1, so 0 becomes 1 and every other value goes back to 0.
void zavToggleTrace()
{
    g_ui4TraceOn = g_ui4TraceOn == 0 ? 1 : 0;
}
