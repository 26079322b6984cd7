#pragma once

#include <cstdint>

#include "ppolicyshm.h"
#include "preturninfo.h"

struct stP_ARRAY;

// The policy image under construction: the 1664-byte header exactly as it
// will be serialised, plus the records of every kind. Counts and offsets in
// the header follow the adds; the offsets are right for the fill order roles,
// character maps, custom formats, data elements, users, key-id keys, trusted
// applications, FPE properties, FPE IV codebook. Protector clients read the
// serialised image byte for byte.
struct stP_POLICYBUILDER;

constexpr unsigned int P_POLICY_HEADER_SIZE = 1664;
constexpr unsigned int P_CHARACTERMAP_RECORD_SIZE = 520;
constexpr unsigned int P_CUSTOMFORMAT_RECORD_SIZE = 88;
constexpr unsigned int P_DATAELEMENT_RECORD_SIZE = 296;
constexpr unsigned int P_ACCESS_ENTRY_SIZE = 12;
constexpr unsigned int P_KEYID_RECORD_SIZE = 168;
constexpr unsigned int P_TRUSTED_APP_RECORD_SIZE = 193;
constexpr unsigned int P_FPE_PROP_RECORD_SIZE = 368;
constexpr unsigned int P_FPE_IV_CODEBOOK_SIZE = 4008;
constexpr unsigned int P_FPE_IV_CODEBOOK_DATA = 4004;
constexpr unsigned int P_TOKEN_CONFIG_SIZE = 1040;
constexpr unsigned int P_SHM_KEY_BLOCK_SIZE = 112;

#pragma pack(push, 1)
struct stP_CHARACTERMAP_RECORD
{
    uint32_t m_ui4Type;
    unsigned char m_abInputSet[256];
    unsigned char m_abOutputSet[256];
    uint32_t m_ui4Base;
};

struct stP_CUSTOMFORMAT_RECORD
{
    uint32_t m_ui4Type;
    uint32_t m_ui4IndexOffset; // from the start of the custom-format section
    uint32_t m_ui4ListOffset;
    uint32_t m_ui4Base;
    uint32_t m_ui4AsciiAllowed;
    char m_szLabel[64];
    uint32_t m_ui4Reserved;
};

struct stP_DATAELEMENT_ACCESS
{
    uint8_t m_ui1Operations; // 1 delete, 2 protect, 4 reprotect, 8 unprotect, 16 create, 32 manage
    uint8_t m_ui1Reserved1;
    uint8_t m_ui1AuditSuccess;
    uint8_t m_ui1AuditFailure;
    uint8_t m_ui1MaskLeft;  // bits 1-7 count, bit 0 mode
    uint8_t m_ui1MaskRight; // bits 1-7 count
    uint8_t m_abReserved6[2];
    uint8_t m_ui1MaskCharacter; // 0: no mask
    uint8_t m_ui1NoAccessOperation;
    uint8_t m_ui1NoPermission;
    uint8_t m_ui1Revoked;
};

struct stP_TRUSTED_APP
{
    char m_szName[64];
    char m_szApplicationName[64];
    char m_szApplicationUser[64];
    uint8_t m_ui1AuditSuccess;
};
#pragma pack(pop)

static_assert(sizeof(stP_CHARACTERMAP_RECORD) == P_CHARACTERMAP_RECORD_SIZE, "character map layout");
static_assert(sizeof(stP_CUSTOMFORMAT_RECORD) == P_CUSTOMFORMAT_RECORD_SIZE, "custom format layout");
static_assert(sizeof(stP_DATAELEMENT_ACCESS) == P_ACCESS_ENTRY_SIZE, "access entry layout");
static_assert(sizeof(stP_TRUSTED_APP) == P_TRUSTED_APP_RECORD_SIZE, "trusted application layout");

// Input of P_addPolicyCustomFormatCodepointMap; the builder takes ownership of
// m_pCodepoints (malloc'ed, strictly ascending, low 16 bits used).
struct stP_CUSTOMFORMAT_CODEPOINTS
{
    uint32_t m_ui4Type;
    uint32_t m_ui4Count;
    uint32_t* m_pCodepoints;
};

// Input of P_addFPEIVCodeBook: data of at least 4004 bytes and the IV token
// element's 652-byte codebook-share record.
struct stP_FPEIVCODEBOOK
{
    uint64_t m_ui8Unused;
    const unsigned char* m_pData;
    unsigned char m_abRecord[652];
};

// Element of the publisher's user list.
struct st_USER_ROLE
{
    uint32_t m_ui4Hash;
    uint32_t m_ui4RoleId;
    char m_szName[256];
};

// Every function: 1 on success; -1 "Null input" for a missing pointer, -1
// "Invalid record size" for a wrong record size, -14 "Out of memory!".
int P_createPolicyBuilder(stP_POLICYBUILDER** builder, char* msg);
int P_destroyPolicyBuilder(stP_POLICYBUILDER** builder, char* msg);

int P_setPolicyTimestamp(stP_POLICYBUILDER* builder, uint32_t timestamp, char* msg);
int P_setPolicyLockingMode(stP_POLICYBUILDER* builder, uint32_t mode, char* msg);
int P_getPolicyLockingMode(const stP_POLICYBUILDER* builder, uint32_t* mode, char* msg);
int P_setPolicyLogAllCallouts(stP_POLICYBUILDER* builder, uint32_t value, char* msg);
int P_setEmptyString(stP_POLICYBUILDER* builder, uint32_t mode, char* msg);
int P_setUserCaseSensitive(stP_POLICYBUILDER* builder, uint32_t folded, char* msg);
// keyBlockAndWord: the 112-byte key block followed by the 32-bit word.
int P_setPolicyShmIpcConfig(stP_POLICYBUILDER* builder, const unsigned char* keyBlockAndWord, char* msg);
int P_setPolicyTokenConfig(stP_POLICYBUILDER* builder, const unsigned char* block, char* msg);
// The header as it stands (counts, offsets, flags).
const stP_POLICY_HEADER* P_getPolicyBuilderHeader(const stP_POLICYBUILDER* builder);

int P_resetCharacterMapArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetCustomFormatMetaDataArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetCustomFormatCodepointMap(stP_POLICYBUILDER** builder, char* msg);
int P_resetDataElementArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetRoleAccessArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetUserArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetKeyArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetTrustedApplicationArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetFPEPropElementArray(stP_POLICYBUILDER** builder, char* msg);
int P_resetFPEIVCodeBookElementArray(stP_POLICYBUILDER** builder, char* msg);

int P_addPolicyCharacterMap(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg);
int P_addPolicyCustomFormatMetaData(stP_POLICYBUILDER* builder, const void* record, unsigned int size,
                                    char* msg);
int P_addPolicyCustomFormatCodepointMap(stP_POLICYBUILDER* builder, stP_CUSTOMFORMAT_CODEPOINTS* codepoints,
                                        unsigned int size, char* msg);
int P_addPolicyDataElement(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg);
// entries: a P_ array of 12-byte access entries, copied.
int P_addRoleAccess(stP_POLICYBUILDER* builder, uint32_t roleId, const stP_ARRAY* entries, char* msg);
// -18 "Length of username is too long or zero" for 0 or more than 255 characters.
int P_addPolicyUser(stP_POLICYBUILDER* builder, const char* name, uint32_t hash, uint32_t roleId, char* msg);
int P_addKeyWithKeyId(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg);
int P_addTrustedApplication(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg);
int P_addFPEProp(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg);
// 0 and nothing added while there is no FPE property.
int P_addFPEIVCodeBook(stP_POLICYBUILDER* builder, const stP_FPEIVCODEBOOK* codebook, unsigned int size,
                       uint32_t value, char* msg);

// The image size (also written to header 448); 0 for a null builder.
unsigned int P_getPolicyBuilderSize(stP_POLICYBUILDER* builder);
// Writes the image. size: capacity in, bytes written out. A null buffer
// stores the needed size and gives -16; a capacity below the size gives -16
// "Policy data exceeds shared memory size".
int P_serializePolicyBuilder(stP_POLICYBUILDER* builder, void* buffer, unsigned int* size, char* msg);

bool P_sortOnHashid(const st_USER_ROLE& a, const st_USER_ROLE& b);
bool P_sortOnMemberName(const st_USER_ROLE& a, const st_USER_ROLE& b);
