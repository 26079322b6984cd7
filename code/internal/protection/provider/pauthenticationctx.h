#pragma once

#include <cstdint>

#include "palgorithm.h"

// Authentication contexts of the policy-info client library: what a client
// proved (a PKI password, a user authenticated for a policy) and the
// policies it may read. A provider owns a table of 256 slots; a context
// handle is the address of its slot. One provider and its contexts belong
// to one thread at a time.
//
// A policy-access context is granted only by a successful password
// authentication for that policy (P_ShmAuthenticate); a "zav://" provider
// names its policy but grants nothing by itself.

enum eP_AUTH_PROVIDER_KIND : uint32_t
{
    P_AUTH_PROVIDER_PKI = 0, // "pki://" strings
    P_AUTH_PROVIDER_ZAV = 5, // "zav://" strings
};

enum eP_AUTH_CTX_KIND : uint32_t
{
    P_AUTH_CTX_PKI = 0,
    P_AUTH_CTX_POLICY = 2,        // an authenticated user for a policy (32-byte user key)
    P_AUTH_CTX_POLICY_ACCESS = 3, // a policy the client may read (its name)
};

constexpr unsigned int P_AUTH_TEXT_SIZE = 1024;
constexpr unsigned int P_AUTH_CTX_SLOTS = 256;
constexpr unsigned int P_AUTH_USER_KEY_SIZE = 32;

struct stP_AUTH_PROVIDER;

struct stP_AUTH_CTX
{
    uint32_t m_ui4Flag; // 0 in every live slot
    uint32_t m_ui4Kind; // eP_AUTH_CTX_KIND
    const stP_AUTH_PROVIDER* m_pOwner; // null: a free slot
    char m_szText[P_AUTH_TEXT_SIZE];
    stP_BLOB* m_pKey; // PKI: the key derived from the password
    // Policy access: the policy context whose authentication granted it.
    const stP_AUTH_CTX* m_pGrantedBy;
};

struct stP_AUTH_CTX_TABLE
{
    uint32_t m_ui4Count; // live contexts
    stP_AUTH_CTX m_slots[P_AUTH_CTX_SLOTS];
};

struct stP_AUTH_PROVIDER
{
    uint32_t m_ui4Kind; // eP_AUTH_PROVIDER_KIND
    char m_szString[P_AUTH_TEXT_SIZE]; // the string without its scheme
    uint8_t m_ui1Configured; // 1 when the string carried the kind's scheme
    stP_AUTH_CTX_TABLE* m_pTable; // allocated on first use
};

// Kind 0 needs "pki://", kind 5 "zav://"; another kind -9; -14 when the
// provider cannot be allocated. A string without the scheme leaves the
// provider unconfigured (result 1). A PKI string registers its PKI context.
int P_OpenAuthenticationProvider(uint32_t kind, const char* string, stP_AUTH_PROVIDER** provider, char* msg);
// Releases every context (PKI keys wiped), the table and the provider; 1.
int P_CloseAuthenticationProvider(stP_AUTH_PROVIDER** provider, char* msg);

// kind 0: the first live context of any kind; 2: the policy context whose
// 32-byte key equals text's first 32 bytes; 3: the policy-access context of
// that policy name. -8 when none; -9 for another kind.
int P_GetAuthenticationCtx(uint32_t kind, const stP_AUTH_PROVIDER* provider, const char* text,
                           stP_AUTH_CTX** handle, char* msg);
// Registers a context in the first free slot: -14 when the table is full or
// cannot be allocated, -9 for another kind.
int P_SetAuthenticationCtx(uint32_t kind, stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle,
                           char* msg);

// text "user:password": -1 for an empty user or password or one over 255
// characters; 0 "Failed to create PKCS#5 key".
int P_SetAuthenticationPkiCtx(stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle, char* msg);
// text: the 32-byte user key.
int P_SetAuthenticationPolicyCtx(stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle,
                                 char* msg);
// text: the policy name, at most 1023 characters.
int P_SetAuthenticationPolicyAccessCtx(stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle,
                                       char* msg);

int P_GetAuthenticationPkiCtx(const stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg);
int P_GetAuthenticationPolicyCtx(const stP_AUTH_PROVIDER* provider, const char* key, stP_AUTH_CTX** handle,
                                 char* msg);
int P_GetAuthenticationPolicyAccessCtx(const stP_AUTH_PROVIDER* provider, const char* policy,
                                       stP_AUTH_CTX** handle, char* msg);

// Free the slot of the handle and clear the handle. PKI: -8 when no such
// live slot (kinds 2 and 3 are not PKI contexts); the others 1 in any case.
int P_ReleaseAuthenticationPkiCtx(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg);
int P_ReleaseAuthenticationPolicyCtx(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg);
int P_ReleaseAuthenticationPolicyAccessCtx(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg);
int P_ReleaseAllAuthenticationPkiCtx(stP_AUTH_PROVIDER* provider, char* msg);
int P_ReleaseAllAuthenticationPolicyCtx(stP_AUTH_PROVIDER* provider, char* msg);
int P_ReleaseAllAuthenticationPolicyAccessCtx(stP_AUTH_PROVIDER* provider, char* msg);
