#pragma once

// Master keys: key handles that protect other keys. A master key is created
// at random and handed out as three split shares of which any two rebuild
// it, or exported as a password-protected blob and imported from one. Other
// keys are exported under it with cptExportKey (type CPT_EXPORT_ENCRYPTED,
// the master key as wrapping key) and imported back with cptImportKey.
// cptDestroyKey releases it. It needs a provider node but no session.

#include "cpt.h"

constexpr uint32_t CPT_MASTERKEY_SHARE_SIZE = 128;
constexpr uint32_t CPT_MASTERKEY_NAME_SIZE = 64;

enum eCptMasterKeyMode : int32_t
{
    CPT_MASTERKEY_CREATE = 0,  // new key; the shares are written
    CPT_MASTERKEY_REBUILD = 1, // from share 1 and share 2
};

struct stCptMasterKeyPar
{
    int32_t i4Mode;
    char szName[CPT_MASTERKEY_NAME_SIZE];
    uint32_t ui4ShareLen; // out of mode 0, in of mode 1
    uint8_t aShare1[CPT_MASTERKEY_SHARE_SIZE];
    uint8_t aShare2[CPT_MASTERKEY_SHARE_SIZE];
    uint8_t aShare3[CPT_MASTERKEY_SHARE_SIZE];
};

// The software provider's master-key context holds {sizeof(stCptKeyNode*),
// holder}: the inner key does all cipher work of the master key.
struct stCptMasterKeyHolder
{
    stCptKeyNode* pInnerKey;
};

// The inner key of a master-key handle, or null when it has none.
stCptKeyNode* cptiMasterInnerKey(const stCptKeyNode* masterKey);

// Creates (mode 0) or rebuilds (mode 1) a master key in a temporary session
// on the node; -1 for a null argument or the built-in node.
int cptCreateMasterKey(stCptProvNode* node, stCptMasterKeyPar* par, stCptKeyNode** masterKey);
// The password blob (129 bytes from the software provider); a null output
// pointer asks for the length; -16 short; -1 an empty salt or password.
int cptExportMasterKey(stCptKeyNode* masterKey, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                       uint32_t pwdLen, stCptBlob* out);
// -204 for a wrong password or salt; -1 for a blob of another length.
int cptImportMasterKey(stCptProvNode* node, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                       uint32_t pwdLen, const stCptBlob* in, stCptKeyNode** masterKey);
// Exports the inner key: CPT_EXPORT_SPLIT into three equal blobs (128 bytes
// each hold one 127-byte share).
int cptSplitKey(stCptKeyNode* masterKey, const stCptExportPar* par, stCptBlob* blobs, uint32_t count);
