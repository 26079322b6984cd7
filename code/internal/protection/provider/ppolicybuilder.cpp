/*
 * Creates, configures and clears the policy image under construction. Creation fills in the fixed
 * header fields, setters overwrite single fields or copy whole blocks into the header, and each
 * reset drops the records of one kind. Records and header counts describe the same content, so a
 * reset that has a count in the header zeroes it in the same step. Setters take the builder
 * itself, while create, destroy and the resets take the address of the handle.
 */
#include "ppolicybuilder.h"

#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <openssl/crypto.h>

#include "ppolicybuildercore.h"

using namespace zavpolicybuilder;

namespace
{
// Shares the null checks of the reset functions. body gets a valid builder and has no way to
// report failure, so the result is then 1.
template <typename F> int Reset(stP_POLICYBUILDER** builder, char* msg, F body)
{
    if (builder == nullptr || *builder == nullptr)
    {
        return NullInput(msg);
    }
    body(**builder);
    return 1;
}

// clear() would keep the capacity. Swapping with an empty temporary hands it the old buffer, which
// is freed at the end of the statement. The allocator is a template parameter so that vectors with
// their own allocator are accepted too.
template <typename T, typename A> void Release(std::vector<T, A>& v)
{
    std::vector<T, A>().swap(v);
}
} // namespace

int P_createPolicyBuilder(stP_POLICYBUILDER** builder, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    auto* b = new (std::nothrow) stP_POLICYBUILDER();
    if (b == nullptr)
    {
        return OutOfMemory(msg);
    }
    stP_POLICY_HEADER& h = b->m_header;
    // Counts and offsets start at zero; only the fields set below differ in a new builder.
    memset(&h, 0, sizeof(h));
    h.m_ui4Magic = P_POLICY_MAGIC;
    h.m_ui4Version = P_POLICY_VERSION;
    // Seconds since the epoch, cut to 32 bits; P_setPolicyTimestamp can replace the value.
    h.m_ui4Timestamp = static_cast<uint32_t>(time(nullptr));
    h.m_ui4HeaderSize = P_POLICY_HEADER_SIZE;
    for (unsigned int i = 0; i < P_POLICY_USER_BUCKETS; ++i)
    {
        // Record sizes grow by 8 bytes per bucket: bucket 0 holds 16-byte records, bucket 1
        // 24-byte and bucket 2 32-byte ones.
        h.m_userBuckets[i].m_ui4RecordSize = 16 + 8 * i;
    }
    h.m_ui4TrustedAppRecordSize = P_TRUSTED_APP_RECORD_SIZE;
    *builder = b;
    return 1;
}

int P_destroyPolicyBuilder(stP_POLICYBUILDER** builder, char*)
{
    if (builder != nullptr)
    {
        if (*builder != nullptr)
        {
            // The header carries the shared-memory key block and the token configuration, so it is
            // wiped before the memory is released.
            OPENSSL_cleanse(&(*builder)->m_header, sizeof((*builder)->m_header));
        }
        // Deleting null does nothing, so a second call on the cleared handle also gives 1.
        delete *builder;
        *builder = nullptr;
    }
    return 1;
}

// Defines one exported setter per use; the name must match a declaration in the header file. The
// value is stored as given, without a range check.
#define ZAV_BUILDER_SETTER(name, field)                                                                      \
    int name(stP_POLICYBUILDER* builder, uint32_t value, char* msg)                                          \
    {                                                                                                        \
        if (builder == nullptr)                                                                              \
        {                                                                                                    \
            return NullInput(msg);                                                                           \
        }                                                                                                    \
        builder->m_header.field = value;                                                                     \
        return 1;                                                                                            \
    }

ZAV_BUILDER_SETTER(P_setPolicyTimestamp, m_ui4Timestamp)
ZAV_BUILDER_SETTER(P_setPolicyLockingMode, m_ui4LockingMode)
ZAV_BUILDER_SETTER(P_setPolicyLogAllCallouts, m_ui4LogAllCallouts)
ZAV_BUILDER_SETTER(P_setEmptyString, m_ui4EmptyStringMode)
ZAV_BUILDER_SETTER(P_setUserCaseSensitive, m_ui4UserNameFolding)
#undef ZAV_BUILDER_SETTER

int P_getPolicyLockingMode(const stP_POLICYBUILDER* builder, uint32_t* mode, char* msg)
{
    if (builder == nullptr || mode == nullptr)
    {
        return NullInput(msg);
    }
    *mode = builder->m_header.m_ui4LockingMode;
    return 1;
}

int P_setPolicyShmIpcConfig(stP_POLICYBUILDER* builder, const unsigned char* keyBlockAndWord, char* msg)
{
    if (builder == nullptr || keyBlockAndWord == nullptr)
    {
        return NullInput(msg);
    }
    // The input must hold 116 bytes: 0 to 111 are the key block, 112 to 115 the word. memcpy reads
    // the word without needing it to be aligned.
    memcpy(builder->m_header.m_abShmKeyBlock, keyBlockAndWord, P_SHM_KEY_BLOCK_SIZE);
    memcpy(&builder->m_header.m_ui4ShmConfig, keyBlockAndWord + P_SHM_KEY_BLOCK_SIZE, sizeof(uint32_t));
    return 1;
}

int P_setPolicyTokenConfig(stP_POLICYBUILDER* builder, const unsigned char* block, char* msg)
{
    if (builder == nullptr || block == nullptr)
    {
        return NullInput(msg);
    }
    // No size is passed, so block must offer all 1040 bytes.
    memcpy(builder->m_header.m_abTokenConfig, block, P_TOKEN_CONFIG_SIZE);
    return 1;
}

// The pointer leads into the builder itself: it shows later changes and is valid only until the
// builder is destroyed.
const stP_POLICY_HEADER* P_getPolicyBuilderHeader(const stP_POLICYBUILDER* builder)
{
    return builder != nullptr ? &builder->m_header : nullptr;
}

int P_resetCharacterMapArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_charMaps);
                     b.m_header.m_ui4CharMapCount = 0;
                 });
}

int P_resetCustomFormatMetaDataArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     // The section size goes with the count, since it describes the same dropped
                     // records. The codepoint tables have their own reset.
                     Release(b.m_customFormats);
                     b.m_header.m_ui4CustomFormatCount = 0;
                     b.m_header.m_ui4CustomFormatSize = 0;
                 });
}

int P_resetCustomFormatCodepointMap(stP_POLICYBUILDER** builder, char* msg)
{
    // Drops only the tables; the custom-format records with their count and size stay.
    return Reset(builder, msg, [](stP_POLICYBUILDER& b) { Release(b.m_codepointTables); });
}

int P_resetDataElementArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_dataElements);
                     b.m_header.m_ui4DataElementCount = 0;
                 });
}

int P_resetRoleAccessArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_roles);
                     b.m_header.m_ui4RoleCount = 0;
                 });
}

int P_resetUserArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     // Each bucket has its own count next to the overall user count, and both must
                     // return to zero together. The bucket record sizes stay, as they are set only
                     // at creation.
                     for (unsigned int i = 0; i < P_POLICY_USER_BUCKETS; ++i)
                     {
                         Release(b.m_buckets[i]);
                         b.m_header.m_userBuckets[i].m_ui4Count = 0;
                     }
                     b.m_header.m_ui4UserCount = 0;
                 });
}

int P_resetKeyArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_keyIdKeys);
                     b.m_header.m_ui4KeyIdKeyCount = 0;
                 });
}

int P_resetTrustedApplicationArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_trustedApps);
                     b.m_header.m_ui4TrustedAppCount = 0;
                 });
}

int P_resetFPEPropElementArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_fpeProps);
                     b.m_header.m_ui4FpePropCount = 0;
                 });
}

int P_resetFPEIVCodeBookElementArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg, [](stP_POLICYBUILDER& b) { Release(b.m_ivCodebooks); });
}

// Hashes are ordered as signed numbers: 0xFFFFFFFF counts as -1 and comes before 1. A binary
// search over the sorted list has to compare the same way. Equal hashes give false both ways, as
// std::sort requires.
bool P_sortOnHashid(const st_USER_ROLE& a, const st_USER_ROLE& b)
{
    return static_cast<int32_t>(a.m_ui4Hash) < static_cast<int32_t>(b.m_ui4Hash);
}

bool P_sortOnMemberName(const st_USER_ROLE& a, const st_USER_ROLE& b)
{
    // The bound keeps the comparison inside the array even when a name fills it without a
    // terminator. The order is by byte value, so in ASCII "Bob" comes before "ann".
    return strncmp(a.m_szName, b.m_szName, sizeof(a.m_szName)) < 0;
}
