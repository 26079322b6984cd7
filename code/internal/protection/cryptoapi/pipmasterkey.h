#pragma once

// Master-key slots of the software provider. A master key's context is
// {sizeof(stCptKeyNode*), stCptMasterKeyHolder*}; its inner key is an AES-256
// key of export format 24 whose session is the detached pseudo-handle, so it
// outlives the temporary session it was made in. Other keys are wrapped
// under the inner key with AES-256-CBC, PKCS#5 padding, an appended IV and a
// CRC-32; the password blob wraps the inner key the same way under a
// PBKDF2-HMAC-SHA1 key (32000 iterations) of the password and the salt.

#include "cptmasterkey.h"

constexpr uint32_t PIP_MASTERKEY_BLOB_LEN = 129;
constexpr uint32_t PIP_MASTERKEY_PWD_ITERATIONS = 32000;

// Mode 0 creates the inner key and writes three split shares; mode 1
// rebuilds it from share 1 and share 2.
int pip4CreMasterKey(stCptSsnNode* session, stCptMasterKeyPar* par, stCptCtx* mkCtx);
int pip4ExportMasterKey(stCptKeyNode* masterKey, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                        uint32_t pwdLen, stCptBlob* out);
// -204 when the password or salt does not open the blob.
int pip4ImportMasterKey(stCptProvNode* node, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                        uint32_t pwdLen, const stCptBlob* in, stCptCtx* mkCtx);
int pip4DestroyMasterKey(stCptCtx* mkCtx, const char* label);
// A null output pointer only computes the blob's length.
int pip4WrapMasterKey(stCptCtx* mkCtx, stCptKeyNode* key, stCptBlob* out);
int pip4UnwrapMasterKey(stCptSsnNode* session, stCptCtx* mkCtx, stCptBlob* blob, stCptKeyProps* props);
