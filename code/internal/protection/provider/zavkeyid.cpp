/*
 * Answers key-id and header questions from the policy in shared memory. The element lookup runs in
 * layers: the inner function searches the share and relies on a semaphore unit its caller holds,
 * the middle one takes that unit and validates the policy first, and the extraction runs the
 * middle one as a gate before it parses a protected value's header. The header query goes another
 * way, through a held-locks record and a thread cleanup handler. Results travel twice, as the
 * return code and as the log code and severity in the result record.
 */
#include "zavkeyid.h"

#include <openssl/hmac.h>
#include <pthread.h>

#include <cstring>

#include "pcryptoctx.h"
#include "pcryptoutil.h"
#include "ppolicyshm.h"
#include "preturninfo.h"
#include "pzavshmreader.h"
#include "zavaccess.h"
#include "zavaudit.h"
#include "zavtempcache.h"

namespace
{

constexpr unsigned int kHashedHeaderOffset = 32;
constexpr unsigned int kHashedHeaderLength = 1548;
constexpr unsigned int kHashLength = 16;
// The hash covers header bytes 32 up to, not including, 1580 (32 + 1548); a smaller struct would
// let HMAC() read past its end.
static_assert(kHashedHeaderOffset + kHashedHeaderLength <= sizeof(stP_POLICY_HEADER), "hashed header part");

// Gives nothing back itself: what it takes is noted in held, and the caller's cleanup handler
// releases it, so the early returns here need no unlocking.
int HeaderInfo(stZAV_PROVIDER* provider, stZAV_HELD_LOCKS* held, unsigned char* hash,
               unsigned int* hashLength, unsigned int* dataElementCount, unsigned int* roleCount,
               unsigned int* lockingMode, char* message)
{
    if (ZavLockPolicyMutex(held) != 1)
    {
        P_setInfoMessage("Failed to acquire policy mutex", message);
        return -12;
    }
    int rc = ZavTakePolicyUnit(held, message);
    if (rc != 1)
        return rc;
    const auto* header = static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare);
    *dataElementCount = header->m_ui4DataElementCount;
    *roleCount = header->m_ui4RoleCount;
    *lockingMode = header->m_ui4LockingMode;
    // The header's hash is an MD5 HMAC under an empty key by its format: a
    // fingerprint, not a protection, so not through P_HMAC (which refuses
    // an empty key). HMAC() wants a key pointer even for no key.
    static const unsigned char kNoKey[1] = {0};
    unsigned int length = 0;
    // hashLength is written only after HMAC() succeeds, while the counts and locking mode are
    // already set when it fails with -1.
    rc = HMAC(P_cryptoMd5(), kNoKey, 0, reinterpret_cast<const unsigned char*>(header) + kHashedHeaderOffset,
              kHashedHeaderLength, hash, &length) != nullptr
             ? 1
             : -1;
    if (rc != 1)
    {
        P_setInfoMessage("Failed to calculate policy hash", message);
        return rc;
    }
    *hashLength = length;
    return 1;
}

} // namespace

int ZavProviderGetCurrentKeyId(stZAV_PROVIDER* provider, const char* dataElementName, unsigned int* keyId,
                               stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || dataElementName == nullptr || keyId == nullptr || result == nullptr)
        return -1;
    *keyId = 0;
    result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    const unsigned char* record = nullptr;
    unsigned int index = 0;
    const int rc = zavGetTarget(provider->m_pPolicyShare, "", dataElementName, &record, &index);
    if (rc != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_DATAELEMENT_UNKNOWN;
        P_setInfoMessage("The data element could not be found in the policy in shared memory.", message);
        return rc;
    }
    stP_DATAELEMENT_KEY dataElement;
    // The record is a plain byte pointer, so it is copied into a properly aligned local before its
    // fields are read.
    std::memcpy(&dataElement, record, sizeof(dataElement));
    // Only cipher format 1 carries a key id; for others keyId stays 0 and the call ends with -9.
    if (dataElement.m_ui4CipherFormat != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_UNSUPPORTED;
        P_setInfoMessage("The data element is not using key id", message);
        return -9;
    }
    *keyId = dataElement.m_ui4CurrentKeyId;
    return 1;
}

int GetCurrentKeyIdForDataElement(stZAV_PROVIDER* provider, const char* dataElementName, unsigned int* keyId,
                                  stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || dataElementName == nullptr || keyId == nullptr || result == nullptr ||
        message == nullptr)
        return -1;
    *keyId = 0;
    result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    int rc = P_getSemaphore(&provider->m_policySemaphore, message);
    if (rc != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
    }
    else
    {
        // Each step runs only if the one before returned 1, but the release below runs after a
        // failure at any of them.
        rc = ValidatePolicyContent(provider, result, message);
        if (rc == 1)
            rc = CheckIfPolicyIsLocked(provider, result, message);
        if (rc == 1)
            rc = ZavProviderGetCurrentKeyId(provider, dataElementName, keyId, result, message);
        P_releaseSemaphore(&provider->m_policySemaphore, nullptr);
    }
    // Severity follows the log code, not rc: a failing step has to set a nonzero code to be
    // reported as an error.
    result->m_ui4Severity = result->m_ui4LogReturnCode != 0 ? ZAV_SEVERITY_ERROR : ZAV_SEVERITY_SUCCESS;
    return rc;
}

int ExtractKeyIdFromData(stZAV_PROVIDER* provider, const char* dataElementName, const unsigned char* data,
                         unsigned int length, unsigned int* keyId, stZAV_ACTION_RESULT* result, char* message)
{
    if (result == nullptr || keyId == nullptr)
        return -1;
    // The current id is discarded; the lookup only proves that the element exists and uses key
    // ids. The id returned comes from the data.
    unsigned int current = 0;
    const int rc = GetCurrentKeyIdForDataElement(provider, dataElementName, &current, result, message);
    if (rc != 1)
    {
        // Replaces the more specific code the lookup set; its return code is passed on unchanged.
        result->m_ui4LogReturnCode = ZAV_LRC_INPUT_LIMITS;
        result->m_ui4Severity = ZAV_SEVERITY_ERROR;
        return rc;
    }
    // Zeroed so that an empty message can be told from a written one when the fallback text is
    // chosen.
    stP_RETURNINFO info{};
    if (P_CiphertextGetKeyId(data, length, keyId, &info) == 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
        result->m_ui4Severity = ZAV_SEVERITY_SUCCESS;
    }
    else
    {
        result->m_ui4LogReturnCode = ZAV_LRC_UNSUPPORTED;
        result->m_ui4Severity = ZAV_SEVERITY_ERROR;
        P_setInfoMessage(info.m_szMessage[0] != '\0' ? info.m_szMessage : "Invalid key id header", message);
    }
    return 1;
}

int GetPolicyHeaderInfo(stZAV_PROVIDER* provider, unsigned char* hash, unsigned int* hashLength,
                        unsigned int* dataElementCount, unsigned int* roleCount, unsigned int* lockingMode,
                        char* message)
{
    if (provider == nullptr || hash == nullptr || hashLength == nullptr || dataElementCount == nullptr ||
        roleCount == nullptr || lockingMode == nullptr)
        return -1;
    if (provider->m_pPolicyShare == nullptr)
    {
        P_setInfoMessage("Provider not initialized", message);
        return -12;
    }
    // Checked before any lock is taken: a capacity of 15 gives -16, 16 or more goes on.
    if (*hashLength < kHashLength)
        return -16;
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 0;
    // The handler releases the locks if the thread is cancelled inside HeaderInfo, and pop(1) runs
    // it on the normal path too. Push and pop form one block that must not be left by return,
    // hence rc is declared before it and returned after.
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    rc = HeaderInfo(provider, &held, hash, hashLength, dataElementCount, roleCount, lockingMode, message);
    pthread_cleanup_pop(1);
    return rc;
}
