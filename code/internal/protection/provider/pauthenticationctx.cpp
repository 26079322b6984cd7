/*
 * Manages a provider's fixed table of authentication contexts. Setters check their input and let
 * Register claim the first free slot, getters search through Find, and releases end in Free, which
 * wipes the slot. A slot is live while its m_pOwner is set, so zeroing it is what frees it.
 * Handles are slot addresses: the table must stay in place while they are in use, and a copy of a
 * handle must not be used after its release, because a later registration may claim the same slot.
 * Opening a PKI provider also derives a key and registers its context.
 */
#include "pauthenticationctx.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <string>

#include "pdigest.h"
#include "preturninfo.h"

namespace
{
// Returns rc unchanged, so a caller can set the message and return in one statement; a null msg
// only drops the text.
int Say(char* msg, const char* text, int rc)
{
    if (msg != nullptr && text != nullptr)
    {
        P_setInfoMessage(text, msg);
    }
    return rc;
}

// The owner is the mark of a live slot. The kind could not serve, because P_AUTH_CTX_PKI is 0, the
// same value a wiped slot holds.
bool Live(const stP_AUTH_CTX& slot)
{
    return slot.m_pOwner != nullptr;
}

// Expects a live slot of this provider's table; callers check that first, since the table is used
// here without a null test.
void Free(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX* slot)
{
    if (slot->m_pKey != nullptr)
    {
        // The key must be wiped while it is still allocated. Unlike a memset just before delete,
        // OPENSSL_cleanse is not optimised away.
        OPENSSL_cleanse(slot->m_pKey, sizeof(*slot->m_pKey));
        delete slot->m_pKey;
    }
    // A policy-access grant ends with the policy context behind it.
    if (slot->m_ui4Kind == P_AUTH_CTX_POLICY)
    {
        // The slot can be claimed again later, and a kept m_pGrantedBy would then point at an
        // unrelated context. Only the link is cleared; the access slot itself stays live.
        for (stP_AUTH_CTX& other : provider->m_pTable->m_slots)
        {
            if (Live(other) && other.m_pGrantedBy == slot)
            {
                other.m_pGrantedBy = nullptr;
            }
        }
    }
    // Clears m_pOwner and so frees the slot. It has to come after the steps above, which still
    // read the key pointer and the kind.
    OPENSSL_cleanse(slot, sizeof(*slot));
    if (provider->m_pTable->m_ui4Count > 0)
    {
        --provider->m_pTable->m_ui4Count;
    }
}

bool EnsureTable(stP_AUTH_PROVIDER* provider)
{
    if (provider->m_pTable == nullptr)
    {
        // The parentheses zero the new table, so each slot starts with a null owner and counts as
        // free.
        provider->m_pTable = new (std::nothrow) stP_AUTH_CTX_TABLE();
    }
    return provider->m_pTable != nullptr;
}

// Takes ownership of key only when it returns 1; on failure the caller still has to wipe and
// delete it. length must leave room for a terminator in m_szText when the text is later compared
// as a string.
int Register(stP_AUTH_PROVIDER* provider, uint32_t kind, const void* text, size_t length, stP_BLOB* key,
             stP_AUTH_CTX** handle, char* msg)
{
    if (!EnsureTable(provider))
    {
        return Say(msg, "Out of memory!", -14);
    }
    for (stP_AUTH_CTX& slot : provider->m_pTable->m_slots)
    {
        if (!Live(slot))
        {
            // Besides clearing the slot, this supplies the zero byte after the copied text and
            // leaves m_pGrantedBy null until someone sets it.
            std::memset(&slot, 0, sizeof(slot));
            slot.m_ui4Kind = kind;
            slot.m_pOwner = provider;
            std::memcpy(slot.m_szText, text, length);
            slot.m_pKey = key;
            ++provider->m_pTable->m_ui4Count;
            // P_OpenAuthenticationProvider passes no handle; its context can still be fetched
            // later through P_GetAuthenticationCtx.
            if (handle != nullptr)
            {
                *handle = &slot;
            }
            return 1;
        }
    }
    return Say(msg, "No free authentication context", -14);
}

stP_AUTH_CTX* Find(const stP_AUTH_PROVIDER* provider, uint32_t kind, const char* text)
{
    if (provider == nullptr || provider->m_pTable == nullptr)
    {
        return nullptr;
    }
    for (stP_AUTH_CTX& slot : provider->m_pTable->m_slots)
    {
        if (!Live(slot))
            continue;
        // Kind 0 is answered by the first live slot whatever its kind, before text is looked at,
        // so text may be null here.
        if (kind == P_AUTH_CTX_PKI)
            return &slot;
        if (slot.m_ui4Kind != kind || text == nullptr)
            continue;
        // User keys are compared as raw bytes, so a zero byte does not end the comparison, and
        // text must offer 32 readable bytes. Policy names below are terminated strings.
        if (kind == P_AUTH_CTX_POLICY && std::memcmp(slot.m_szText, text, P_AUTH_USER_KEY_SIZE) == 0)
            return &slot;
        if (kind == P_AUTH_CTX_POLICY_ACCESS && std::strcmp(slot.m_szText, text) == 0)
            return &slot;
    }
    return nullptr;
}

bool Owns(const stP_AUTH_PROVIDER* provider, const stP_AUTH_CTX* slot)
{
    if (provider == nullptr || provider->m_pTable == nullptr || slot == nullptr)
        return false;
    const stP_AUTH_CTX* first = provider->m_pTable->m_slots;
    // Live comes last, so the slot is read only once its address is known to lie in this
    // provider's table. A handle from another provider is refused without being read.
    return slot >= first && slot < first + P_AUTH_CTX_SLOTS && Live(*slot);
}

// With pki false the kind is not checked, so the two policy release functions behave alike. A
// null, foreign or already freed handle then gives 1 and is left as it was.
int ReleaseOne(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, bool pki, char* msg)
{
    if (provider == nullptr || handle == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    stP_AUTH_CTX* slot = *handle;
    const bool kindMatches = slot != nullptr && Owns(provider, slot) &&
                             (pki ? slot->m_ui4Kind != P_AUTH_CTX_POLICY && slot->m_ui4Kind != P_AUTH_CTX_POLICY_ACCESS
                                  : true);
    if (!kindMatches)
    {
        return pki ? Say(msg, "No such authentication context", -8) : 1;
    }
    Free(provider, slot);
    *handle = nullptr;
    return 1;
}

// kind matters only when pki is false. Without a table nothing was ever registered, so that counts
// as success.
int ReleaseAll(stP_AUTH_PROVIDER* provider, bool pki, uint32_t kind)
{
    if (provider == nullptr)
    {
        return -1;
    }
    if (provider->m_pTable == nullptr)
    {
        return 1;
    }
    for (stP_AUTH_CTX& slot : provider->m_pTable->m_slots)
    {
        if (!Live(slot))
            continue;
        // PKI is defined by exclusion: a live slot of neither policy kind matches.
        const bool match = pki ? slot.m_ui4Kind != P_AUTH_CTX_POLICY && slot.m_ui4Kind != P_AUTH_CTX_POLICY_ACCESS
                               : slot.m_ui4Kind == kind;
        if (match)
        {
            Free(provider, &slot);
        }
    }
    return 1;
}
} // namespace

int P_SetAuthenticationPkiCtx(stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle, char* msg)
{
    if (provider == nullptr || text == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    // The split is at the first colon, so a password may contain colons: "ann:a:b" gives user
    // "ann" and password "a:b".
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == 0)
    {
        return Say(msg, "Invalid user or password", -1);
    }
    const std::string user(text, colon);
    const std::string password(colon + 1);
    // These limits also bound the stored text to 255 + 1 + 255 = 511 characters, which fits the
    // 1024-byte slot text, so Register needs no length check.
    if (user.size() > 255 || password.size() > 255)
    {
        return Say(msg, "Invalid user or password", -1);
    }
    auto* key = new (std::nothrow) stP_BLOB();
    if (key == nullptr)
    {
        return Say(msg, "Out of memory!", -14);
    }
    stP_RETURNINFO info{};
    if (P_PKCS5GetKey(user.c_str(), password.c_str(), key, &info) != 1)
    {
        delete key;
        return Say(msg, "Failed to create PKCS#5 key", 0);
    }
    const int rc = Register(provider, P_AUTH_CTX_PKI, text, std::strlen(text), key, handle, msg);
    // Register did not take the key, so it is wiped and freed here.
    if (rc != 1)
    {
        OPENSSL_cleanse(key, sizeof(*key));
        delete key;
    }
    return rc;
}

int P_SetAuthenticationPolicyCtx(stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle,
                                 char* msg)
{
    if (provider == nullptr || text == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    // Copies exactly 32 bytes whatever they contain, so a shorter string must not be passed.
    return Register(provider, P_AUTH_CTX_POLICY, text, P_AUTH_USER_KEY_SIZE, nullptr, handle, msg);
}

int P_SetAuthenticationPolicyAccessCtx(stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle,
                                       char* msg)
{
    if (provider == nullptr || text == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    const size_t length = std::strlen(text);
    // A name of 1023 characters still fits and leaves the last byte zero, which the strcmp in Find
    // relies on.
    if (length >= P_AUTH_TEXT_SIZE)
    {
        return Say(msg, "Policy name too long", -16);
    }
    return Register(provider, P_AUTH_CTX_POLICY_ACCESS, text, length, nullptr, handle, msg);
}

int P_SetAuthenticationCtx(uint32_t kind, stP_AUTH_PROVIDER* provider, const char* text, stP_AUTH_CTX** handle,
                           char* msg)
{
    switch (kind)
    {
    case P_AUTH_CTX_PKI:
        return P_SetAuthenticationPkiCtx(provider, text, handle, msg);
    case P_AUTH_CTX_POLICY:
        return P_SetAuthenticationPolicyCtx(provider, text, handle, msg);
    case P_AUTH_CTX_POLICY_ACCESS:
        return P_SetAuthenticationPolicyAccessCtx(provider, text, handle, msg);
    default:
        return Say(msg, "Unsupported authentication context", -9);
    }
}

int P_GetAuthenticationPkiCtx(const stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg)
{
    return P_GetAuthenticationCtx(P_AUTH_CTX_PKI, provider, nullptr, handle, msg);
}

int P_GetAuthenticationPolicyCtx(const stP_AUTH_PROVIDER* provider, const char* key, stP_AUTH_CTX** handle,
                                 char* msg)
{
    return P_GetAuthenticationCtx(P_AUTH_CTX_POLICY, provider, key, handle, msg);
}

int P_GetAuthenticationPolicyAccessCtx(const stP_AUTH_PROVIDER* provider, const char* policy,
                                       stP_AUTH_CTX** handle, char* msg)
{
    return P_GetAuthenticationCtx(P_AUTH_CTX_POLICY_ACCESS, provider, policy, handle, msg);
}

int P_GetAuthenticationCtx(uint32_t kind, const stP_AUTH_PROVIDER* provider, const char* text,
                           stP_AUTH_CTX** handle, char* msg)
{
    if (kind != P_AUTH_CTX_PKI && kind != P_AUTH_CTX_POLICY && kind != P_AUTH_CTX_POLICY_ACCESS)
    {
        return Say(msg, "Unsupported authentication context", -9);
    }
    if (handle == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    // Find also returns null for a null provider or one without a table, so both give -8 here, not
    // "Null input".
    stP_AUTH_CTX* slot = Find(provider, kind, text);
    if (slot == nullptr)
    {
        return Say(msg, "No such authentication context", -8);
    }
    *handle = slot;
    return 1;
}

int P_ReleaseAuthenticationPkiCtx(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg)
{
    return ReleaseOne(provider, handle, true, msg);
}

int P_ReleaseAuthenticationPolicyCtx(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg)
{
    return ReleaseOne(provider, handle, false, msg);
}

int P_ReleaseAuthenticationPolicyAccessCtx(stP_AUTH_PROVIDER* provider, stP_AUTH_CTX** handle, char* msg)
{
    return ReleaseOne(provider, handle, false, msg);
}

int P_ReleaseAllAuthenticationPkiCtx(stP_AUTH_PROVIDER* provider, char* /*msg*/)
{
    return ReleaseAll(provider, true, P_AUTH_CTX_PKI);
}

int P_ReleaseAllAuthenticationPolicyCtx(stP_AUTH_PROVIDER* provider, char* /*msg*/)
{
    return ReleaseAll(provider, false, P_AUTH_CTX_POLICY);
}

int P_ReleaseAllAuthenticationPolicyAccessCtx(stP_AUTH_PROVIDER* provider, char* /*msg*/)
{
    return ReleaseAll(provider, false, P_AUTH_CTX_POLICY_ACCESS);
}

int P_OpenAuthenticationProvider(uint32_t kind, const char* string, stP_AUTH_PROVIDER** provider, char* msg)
{
    if (provider == nullptr || string == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    if (kind != P_AUTH_PROVIDER_PKI && kind != P_AUTH_PROVIDER_ZAV)
    {
        return Say(msg, "Unsupported authentication provider", -9);
    }
    auto* p = new (std::nothrow) stP_AUTH_PROVIDER();
    if (p == nullptr)
    {
        return Say(msg, "Out of memory!", -14);
    }
    *provider = p;
    // From here the caller owns the provider even if a later step fails, for example with -16 or a
    // rejected password string, and must still close it.
    const char* scheme = kind == P_AUTH_PROVIDER_PKI ? "pki://" : "zav://";
    if (std::strncmp(string, scheme, 6) != 0)
    {
        return 1;
    }
    const char* rest = string + 6;
    if (std::strlen(rest) >= P_AUTH_TEXT_SIZE)
    {
        return Say(msg, "Authentication string too long", -16);
    }
    p->m_ui4Kind = kind;
    std::strcpy(p->m_szString, rest);
    p->m_ui1Configured = 1;
    // A policy name alone proves nothing: access to it is granted by a
    // password authentication only.
    return kind == P_AUTH_PROVIDER_PKI ? P_SetAuthenticationPkiCtx(p, rest, nullptr, msg) : 1;
}

int P_CloseAuthenticationProvider(stP_AUTH_PROVIDER** provider, char* /*msg*/)
{
    if (provider == nullptr || *provider == nullptr)
    {
        return 1;
    }
    stP_AUTH_PROVIDER* p = *provider;
    if (p->m_pTable != nullptr)
    {
        // Freeing slot by slot wipes and deletes the PKI keys; deleting the table alone would leak
        // them.
        for (stP_AUTH_CTX& slot : p->m_pTable->m_slots)
        {
            if (Live(slot))
            {
                Free(p, &slot);
            }
        }
        delete p->m_pTable;
    }
    // For a PKI provider m_szString holds the user and password in plain text, so it is wiped
    // before the memory is given back.
    OPENSSL_cleanse(p, sizeof(*p));
    delete p;
    *provider = nullptr;
    return 1;
}
