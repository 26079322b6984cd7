/*
 * Makes, loads and destroys key nodes, which tie a provider's key context to its properties,
 * provider and session. The creating calls check their arguments, take a zeroed node, let the
 * provider fill keyCtx and finish in handOutKey; cptCreateKeyPair does that last step by hand for
 * its two nodes. The caller's pointer is written on success alone. A node belongs to the caller
 * until cptDestroyKey succeeds, and a key of a real session must be destroyed before that session
 * is closed, because the node points to it.
 */
#include "cpt.h"
#include "creturncode.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace
{

void* memParam1(const stCptMemPar* mem)
{
    return mem ? mem->pvParam1 : nullptr;
}

void* memParam2(const stCptMemPar* mem)
{
    return mem ? mem->pvParam2 : nullptr;
}

stCptKeyNode* allocKey(const stCptMemPar* mem)
{
    auto* key = static_cast<stCptKeyNode*>(cptiMalloc(sizeof(stCptKeyNode), memParam1(mem), memParam2(mem)));
    if (key != nullptr)
    {
        // Later code relies on the zeros: cptDestroyKey takes i4IsMasterKey 1 for a master key,
        // and cptGetKey fills in just three of the properties before the provider sees them.
        memset(key, 0, sizeof(*key));
    }
    return key;
}

void freeKey(stCptKeyNode* key, const stCptMemPar* mem)
{
    // The node embeds the key context and the properties, so it is wiped before its memory goes
    // back to the hooks.
    OPENSSL_cleanse(key, sizeof(*key));
    cptiFree(key, memParam1(mem), memParam2(mem));
}

// Hands out a key made for `session` by its provider, its properties those
// given (or, without them, those the provider set), or on failure wipes
// and frees it.
int handOutKey(int rc, stCptKeyNode* made, const stCptKeyProps* props, stCptSsnNode* provided,
               stCptSsnNode* session, const stCptMemPar* mem, stCptKeyNode** key)
{
    if (rc != RC_SUCCESS)
    {
        freeKey(made, mem);
        return rc;
    }
    if (props != nullptr)
    {
        made->props = *props;
    }
    // Read from `provided`, since `session` may be a pseudo session handle that must not be
    // dereferenced. The handle itself is stored, and cptDestroyKey later recognizes it.
    made->pProvNode = provided->pProvNode;
    made->pSession = session;
    *key = made;
    return RC_SUCCESS;
}

// The session's provider seeded for a new key: 0 when the session has none.
int seedProvider(stCptSsnNode* session)
{
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    return cptiSeedRandom(&session->ssnCtx, 2, session->pProvNode->pFuncs->SeedRandom);
}

// A key type of keyTable and a valid export format.
bool propsValid(const stCptKeyProps* props)
{
    return cptiFindKeyType(props->ui4KeyType) != nullptr && cptiIsValidExportFormat(props->ui4ExportFormat);
}

bool isRealSession(const stCptSsnNode* session)
{
    return session != nullptr && !cptiIsPseudoSession(session);
}

// Reads at most limit + 1 characters, so an unterminated or very long text is not scanned to its
// end. With limit 31, a label of 40 characters gives 32, which the caller sees as too long.
size_t boundedLen(const char* text, size_t limit)
{
    return strnlen(text, limit + 1);
}

} // namespace

int cptCreateKey(stCptSsnNode* session, const stCptKeyProps* props, stCptKeyNode** key)
{
    // The order matters: propsValid has to reject an unknown key type before the result of
    // cptiFindKeyType is dereferenced. Asymmetric types are refused here and are made in pairs by
    // cptCreateKeyPair.
    if (!isRealSession(session) || props == nullptr || key == nullptr || !propsValid(props) ||
        cptiFindKeyType(props->ui4KeyType)->ui4Class == CPT_KEYCLASS_ASYMMETRIC)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = seedProvider(session);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stCptFuncs* funcs = session->pProvNode->pFuncs;
    stCptKeyNode* made = allocKey(nullptr);
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // There is no value to import, so null and length 0 go with the flag 1, where cptSetKey passes
    // the caller's bytes with 0.
    rc = funcs->SetKeyValue(session, &made->keyCtx, props, nullptr, 0, 1, nullptr);
    return handOutKey(rc, made, props, session, session, nullptr, key);
}

int cptSetKey(stCptSsnNode* session, const stCptKeyProps* props, const uint8_t* value, uint32_t len,
              const stCptMemPar* mem, stCptKeyNode** key)
{
    // Accepts a real session or the clear and scrambled pseudo sessions, but not the detached one.
    // Memory parameters are allowed with a pseudo session alone, the same rule that cptDestroyKey
    // applies when the key is freed.
    if (session == nullptr || session == CPT_SSN_DETACHED || props == nullptr || value == nullptr ||
        key == nullptr || (mem != nullptr && isRealSession(session)) || !propsValid(props))
    {
        return RC_INVALID_PARAMETER;
    }
    // Pseudo sessions have no node of their own, so the built-in session lends them its provider.
    stCptSsnNode* actual = isRealSession(session) ? session : &pipSsnNode;
    if (actual->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stCptKeyNode* made = allocKey(mem);
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // The clear handle travels as the value 1; the scrambled one as the built-in session.
    stCptSsnNode* handed = (session == CPT_SSN_CLEAR) ? CPT_SSN_CLEAR : actual;
    int rc = actual->pProvNode->pFuncs->SetKeyValue(handed, &made->keyCtx, props, value, len, 0, mem);
    return handOutKey(rc, made, props, actual, session, mem, key);
}

int cptGetKey(stCptSsnNode* session, const char* label, const char* keyName, stCptKeyNode** key)
{
    // Both names must have 1 to 63 characters. This check is what bounds the two strcpy calls
    // below.
    if (!isRealSession(session) || label == nullptr || keyName == nullptr || key == nullptr ||
        label[0] == 0 || keyName[0] == 0 || boundedLen(label, 63) > 63 || boundedLen(keyName, 63) > 63)
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stCptKeyNode* made = allocKey(nullptr);
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    made->props.ui4IsKeyToken = 1;
    strcpy(made->props.szLabel, label);
    strcpy(made->props.szKeyId, keyName);
    // The provider completes the properties in place, which is why handOutKey gets null properties
    // here and keeps what it finds in the node.
    int rc = session->pProvNode->pFuncs->LoadKeyLabel(session, &made->keyCtx, &made->props);
    // The loaded key context must be released by the provider first; handOutKey then frees the
    // node because rc is no longer a success.
    if (rc == RC_SUCCESS && !propsValid(&made->props))
    {
        // What the provider found is not a key this library can use.
        session->pProvNode->pFuncs->DestroyKey(&made->keyCtx, label, made->props.ui4KeyType, nullptr);
        rc = RC_INVALID_PARAMETER;
    }
    return handOutKey(rc, made, nullptr, session, session, nullptr, key);
}

int cptCreatePwdKey(stCptSsnNode* session, const stCptKeyProps* props, const stCptPwdPar* par,
                    const uint8_t* pwd, uint32_t pwdLen, const uint8_t* salt, uint32_t saltLen,
                    stCptKeyNode** key)
{
    // Only the two listed derivation methods and symmetric key types pass. The provider is not
    // reseeded as in cptCreateKey, since the key comes from the password and salt.
    if (!isRealSession(session) || props == nullptr || par == nullptr || pwd == nullptr || salt == nullptr ||
        key == nullptr || (par->ui4Method != CPT_PBE_PIP && par->ui4Method != CPT_PBE_PKCS5V2) ||
        !propsValid(props) || cptiFindKeyType(props->ui4KeyType)->ui4Class != CPT_KEYCLASS_SYMMETRIC)
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stCptKeyNode* made = allocKey(nullptr);
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    int rc = session->pProvNode->pFuncs->CreatePwdKey(session, par->ui4Method, par->ui4Iterations, pwd,
                                                      pwdLen, salt, saltLen, props, &made->keyCtx);
    return handOutKey(rc, made, props, session, session, nullptr, key);
}

int cptCreateKeyPair(stCptSsnNode* session, const stCptKeyProps* privProps, const stCptKeyProps* pubProps,
                     stCptKeyNode** privKey, stCptKeyNode** pubKey)
{
    if (!isRealSession(session) || privProps == nullptr || pubProps == nullptr || privKey == nullptr ||
        pubKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Both halves must have the same modulus size: a 1024-bit private key with a 2048-bit public
    // key matches neither pair and is refused.
    const bool pair1024 =
        privProps->ui4KeyType == CPT_KEY_RSA1024_PRIVATE && pubProps->ui4KeyType == CPT_KEY_RSA1024_PUBLIC;
    const bool pair2048 =
        privProps->ui4KeyType == CPT_KEY_RSA2048_PRIVATE && pubProps->ui4KeyType == CPT_KEY_RSA2048_PUBLIC;
    if (!pair1024 && !pair2048)
    {
        return RC_INVALID_PARAMETER;
    }
    // Labels matter for token keys alone, and those need 1 to 31 characters; for other keys
    // szLabel is not looked at.
    for (const stCptKeyProps* props : {privProps, pubProps})
    {
        if (props->ui4IsKeyToken != 0)
        {
            size_t n = boundedLen(props->szLabel, 31);
            if (n == 0 || n > 31)
            {
                return RC_INVALID_PARAMETER;
            }
        }
    }
    int rc = seedProvider(session);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stCptFuncs* funcs = session->pProvNode->pFuncs;
    stCptKeyNode* priv = allocKey(nullptr);
    stCptKeyNode* pub = allocKey(nullptr);
    // One of the two may have been allocated. cptiFree ignores null, and a fresh node holds just
    // zeros, so no wipe is needed.
    if (priv == nullptr || pub == nullptr)
    {
        cptiFree(priv, nullptr, nullptr);
        cptiFree(pub, nullptr, nullptr);
        return RC_OUT_OF_MEMORY;
    }
    // From here both nodes may hold key material, so a failure wipes the two of them and neither
    // output pointer is touched.
    rc = funcs->CreateKeyPair(&session->ssnCtx, &priv->keyCtx, &pub->keyCtx, privProps, pubProps);
    if (rc != RC_SUCCESS)
    {
        freeKey(priv, nullptr);
        freeKey(pub, nullptr);
        return rc;
    }
    for (auto [node, props] : {std::pair{priv, privProps}, std::pair{pub, pubProps}})
    {
        node->props = *props;
        node->pProvNode = session->pProvNode;
        node->pSession = session;
    }
    *privKey = priv;
    *pubKey = pub;
    return RC_SUCCESS;
}

// The node is freed only after the provider has released the key; on any error it stays allocated
// and still belongs to the caller. On success the caller's pointer dangles and must be dropped.
// The memory parameters reach the free hook, so they should match those given when the key was
// made.
int cptDestroyKey(stCptKeyNode* key, const char* label, const stCptMemPar* mem)
{
    if (key == nullptr ||
        (mem != nullptr && key->pSession != CPT_SSN_CLEAR && key->pSession != CPT_SSN_SCRAMBLED))
    {
        return RC_INVALID_PARAMETER;
    }
    if (key->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    const stCptFuncs* funcs = key->pProvNode->pFuncs;
    int rc;
    // Master keys are handled before the session test, so they may have a null pSession.
    if (key->i4IsMasterKey == 1)
    {
        rc = funcs->DestroyMasterKey(&key->keyCtx, label);
    }
    else
    {
        if (key->pSession == nullptr)
        {
            return RC_FAILED;
        }
        // A stream running in the session still refers to this key, so it has to end before the
        // key can go. The pseudo session test comes first because such a handle has no stream to
        // read.
        if (!cptiIsPseudoSession(key->pSession) && key->pSession->stream.pActiveKey == key)
        {
            return RC_KEY_IN_USE;
        }
        rc = funcs->DestroyKey(&key->keyCtx, label, key->props.ui4KeyType, mem);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    freeKey(key, mem);
    return RC_SUCCESS;
}
