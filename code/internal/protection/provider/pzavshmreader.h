#pragma once

#include <cstdint>

#include "pcounter.h"
#include "psemaphore.h"
#include "psharedmem.h"
#include "zavrecords.h"

// Reader interface over the attached policy, log and counter shares, used
// by the in-process provider and by protector clients. Nothing here locks:
// the caller holds one unit of the policy semaphore around a lookup and the
// use of its result. Every offset and count read from an image is checked
// against the attached size before it is followed; an image that does not
// hold together gives -43.

enum eZAV_SHM_KIND : int
{
    ZAV_SHM_POLICY = 1,
    ZAV_SHM_LOG = 2,
    ZAV_SHM_COUNTER = 3,
};

constexpr unsigned int ZAV_POLICY_KEY_BASE = 781728;
constexpr unsigned int ZAV_LOG_KEY_BASE = 865606;
constexpr unsigned int ZAV_COUNTER_KEY_BASE = 703696;
constexpr unsigned int ZAV_POLICY_SHM_SIZE = 20000000;
constexpr unsigned int ZAV_LOG_SHM_SIZE = 4000000;
constexpr unsigned int ZAV_COUNTER_SHM_SIZE = 256;

// A user found in its bucket, and the first access entry of its role (the
// entry of data-element index d is 12 * d bytes further).
struct stZAV_USER_LOOKUP
{
    const unsigned char* m_pUserRecord;
    const unsigned char* m_pAccessEntries;
};

// Operation bits of an access request.
enum eZAV_OPERATION : unsigned int
{
    ZAV_OP_DELETE = 1,
    ZAV_OP_PROTECT = 2,
    ZAV_OP_REPROTECT = 4,
    ZAV_OP_UNPROTECT = 8,
    ZAV_OP_CREATE = 16,
    ZAV_OP_MANAGE = 32,
};

// Key of a share kind for a communication id (the base alone for ids of 256
// and above).
unsigned int zavShmKey(unsigned int communicationId, int kind);

int zavInitShMem(stP_SEMAPHORE* semaphore, stP_SHAREDMEM* shm, unsigned int communicationId, int kind,
                 void** share);
int zavEndShMem(stP_SEMAPHORE* semaphore, stP_SHAREDMEM* shm);

// 1 with the user (or "ALLUSERS"); -8 when neither is there.
int zavGetUserV2(const void* share, const char* user, const char* dataElement, stZAV_USER_LOOKUP* result);
int zavGetUser(const void* share, const char* user, const char* dataElement, stZAV_USER_LOOKUP* result);
// The first data element of that exact name; 1 or -8.
int zavGetTarget(const void* share, const char* user, const char* dataElement, const unsigned char** record,
                 unsigned int* index);
// 1 when the bits meet the permitted operations of entry index; else -6.
int zavCheckAccess(unsigned int bits, const stZAV_USER_LOOKUP* user, const char* dataElement,
                   unsigned int index);
int zavCheckIfLogSuccess(unsigned int bits, const unsigned char* entries, unsigned int index,
                         unsigned char* flag);
int zavCheckIfLogUnSuccess(unsigned int bits, const unsigned char* entries, unsigned int index,
                           unsigned char* flag);
int zavGetTrustedApp(const void* share, const char* application, const char* applicationUser,
                     const unsigned char** record, unsigned int* index);
// Glob match of the whole subject: '*' any run, '?' one character.
int wildcard(const char* subject, const char* pattern);
int zavMaskData(unsigned char* output, unsigned int length, const unsigned char* entries, unsigned int index,
                stZAV_ACTION_RESULT* result);
// direction 1 encrypts, 2 decrypts.
int zavCryptData(const void* input, unsigned int inputLength, void* output, unsigned int* outputLength,
                 int direction, char* msg, stZAV_KEY_CONTEXT context);
// The same on the caller's context, which is used in place (no copy of the
// key to wipe).
int zavCryptDataWith(const void* input, unsigned int inputLength, void* output, unsigned int* outputLength,
                     int direction, char* msg, stZAV_KEY_CONTEXT* context);
int zavSignData(const stP_KEY* key, const void* data, unsigned int length, unsigned char* output,
                unsigned int* outputLength);
int zavUnloadKey(stP_KEY* key);
int zavValidate(const void* logShare, const void* policyShare, const char* user, const char* dataElement);
// In line: every counted call adds once. The count is in the share when
// the call returns (metering reads it, and a killed process loses
// nothing); a call that adds 0 writes nothing. An unwritten or damaged
// header gives no slot: the add is dropped instead of landing on the header
// words.
inline int zavAddCounter(void* counterShare, unsigned int index, long long amount)
{
    if (counterShare == nullptr)
        return -1;
#if defined(__x86_64__)
    // The header and the slots share a line that every counting thread
    // writes: fetch it for writing once, not shared for the header and again
    // for the add.
    asm volatile("prefetchw %0" ::"m"(*static_cast<const char*>(counterShare)));
#endif
    long long* counter = P_locateCounter(static_cast<stP_COUNTER_HEADER*>(counterShare), static_cast<int>(index));
    if (counter == nullptr)
        return -46;
    if (amount != 0)
        __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
    return 1;
}
void zavToggleTrace();
