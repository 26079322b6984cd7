/*
 * Decides whether a request may run, runs the transform when access is granted, and shapes the
 * output when it is not. ZavApplyAndExec is entered with the policy mutex held. A first call goes
 * through Decide, which checks the policy under a semaphore unit and leaves decision and key in
 * temp; a later call loads temp from its slot and releases the mutex before transforming. From
 * there both work from temp and result: a grant passes through a transform, masking and Classify,
 * everything else through Refused. Decide keeps a decision for later calls only if
 * ZavKeepsDecision accepts its code.
 */
#include "zavexec.h"

#include <openssl/crypto.h>

#include <cstring>

#include "preturninfo.h"
#include "pzavshmreader.h"
#include "zavaccess.h"
#include "zavaudit.h"
#include "zavcache.h"
#include "zavcontextpool.h"
#include "zavfpe.h"
#include "zavkeycontext.h"
#include "zavprotect.h"

namespace
{

// The identity of a data element's key context without its key: what a
// refused call needs to know of the element (its algorithm for the
// no-access answer).
void SetIdentity(stZAV_TEMP_CACHE* temp, const stP_DATAELEMENT_KEY& element)
{
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    // The cipher contexts and the block cipher go first: the cleanse below overwrites the pointers
    // needed to free them.
    P_CleanupCryptoCtx(&context.m_encrypt);
    P_CleanupCryptoCtx(&context.m_decrypt);
    ZavFreeBlockCipher(&context);
    OPENSSL_cleanse(&context, sizeof(context));
    context.m_ui4KeyIdFormat = element.m_ui4CipherFormat;
    context.m_ui4CurrentKeyId = element.m_ui4CurrentKeyId;
    context.m_ui4AlphabetFormat = element.m_ui4AlphabetFormat;
    // The cleanse left the field all zero and at most size - 1 bytes are copied, so the name stays
    // terminated even when the source fills its field.
    std::memcpy(context.m_szDataElementName, element.m_szName, strnlen(element.m_szName, P_DATAELEMENT_NAME_SIZE - 1));
    std::memcpy(context.m_szTokenElementName, element.m_szTokenName,
                strnlen(element.m_szTokenName, P_DATAELEMENT_NAME_SIZE - 1));
    context.m_key.m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(element.m_i4Algorithm);
}

// Data types 0 to 3 carry text; 4 is an integer's raw bytes.
constexpr unsigned int kLastTextDataType = 3;

// Says whether a cached call must fetch cipher contexts from the pool. An algorithm not named here
// counts as needing them.
bool NeedsCipherContexts(int algorithm)
{
    return algorithm != QID_NONE && algorithm != QID_TOKEN && algorithm != QID_FPE && algorithm != QID_SHA1_HMAC;
}

// Wipes each buffer over its whole capacity, not its length: a transform that failed midway may
// have written bytes that no length accounts for. Items without a buffer are only marked null, and
// the items' log codes stay as they are.
void NullAll(stP_DATA_ITEM* output, int count)
{
    for (int j = 0; j < count; ++j)
    {
        if (output[j].m_pData != nullptr && output[j].m_ui4Capacity != 0)
            OPENSSL_cleanse(output[j].m_pData, output[j].m_ui4Capacity);
        output[j].m_ui4Length = 0;
        output[j].m_ui1IsNull = 1;
    }
}

// The decision of a first call, under one unit of the policy semaphore.
// Returns 1 or the code of the check that failed; the decision is in temp,
// and in the session's slot only when later calls may ride on it.
// Out of line, as Refused: a cached call should not set up their frames.
__attribute__((noinline))
int Decide(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp,
           char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    char unitMsg[P_RETURNINFO_SIZE] = {};
    int rc = ZavTakePolicyUnit(held, unitMsg);
    if (rc != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        P_setInfoMessage("Failed to get policy semaphore", message);
        // Reported as not to be kept, so that no later call rides on a decision that was never
        // made.
        ZavKeepDecision(provider, temp, false);
        return rc == 0 ? -12 : rc;
    }
    // Starts unauthorized; only the branches below that reach a decision can raise it.
    temp->m_ui1UserIsAuthorized = 0;
    rc = ValidatePolicyContent(provider, result, message);
    if (rc == 1)
        rc = CheckIfPolicyIsLocked(provider, result, message);
    SetLogReturnCode(temp, result->m_ui4LogReturnCode);
    // Stays false when a policy or permission check fails to complete, so such a failure is not
    // remembered.
    bool keep = false;
    if (rc == 1)
    {
        stP_DATAELEMENT_KEY element;
        std::memset(&element, 0, sizeof(element));
        stZAV_USER_AUTH auth;
        std::memset(&auth, 0, sizeof(auth));
        unsigned int index = 0;
        rc = CheckPolicyPermissions(provider, request, &element, &auth, request->m_szDataElementName, &index, result,
                                    message);
        if (rc == 1)
        {
            // Taken before ZavGrantKey, which may turn the grant in result into
            // ZAV_LRC_KEY_NOT_LOADED. The branches below need the policy's answer, not the key's.
            const unsigned int code = result->m_ui4LogReturnCode;
            SetDataElementID(temp, index);
            SetLogReturnCode(temp, code);
            SetNoAccessOperation(temp, result->m_ui4NoAccessOperation);
            if (code == ZAV_LRC_DATAELEMENT_UNKNOWN || code == ZAV_LRC_USER_UNKNOWN)
            {
                // With no known user or element there is nothing to describe, so neither key nor
                // rights from an earlier use of temp may remain.
                ClearKeyContext(temp, message);
                ClearUserAuth(temp);
            }
            else
            {
                SetUserAuth(temp, auth);
                if (IsPolicyConstraintLogReturnCode(code))
                    ClearUserAuth(temp);
            }
            if (code != ZAV_LRC_ACCESS_GRANTED)
            {
                if (code != ZAV_LRC_DATAELEMENT_UNKNOWN && code != ZAV_LRC_USER_UNKNOWN)
                    SetIdentity(temp, element);
                // A flag of 1 beside a refusal grants nothing: ZavApplyAndExec also demands
                // ZAV_LRC_ACCESS_GRANTED before it transforms.
                SetUserIsAuthorized(temp, IsPolicyConstraintLogReturnCode(code) ? 0 : 1);
            }
            else if (ZavGrantKey(provider, request->m_ui4Action, element, result, temp, message) == 1)
                SetUserIsAuthorized(temp, 1);
            // Reads result again rather than code: a grant whose key failed to load is now
            // ZAV_LRC_KEY_NOT_LOADED, which is not kept, so the next call can try the key again.
            keep = ZavKeepsDecision(result->m_ui4LogReturnCode);
        }
        OPENSSL_cleanse(&auth, sizeof(auth));
    }
    ZavGivePolicyUnit(held, unitMsg);
    ZavKeepDecision(provider, temp, keep);
    return rc;
}

// Sets the severity of a call that was let through. Bulk is tested first, so a bulk token call is
// judged as bulk. A single call of another algorithm returns 1 even if its transform failed; the
// failure then shows in the log code and severity.
int Classify(stZAV_REQUEST* request, stP_DATA_ITEM* output, unsigned int processed, stZAV_ACTION_RESULT* result,
             bool bulk, int algorithm)
{
    if (bulk)
        return SetLogReturnCodeTypeBulk(output, processed, result);
    if (algorithm == QID_TOKEN)
        return SetLogReturnCodeTypeSingle(output, processed, result, request->m_ui4Action);
    result->m_ui4Severity =
        GetSingleCallSeverity(result->m_ui4LogReturnCode, request->m_ui4Action, result->m_ui4NoAccessOperation);
    return 1;
}

// Answers every call that does not transform, including a granted access check. An error severity
// gives no processed items, a no-access operation of 2 gives the input back, and anything else
// gives nulls. Outside bulk, the caller's code so far is returned unless the protected value
// cannot be given.
__attribute__((noinline))
int Refused(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
            unsigned int* processed, stZAV_ACTION_RESULT* result, bool bulk, int algorithm, int codeSoFar,
            char* message)
{
    int rc = codeSoFar;
    if (bulk)
    {
        // The bulk classification works on the items, so each must carry the call's code before it
        // runs.
        for (int j = 0; j < count; ++j)
            output[j].m_i4LogReturnCode = static_cast<int32_t>(result->m_ui4LogReturnCode);
        rc = SetLogReturnCodeTypeBulk(output, *processed, result);
    }
    else
        result->m_ui4Severity =
            GetSingleCallSeverity(result->m_ui4LogReturnCode, request->m_ui4Action, result->m_ui4NoAccessOperation);
    if (result->m_ui4Severity == ZAV_SEVERITY_ERROR || result->m_ui4Severity == ZAV_SEVERITY_REFUSED_EXCEPTION)
    {
        *processed = 0;
        if (count > 0)
        {
            output[0].m_ui1IsNull = 1;
            output[0].m_ui4Length = 0;
        }
        return rc;
    }
    // An access check has no value to give back, so it falls through to the nulls at the end.
    if (result->m_ui4NoAccessOperation == 2 && request->m_ui4Action != ZAV_ACTION_CHECK_ACCESS)
    {
        if (!ZavReturnsProtectedValue(algorithm))
        {
            NullAll(output, count);
            P_setInfoMessage("Protected value can't be returned for this type of algorithm", message);
            return -1;
        }
        const unsigned int mode = ZavEmptyStringMode(held);
        for (int j = 0; j < count; ++j)
        {
            const stP_DATA_ITEM& in = input[j];
            stP_DATA_ITEM& out = output[j];
            if (in.m_pData != nullptr && in.m_ui4Length != 0)
            {
                // Never past the caller's buffer.
                if (out.m_pData == nullptr || in.m_ui4Length > out.m_ui4Capacity)
                {
                    // Only this item fails; the loop goes on. A 20-byte input for a 16-byte buffer
                    // comes back null with its own code, while its neighbours are still copied.
                    out.m_ui4Length = 0;
                    out.m_ui1IsNull = 1;
                    out.m_i4LogReturnCode = ZAV_LRC_BUFFER_TOO_SMALL;
                    continue;
                }
                // memmove, because input and output may share a buffer.
                std::memmove(out.m_pData, in.m_pData, in.m_ui4Length);
                out.m_ui4Length = in.m_ui4Length;
                out.m_ui1IsNull = 0;
            }
            else if (in.m_pData != nullptr)
            {
                // An empty but non-null input follows the configured mode: 1 returns it as empty,
                // 0 as null.
                if (mode == 1)
                {
                    out.m_ui4Length = 0;
                    out.m_ui1IsNull = 0;
                }
                else if (mode == 0)
                {
                    out.m_ui4Length = 0;
                    out.m_ui1IsNull = 1;
                }
            }
            else
            {
                out.m_ui4Length = 0;
                out.m_ui1IsNull = 1;
            }
        }
        *processed = static_cast<unsigned int>(count);
        return rc;
    }
    // No data was written on this path, so marking the items is enough and the buffers are not
    // wiped.
    for (int j = 0; j < count; ++j)
    {
        output[j].m_ui1IsNull = 1;
        output[j].m_ui4Length = 0;
    }
    *processed = static_cast<unsigned int>(count);
    return rc;
}

} // namespace

// Lists the outcomes that follow from the policy's answer about user, element and permission. Any
// other code, such as a key that did not load, is not kept, so a passing failure does not stick to
// the session.
bool ZavKeepsDecision(unsigned int code)
{
    switch (code)
    {
    case ZAV_LRC_ACCESS_GRANTED:
    case ZAV_LRC_DELETE_OK:
    case ZAV_LRC_CREATE_OK:
    case ZAV_LRC_MANAGE_OK:
    case ZAV_LRC_USER_UNKNOWN:
    case ZAV_LRC_DATAELEMENT_UNKNOWN:
    case ZAV_LRC_PERMISSION_DENIED:
    case ZAV_LRC_DELETE_REFUSED:
    case ZAV_LRC_CREATE_REFUSED:
    case ZAV_LRC_MANAGE_REFUSED:
        return true;
    default:
        return false;
    }
}

// Completes a grant by loading the element's key into temp. Returns 1 with the key in place, or 0
// after turning the grant into ZAV_LRC_KEY_NOT_LOADED in both result and temp.
int ZavGrantKey(stZAV_PROVIDER* provider, unsigned int action, const stP_DATAELEMENT_KEY& element,
                stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message)
{
    // The loader's own outcome must not replace the decision.
    stZAV_ACTION_RESULT scratch = *result;
    char keyMessage[P_RETURNINFO_SIZE] = {};
    const int rc = CreateContext(provider, action, &element, &scratch, temp, keyMessage);
    const bool keyless = element.m_i4Algorithm == QID_NONE || element.m_i4Algorithm == QID_TOKEN;
    // The loader's 1 is not enough: an algorithm that uses a key must also have a key length above
    // 0. QID_NONE and QID_TOKEN pass with length 0.
    if (rc == 1 && (keyless || temp->m_keyCtx.m_key.m_key.m_ui4Length != 0))
        return 1;
    // Without its key a grant would transform with an empty one.
    SetIdentity(temp, element);
    result->m_ui4LogReturnCode = ZAV_LRC_KEY_NOT_LOADED;
    SetLogReturnCode(temp, ZAV_LRC_KEY_NOT_LOADED);
    SetUserIsAuthorized(temp, 0);
    P_setInfoMessage(keyMessage[0] != '\0' ? keyMessage : "Crypto operation failed", message);
    return 0;
}

// Refused asks this before copying input to output. A number not listed answers false, and the
// call then ends with nulls and -1, so a new algorithm must be added here to have its protected
// value returned.
bool ZavReturnsProtectedValue(int algorithm)
{
    switch (algorithm)
    {
    case 0:
    case 5:
    case 15:
    case 17:
    case 36:
    case 48:
    case 116:
    case 120:
        return true;
    default:
        return false;
    }
}

// Both kinds of call enter with the policy mutex held and leave with it released: a first call
// keeps it to the end, a cached one only while temp is filled.
int ZavApplyAndExec(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                    unsigned int externalIvLength, const unsigned char* externalTweak,
                    unsigned int externalTweakLength, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                    unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result, bool bulk,
                    stZAV_TEMP_CACHE* temp, char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    const bool firstCall = request->m_ui4FirstCallState == 0;
    // Clears what the caller's items held before, so that a stale null flag or code is not taken
    // for this call's result.
    for (int j = 0; j < count; ++j)
    {
        output[j].m_ui1IsNull = 0;
        output[j].m_i4LogReturnCode = 0;
    }

    int rc = 1;
    int algorithm = 0;
    bool plain = false;
    stP_CRYPTO_CTX* own = nullptr;
    if (firstCall)
    {
        rc = Decide(held, request, result, temp, message);
        algorithm = GetAlgorithmFromTempCache(temp);
    }
    else
    {
        // A token slot gives only what the token path reads; the test is
        // made here so that the other algorithms pay no call for it.
        const unsigned int slot = temp->m_ui4CachePos;
        // The range test comes first because it guards the array index. The slot is read here
        // while the mutex still protects it.
        const bool token =
            slot < ZAV_CACHE_SLOTS && provider->m_cache.m_keyContexts[slot].m_key.m_eAlgorithm == QID_TOKEN;
        // If the short token load does not succeed, the full load below takes over and the call is
        // treated like any other.
        const bool tokenLoaded = token && LoadTokenDecision(provider, temp) == 1;
        if (!tokenLoaded)
            LoadTempCache(provider, temp);
        // From here the call works on its copy in temp, and other threads may change the slot.
        ZavUnlockPolicyMutex(held);
        algorithm = tokenLoaded ? QID_TOKEN : GetAlgorithmFromTempCache(temp);
        plain = !tokenLoaded && ZavPlainCipherValue(temp, algorithm, count, input, output);
        // A plain value runs on the thread's own context in place: nothing
        // is moved into the temp and back.
        if (plain && temp->m_keyCtx.m_key.m_eIvType == 0)
            own = ZavThreadSlotContext(provider, request->m_ui4Action, temp);
        // Skipped when the thread's own context was borrowed, when temp already holds a keyed
        // context, or when there is no key to build from.
        if (own == nullptr && NeedsCipherContexts(algorithm) && !ZavCtxHoldsKey(temp->m_keyCtx.m_encrypt) &&
            temp->m_keyCtx.m_key.m_key.m_ui4Length != 0)
            ZavTakeSlotContexts(provider, request->m_ui4Action, temp);
        // Puts the stored decision where Decide would have left it, so the code below need not
        // know which path was taken.
        result->m_ui4LogReturnCode = temp->m_ui4LogReturnCode;
        result->m_ui4NoAccessOperation = temp->m_ui4NoAccessOperation;
        // A grant has no text: no call for the common case.
        if (result->m_ui4LogReturnCode != ZAV_LRC_ACCESS_GRANTED)
            SetErrorMsgFromLogReturnCode(result->m_ui4LogReturnCode, message);
    }
    const bool authorised = temp->m_ui1UserIsAuthorized == 1;
    if (rc == 1 && result->m_ui4LogReturnCode == ZAV_LRC_ACCESS_GRANTED &&
        request->m_ui4Action != ZAV_ACTION_CHECK_ACCESS && authorised)
    {
        // A cached token or FF1 call needs nothing of ProtectData but its
        // branch; the arguments were checked above.
        if (!firstCall && algorithm == QID_TOKEN)
            rc = ProtectTokenData(held, request, externalIv, externalIvLength, input, count, output, processed,
                                  failedIndex, result, temp, message);
        else if (!firstCall && algorithm == QID_FPE)
        {
            *failedIndex = -1;
            *processed = 0;
            result->m_ui4Algorithm = QID_FPE;
            rc = protectDataFPE(held, request, externalIv, externalIvLength, externalTweak, externalTweakLength,
                                input, count, output, processed, failedIndex, result, temp, message);
        }
        else if (plain)
        {
            // A null own means that no context was borrowed, and the value is ciphered with what
            // temp holds.
            rc = ZavCipherPlainValue(request, input, output, processed, failedIndex, result, temp, own, message);
            if (own != nullptr)
            {
                // Ended at once, since the thread may take or give no contexts while one is
                // borrowed. The null keeps the check near the end from ending it twice.
                ZavEndThreadSlotContext();
                own = nullptr;
            }
        }
        else
            rc = ProtectData(held, request, externalIv, externalIvLength, externalTweak, externalTweakLength, input,
                             count, output, processed, failedIndex, result, temp, message);
        bool failed = false;
        // Zero processed items count as a failure only together with a bad rc; a call that
        // succeeded with nothing to do is left alone.
        if (*processed == 0)
        {
            // Refused before any item was touched: no item may come back
            // as an empty value.
            failed = rc != 1;
            if (failed)
                NullAll(output, count);
        }
        else if (request->m_ui4Action == ZAV_ACTION_UNPROTECT && temp->m_userAuth.m_access.m_ui1MaskCharacter != 0)
        {
            const stP_DATAELEMENT_ACCESS access = temp->m_userAuth.m_access;
            // A user with a mask never sees a clear value: where the mask
            // cannot be laid over text (binary values, multi-byte
            // characters it would cut) nothing leaves.
            if (request->m_ui4DataType > kLastTextDataType || result->m_ui4OutputEncoding > 1)
            {
                // For example, data type 4 is above 3, so integer bytes are wiped rather than
                // returned unmasked.
                NullAll(output, count);
                result->m_ui4LogReturnCode = ZAV_LRC_UNPROTECT_FAILED;
                P_setInfoMessage(request->m_ui4DataType > kLastTextDataType
                                     ? "Data type is not supported for Masking"
                                     : "Output encoding is not supported for Masking",
                                 message);
                failed = true;
            }
            else
            {
                for (unsigned int j = 0; j < *processed; ++j)
                {
                    stP_DATA_ITEM& out = output[j];
                    const int code = out.m_i4LogReturnCode;
                    // Masks only items that hold a clear value; empty ones and those with any
                    // other code have nothing to hide.
                    if (out.m_ui4Length == 0 || (code != ZAV_LRC_UNPROTECT_OK && code != ZAV_LRC_UNPROTECT_INACTIVE_KEY))
                        continue;
                    if (zavMaskData(out.m_pData, out.m_ui4Length, reinterpret_cast<const unsigned char*>(&access), 0,
                                    result) != 1)
                    {
                        *failedIndex = static_cast<int>(j);
                        // All items go, not just this one. If item 2 of 5 fails, items 0 and 1 are
                        // masked but 3 and 4 are still clear.
                        NullAll(output, count);
                        P_setInfoMessage("Failed to mask output data", message);
                        failed = true;
                        break;
                    }
                }
            }
        }
        if (failed)
        {
            // Overwrites item codes that may still report success, so that Classify sees the
            // failure on every item.
            if (bulk)
                for (int j = 0; j < count; ++j)
                    output[j].m_i4LogReturnCode = static_cast<int32_t>(result->m_ui4LogReturnCode);
            *processed = static_cast<unsigned int>(count);
        }
        rc = Classify(request, output, *processed, result, bulk, algorithm);
        CountSuccesfulOperations(provider, rc, request, result, output, processed, bulk, false);
    }
    else
        rc = Refused(held, request, input, count, output, processed, result, bulk, algorithm, rc, message);
    // Reached with a context still borrowed when a cached plain call was refused: the context is
    // taken before the decision is looked at.
    if (own != nullptr)
        ZavEndThreadSlotContext();

    // A cached call released the mutex after loading temp, so only a first call still holds it.
    if (firstCall)
        ZavUnlockPolicyMutex(held);
    return rc;
}
