/*
 * Moves one value from an old data element to a new one by unprotecting it into a private buffer
 * and protecting that clear value into the caller's output. Each side has its own access decision
 * in a temp cache: a first call makes it from the policy, a follow-up call loads it from its slot.
 * The caller arrives with the policy lock held; the lock and the policy unit are released here
 * before data is transformed. The codes of the two sides are kept apart until the end, where they
 * feed the audit records and are merged into the one code the caller sees.
 */
#include <openssl/crypto.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "preturninfo.h"
#include "pzavshmreader.h"
#include "zavaccess.h"
#include "zavaudit.h"
#include "zavcache.h"
#include "zavcontextpool.h"
#include "zavexec.h"
#include "zavkeycontext.h"
#include "zavprotect.h"

namespace
{

// Outcome of one side. Both sides work through the same result record, so each step's code has to
// be saved here before the next step overwrites it.
struct stSide
{
    unsigned int m_ui4Code = ZAV_LRC_ACCESS_GRANTED;
    unsigned int m_ui4Severity = 0;
};

unsigned int Severity(unsigned int code, unsigned int action, unsigned int noAccess)
{
    return GetSingleCallSeverity(code, action, noAccess);
}

// Access decision of one side under the unit the caller holds; 1 or the
// check's code. The side's code is in side, the decision in temp; keep says
// whether later calls may ride on it.
int DecideSide(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const char* name, unsigned int access,
               stZAV_TEMP_CACHE* temp, bool buildKey, stSide* side, bool* keep, stZAV_ACTION_RESULT* result,
               char* message)
{
    // Zeroed because both are passed on after the check, and a field the check leaves alone must
    // not carry stack bytes into the temp cache.
    stP_DATAELEMENT_KEY element;
    std::memset(&element, 0, sizeof(element));
    stZAV_USER_AUTH auth;
    std::memset(&auth, 0, sizeof(auth));
    unsigned int index = 0;
    // The request keeps this mask after the return; the audit part of the caller sets its own
    // masks before it writes a record.
    request->m_ui4AccessRequest = access;
    *keep = false;
    const int rc = CheckPolicyPermissions(provider, request, &element, &auth, name, &index, result, message);
    SetLogReturnCode(temp, result->m_ui4LogReturnCode);
    // Cleared first and set again only on the granted path. A granted side whose key cannot be
    // built therefore stays at 0, and the caller's transform test stops it even though rc is still
    // 1.
    temp->m_ui1UserIsAuthorized = 0;
    if (rc == 1)
    {
        SetDataElementID(temp, index);
        SetNoAccessOperation(temp, result->m_ui4NoAccessOperation);
        if (result->m_ui4LogReturnCode == ZAV_LRC_ACCESS_GRANTED)
        {
            SetUserAuth(temp, auth);
            // A side that shares the other's temp has its key already.
            if (!buildKey || ZavGrantKey(provider, ZAV_ACTION_REPROTECT, element, result, temp, message) == 1)
                SetUserIsAuthorized(temp, 1);
        }
        else
        {
            // A denied side keeps no key material, but its algorithm is put back after the
            // clearing so that GetAlgorithmFromTempCache still answers for this element.
            ClearKeyContext(temp, message);
            temp->m_keyCtx.m_key.m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(element.m_i4Algorithm);
            SetUserAuth(temp, auth);
            ClearUserAuth(temp);
        }
        *keep = ZavKeepsDecision(result->m_ui4LogReturnCode);
    }
    // Read only now because ZavGrantKey is handed the same result, so the side's code is the one
    // that stands after the key step and not the one of the permission check.
    side->m_ui4Code = result->m_ui4LogReturnCode;
    side->m_ui4Severity = Severity(side->m_ui4Code, ZAV_ACTION_REPROTECT, result->m_ui4NoAccessOperation);
    OPENSSL_cleanse(&auth, sizeof(auth));
    return rc;
}

// Answers with a null value by length and flag alone. The bytes of out stay as they are, so a path
// that must remove written data has to wipe it separately.
void NullOut(unsigned char* out, unsigned int* outLength, unsigned char* outNull)
{
    *outLength = 0;
    if (outNull != nullptr)
        *outNull = 1;
    (void)out;
}

} // namespace

// Enters with the policy lock held and releases it on each path past the argument check; the -1
// return leaves it with the caller. newTemp and oldTemp may be the same object when both sides
// share one. On input *outLength is the capacity of out, on return the length of the value. A
// return of 1 does not mean the value was transformed: the code and severity in result tell that.
int ApplyAndExecPolicyActionsReProtect(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* newIv,
                                       unsigned int newIvLength, const unsigned char* oldIv, unsigned int oldIvLength,
                                       const unsigned char* newTweak, unsigned int newTweakLength,
                                       const unsigned char* oldTweak, unsigned int oldTweakLength,
                                       const unsigned char* data, unsigned int length, unsigned char* out,
                                       unsigned int* outLength, unsigned char* outNull, unsigned int newSlot,
                                       unsigned int oldSlot, stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* newTemp,
                                       stZAV_TEMP_CACHE* oldTemp, char* message, char* oldMessage)
{
    if (held == nullptr || held->m_pProvider == nullptr || request == nullptr || outLength == nullptr ||
        result == nullptr || newTemp == nullptr || oldTemp == nullptr)
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    // Saved because *outLength is overwritten with the value's length, while the wipe after a
    // failed audit needs the full size of the buffer.
    const unsigned int outCapacity = *outLength;
    const bool firstCall = request->m_ui4FirstCallState == 0;
    const bool shared = newTemp == oldTemp;
    stSide newSide, oldSide;
    // Stands for an old side that raised no objection. When the new side is refused the old one is
    // never decided, and this start value lets the final merge pick the new side's code.
    oldSide.m_ui4Code = ZAV_LRC_UNPROTECT_OK;
    bool newRefused = false;
    bool oldOnly = false;
    int rc = 1;
    char unitMsg[P_RETURNINFO_SIZE] = {};

    if (ZavTakePolicyUnit(held, unitMsg) != 1)
    {
        // Without the policy unit nothing can be decided, so both sides report the internal error.
        // newRefused then limits the audit to the new side's record.
        newSide = {ZAV_LRC_INTERNAL, ZAV_SEVERITY_ERROR};
        oldSide = newSide;
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        newRefused = true;
        if (firstCall)
        {
            ZavKeepDecision(provider, newTemp, false);
            ZavKeepDecision(provider, oldTemp, false);
        }
        ZavUnlockPolicyMutex(held);
        rc = -12;
    }
    else if (!firstCall)
    {
        // The kept decisions are copied while the policy lock is still held, which ties each key
        // to the pool generation read with it. The lock can then go before cipher contexts are
        // fetched.
        LoadTempCache(provider, newTemp);
        if (!shared)
            LoadTempCache(provider, oldTemp);
        ZavUnlockPolicyMutex(held);
        // Both directions of each side, from the slot's idle pairs when it has them.
        for (stZAV_TEMP_CACHE* t : {newTemp, oldTemp})
            if (!ZavCtxHoldsKey(t->m_keyCtx.m_encrypt) && t->m_keyCtx.m_key.m_key.m_ui4Length != 0)
                ZavTakeSlotContexts(provider, ZAV_ACTION_REPROTECT, t);
        result->m_ui4LogReturnCode = newTemp->m_ui4LogReturnCode;
        result->m_ui4NoAccessOperation = newTemp->m_ui4NoAccessOperation;
        newSide.m_ui4Code = result->m_ui4LogReturnCode;
        oldSide.m_ui4Code = oldTemp->m_ui4LogReturnCode;
        ZavGivePolicyUnit(held, unitMsg);
        // The new side is looked at first, as in a first call. A refusal leaves rc at 1, since it
        // is a valid answer; the side codes alone keep the transform from running.
        if (newSide.m_ui4Code != ZAV_LRC_ACCESS_GRANTED)
            newRefused = true;
        else if (oldSide.m_ui4Code != ZAV_LRC_ACCESS_GRANTED)
            oldOnly = true;
        else
        {
            // Each side may have been kept by a call with another partner.
            stZAV_ACTION_RESULT pair = *result;
            // The check gets a copy of the result, so a matching pair leaves the loaded code and
            // no-access operation untouched. Only a mismatch is copied back.
            rc = CheckIfCorrectReprotectAlgorithm(GetAlgorithmFromTempCache(newTemp),
                                                  GetAlgorithmFromTempCache(oldTemp), message, &pair);
            if (rc != 1)
            {
                *result = pair;
                newSide = {ZAV_LRC_UNSUPPORTED, ZAV_SEVERITY_ERROR};
                oldSide = newSide;
            }
        }
    }
    else
    {
        // The policy must be valid and unlocked before a user's rights are read from it. A failure
        // here belongs to neither element, so both sides get the same code and neither decision is
        // kept.
        rc = ValidatePolicyContent(provider, result, message);
        if (rc == 1)
            rc = CheckIfPolicyIsLocked(provider, result, message);
        if (rc != 1)
        {
            const unsigned int code = result->m_ui4LogReturnCode;
            newSide = {code, Severity(code, ZAV_ACTION_REPROTECT, result->m_ui4NoAccessOperation)};
            oldSide = newSide;
            SetLogReturnCode(newTemp, code);
            SetLogReturnCode(oldTemp, code);
            newRefused = true;
            ZavKeepDecision(provider, newTemp, false);
            ZavKeepDecision(provider, oldTemp, false);
        }
        else
        {
            bool keepNew = false;
            bool keepOld = false;
            rc = DecideSide(provider, request, request->m_szDataElementName, ZAV_OP_PROTECT | ZAV_OP_REPROTECT,
                            newTemp, true, &newSide, &keepNew, result, message);
            if (newSide.m_ui4Code != ZAV_LRC_ACCESS_GRANTED)
                newRefused = true;
            else if (rc == 1)
            {
                // A user who sees the old values only masked must hold the
                // reprotect right itself: the unprotect right would move the
                // clear value into the new element.
                const unsigned int oldAccess =
                    ZavUserMasksDataElement(provider, request, request->m_szOldDataElementName)
                        ? ZAV_OP_REPROTECT
                        : ZAV_OP_REPROTECT | ZAV_OP_UNPROTECT;
                // With a shared temp the key built for the new side is still in place, so buildKey
                // is false and only the decision is made again.
                rc = DecideSide(provider, request, request->m_szOldDataElementName, oldAccess, oldTemp, !shared,
                                &oldSide, &keepOld, result, oldMessage);
                if (oldSide.m_ui4Code != ZAV_LRC_ACCESS_GRANTED)
                    oldOnly = true;
                else if (rc == 1)
                {
                    rc = CheckIfCorrectReprotectAlgorithm(GetAlgorithmFromTempCache(newTemp),
                                                          GetAlgorithmFromTempCache(oldTemp), message, result);
                    if (rc != 1)
                    {
                        // Each element alone was granted, but the two algorithms do not go
                        // together, so both sides carry the error and no follow-up call may reuse
                        // either decision.
                        newSide.m_ui4Code = oldSide.m_ui4Code = ZAV_LRC_UNSUPPORTED;
                        newSide.m_ui4Severity = oldSide.m_ui4Severity = ZAV_SEVERITY_ERROR;
                        keepNew = keepOld = false;
                    }
                    else
                        result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
                }
            }
            // A side that was not decided, or failed, leaves nothing behind.
            ZavKeepDecision(provider, newTemp, keepNew && rc == 1);
            // Both sides depend on the same rc. If the old side's check fails, a granted new side
            // is dropped too; if the old side is merely refused, rc is 1 and each side follows its
            // own keep flag.
            if (!shared)
                ZavKeepDecision(provider, oldTemp, keepOld && rc == 1);
        }
        ZavUnlockPolicyMutex(held);
        ZavGivePolicyUnit(held, unitMsg);
    }

    request->m_ui4Action = ZAV_ACTION_REPROTECT;
    // The codes alone are not enough, because the authorized flags also cover a granted side that
    // has no usable key.
    const bool transform = rc == 1 && result->m_ui4LogReturnCode == ZAV_LRC_ACCESS_GRANTED &&
                           newSide.m_ui4Code == ZAV_LRC_ACCESS_GRANTED && oldSide.m_ui4Code == ZAV_LRC_ACCESS_GRANTED &&
                           newTemp->m_ui1UserIsAuthorized == 1 && oldTemp->m_ui1UserIsAuthorized == 1;
    if (transform)
    {
        const unsigned int capacity = *outLength;
        // The clear value gets the same room as the output. With *outLength at 64 on entry, both
        // the clear and the newly protected value have 64 bytes.
        std::vector<unsigned char> clear(capacity);
        stP_DATA_ITEM in{};
        in.m_pData = const_cast<unsigned char*>(data);
        in.m_ui4Length = length;
        in.m_ui4Capacity = length;
        // Only a null pointer with length 0 is a null value; a valid pointer with length 0 is an
        // empty one.
        in.m_ui1IsNull = data == nullptr && length == 0 ? 1 : 0;
        stP_DATA_ITEM mid{};
        mid.m_pData = clear.data();
        mid.m_ui4Capacity = capacity;
        unsigned int processed = 0;
        int failed = -1;
        bool unprotected = true;
        if (capacity != 0)
        {
            // The unprotect step reads the old data element's settings.
            char newName[P_DATAELEMENT_NAME_SIZE];
            // The target name is set aside because ProtectData takes the element from the request.
            // Both name fields have the same size, so whole-array copies are enough.
            std::memcpy(newName, request->m_szDataElementName, sizeof(newName));
            std::memcpy(request->m_szDataElementName, request->m_szOldDataElementName, sizeof(newName));
            request->m_ui4Action = ZAV_ACTION_UNPROTECT;
            // Each temp is pointed at its own slot right before its step. With a shared temp this
            // also switches it from the old slot to the new one between the two steps.
            SetCachePos(oldTemp, oldSlot);
            rc = ProtectData(held, request, oldIv, oldIvLength, oldTweak, oldTweakLength, &in, 1, &mid, &processed,
                             &failed, result, oldTemp, oldMessage);
            // Restored whatever the unprotect returned, since the protect step and the new side's
            // audit record read the target name from here.
            std::memcpy(request->m_szDataElementName, newName, sizeof(newName));
            if (GetAlgorithmFromTempCache(oldTemp) == QID_TOKEN)
                SetLogReturnCodeTypeBulk(&mid, processed, result);
            // Taken after the token step, which may still change the code in result.
            oldSide.m_ui4Code = result->m_ui4LogReturnCode;
            oldSide.m_ui4Severity = Severity(oldSide.m_ui4Code, ZAV_ACTION_UNPROTECT, result->m_ui4NoAccessOperation);
            // Only an error stops the move here, so a lesser severity still goes on to the protect
            // step. That step is stricter and accepts nothing but success.
            unprotected = rc == 1 && oldSide.m_ui4Severity != ZAV_SEVERITY_ERROR;
        }
        if (unprotected)
        {
            request->m_ui4Action = ZAV_ACTION_PROTECT;
            SetCachePos(newTemp, newSlot);
            stP_DATA_ITEM target{};
            target.m_pData = out;
            target.m_ui4Capacity = capacity;
            processed = 0;
            rc = ProtectData(held, request, newIv, newIvLength, newTweak, newTweakLength, &mid, 1, &target, &processed,
                             &failed, result, newTemp, message);
            if (GetAlgorithmFromTempCache(newTemp) == QID_TOKEN)
                rc = SetLogReturnCodeTypeBulk(&target, processed, result);
            newSide.m_ui4Code = result->m_ui4LogReturnCode;
            newSide.m_ui4Severity = Severity(newSide.m_ui4Code, ZAV_ACTION_PROTECT, result->m_ui4NoAccessOperation);
            const bool ok = rc == 1 && newSide.m_ui4Severity == ZAV_SEVERITY_SUCCESS && processed == 1 &&
                            target.m_ui1IsNull == 0;
            // The count works on a copy, so the severity forced into it does not reach the
            // caller's result.
            stZAV_ACTION_RESULT counted = *result;
            counted.m_ui4Severity = ok ? 0u : static_cast<unsigned int>(ZAV_SEVERITY_ERROR);
            CountSuccesfulOperations(provider, ok ? 1 : rc, request, &counted, &target, &processed, false, true);
            if (ok)
            {
                *outLength = target.m_ui4Length;
                if (outNull != nullptr)
                    *outNull = 0;
            }
            else
                NullOut(out, outLength, outNull);
            // From here a failed transform is reported by code and severity, not by the return
            // value; only a failed audit still changes what is returned.
            rc = 1;
        }
        else
        {
            // The protect step never ran, so only the old side has something to record.
            if (oldSide.m_ui4Code != ZAV_LRC_UNPROTECT_OK)
                oldOnly = true;
            NullOut(out, outLength, outNull);
            rc = 1;
        }
        OPENSSL_cleanse(clear.data(), clear.size());
    }
    else if (result->m_ui4NoAccessOperation == 2 && data != nullptr && length <= *outLength && out != nullptr)
    {
        // No-access operation 2 hands the input back unchanged if it fits, and otherwise the
        // answer is null. memmove allows out and data to overlap.
        std::memmove(out, data, length);
        *outLength = length;
        if (outNull != nullptr)
            *outNull = 0;
    }
    else
        NullOut(out, outLength, outNull);

    // One audit record per side, the old side's under its own data element.
    int audited = 1;
    stZAV_HELD_LOCKS* h = held;
    if (ZavLockLogMutex(h) != 1)
    {
        P_setInfoMessage("Failed to acquire log mutex", oldMessage);
        audited = -12;
    }
    else
    {
        const unsigned int policyEmpty = ZAV_LRC_POLICY_EMPTY;
        // A refused new side means the old value was never touched, so no unprotect is recorded.
        // An old side that ended with the inactive-key code gets no record here, and neither does
        // its partner below.
        if ((!newRefused || oldOnly) && oldSide.m_ui4Code != ZAV_LRC_UNPROTECT_INACTIVE_KEY)
        {
            // Copies carry the old element's name, mask and code, so the new side's record further
            // down still finds the request and result as they were.
            stZAV_REQUEST oldRequest = *request;
            std::memcpy(oldRequest.m_szDataElementName, request->m_szOldDataElementName,
                        sizeof(oldRequest.m_szDataElementName));
            oldRequest.m_ui4AccessRequest = ZAV_OP_UNPROTECT;
            stZAV_ACTION_RESULT oldResult = *result;
            if (oldResult.m_ui4LogReturnCode != policyEmpty)
            {
                oldResult.m_ui4LogReturnCode = oldSide.m_ui4Code;
                oldResult.m_ui4Severity = oldSide.m_ui4Severity;
            }
            audited =
                HandleAuditing(provider, &oldRequest, nullptr, 1, 1, &oldResult, false, oldTemp, oldMessage, h);
        }
        // After a failed first record the second could only wait out the
        // same full share again.
        if (audited == 1 && !oldOnly && oldSide.m_ui4Code != ZAV_LRC_UNPROTECT_INACTIVE_KEY)
        {
            request->m_ui4AccessRequest = ZAV_OP_REPROTECT;
            stZAV_ACTION_RESULT newResult = *result;
            // An empty policy is a state of the whole call, so that code goes into the record as
            // it is instead of the side's own.
            if (newResult.m_ui4LogReturnCode != policyEmpty)
            {
                newResult.m_ui4LogReturnCode = newSide.m_ui4Code;
                newResult.m_ui4Severity = newSide.m_ui4Severity;
            }
            audited = HandleAuditing(provider, request, nullptr, 1, 1, &newResult, false, newTemp, oldMessage, h);
        }
        ZavUnlockLogMutex(h);
    }

    // An old side outside the two accepted codes decides the final code. If it is in order, a
    // failing new side decides. If both are in order after a transform, the new side's code is the
    // answer: unprotect OK followed by protect OK gives protect OK.
    const auto inClass = [](unsigned int code) { return code == ZAV_LRC_UNPROTECT_OK || code == ZAV_LRC_ACCESS_GRANTED; };
    if (inClass(oldSide.m_ui4Code) && newSide.m_ui4Code != ZAV_LRC_PROTECT_OK &&
        newSide.m_ui4Code != ZAV_LRC_ACCESS_GRANTED)
        result->m_ui4LogReturnCode = newSide.m_ui4Code;
    else if (!inClass(oldSide.m_ui4Code))
        result->m_ui4LogReturnCode = oldSide.m_ui4Code;
    else if (transform)
        result->m_ui4LogReturnCode = newSide.m_ui4Code;
    // The same code can weigh differently by direction, so it is rated as an unprotect when only
    // the old side failed.
    const unsigned int side = oldOnly ? ZAV_ACTION_UNPROTECT : ZAV_ACTION_PROTECT;
    result->m_ui4Severity = Severity(result->m_ui4LogReturnCode, side, result->m_ui4NoAccessOperation);
    if (audited != 1)
    {
        // A value whose audit record is lost does not leave as an answer;
        // the message stays the audit's.
        if (out != nullptr)
            OPENSSL_cleanse(out, outCapacity);
        NullOut(out, outLength, outNull);
        ZavFailUnaudited(result, nullptr, 0);
        return audited;
    }
    // A follow-up call skipped the policy checks that were handed the message buffers, so the text
    // is derived from the code here.
    if (!firstCall)
        SetErrorMsgFromLogReturnCode(result->m_ui4LogReturnCode, oldMessage);
    return rc;
}
