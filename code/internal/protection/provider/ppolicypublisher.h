#pragma once

#include <cstdint>

#include "ppolicybuilder.h"
#include "psemaphore.h"
#include "psharedmem.h"

// Units of the policy share's semaphore: one per reader, all for the writer.
constexpr int P_POLICY_SEMAPHORE_COUNT = 4000;

// Configuration of a policy publisher, copied into its handle.
struct stP_PUBLISHER_CONFIG
{
    uint32_t m_ui4Key;                                // key of the share and its semaphore
    uint32_t m_ui4StorageType;                        // only 0 (System V shared memory)
    uint32_t m_ui4Size;                               // share size in bytes
    void* m_pShare;                                   // a share the caller attached, or null to attach by key
    stP_SEMAPHORE* m_pSemaphore;                      // the semaphore of an attached share
    unsigned char m_abKeyBlock[P_SHM_KEY_BLOCK_SIZE]; // header 500..611 of every image
    uint32_t m_ui4ConfigWord;                         // header 612
    unsigned char m_abTokenConfig[P_TOKEN_CONFIG_SIZE]; // header 616..1655
};

struct stP_PUBLISHER;

// 1; -1 "Invalid storage type" (the handle stays allocated); -14; or the
// failure of attaching the share or opening its semaphore. A handed-in share
// needs its semaphore with the full count P_POLICY_SEMAPHORE_COUNT, else -1
// (the handle stays allocated, without a share).
int P_openZavPublisher(const stP_PUBLISHER_CONFIG* config, stP_PUBLISHER** publisher, char* msg);
// Serialises the builder into a private buffer of the share's size and
// copies it over the whole share under all units of the semaphore, so no
// reader sees a half-written image. A failure leaves the share unchanged.
int P_publishZavPolicy(stP_PUBLISHER* publisher, stP_POLICYBUILDER* builder, unsigned int* size, char* msg);
// Detaches what the publisher attached itself; a caller's share stays.
int P_closeZavPublisher(stP_PUBLISHER** publisher);
