/*
 * Open classifies a key context by its size, copies it into the object's buffer and undoes the
 * memory scrambling there; the destructor wipes the copied bytes.
 */
#include "cpipkeycopy.h"
#include "creturncode.h"
#include "piprsa.h"
#include "pipsym.h"
#include "scr.h"

#include <openssl/crypto.h>

#include <cstring>

ePipCtxKind pipContextKind(const stCptKeyNode* key)
{
    if (key == nullptr || key->keyCtx.pvData == nullptr)
    {
        return PIP_KIND_NONE;
    }
    if (key->keyCtx.ui4Size == PIP_RSA_CTX_SIZE)
    {
        return PIP_KIND_RSA;
    }
    return pipsymKindOfSize(key->keyCtx.ui4Size);
}

CPipKeyCopy::~CPipKeyCopy()
{
    OPENSSL_cleanse(m_aBuf, m_ui4Size);
}

int CPipKeyCopy::Open(const stCptKeyNode* key, uint32_t prefix)
{
    ePipCtxKind kind = pipContextKind(key);
    if (kind == PIP_KIND_NONE || kind == PIP_KIND_RSA)
    {
        return RC_INVALID_PARAMETER;
    }
    const uint32_t size = key->keyCtx.ui4Size;
    if (size > MAX_CTX_SIZE)
    {
        return RC_INVALID_KEY_DATA;
    }
    // An unusable prefix falls back to the whole record: with a size of 100, prefix 16 copies 16
    // bytes, but 0, 6 or 100 copies all 100.
    const uint32_t copied = (prefix > 0 && prefix % 4 == 0 && prefix < size) ? prefix : size;
    memcpy(m_aBuf, key->keyCtx.pvData, copied);
    // Set before unscrambling, so the destructor wipes the copy even when that step fails.
    m_ui4Size = copied;
    m_eKind = kind;
    if (key->pSession != CPT_SSN_CLEAR)
    {
        int rc = scrMemUnscramble(m_aBuf, copied, 1);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    return RC_SUCCESS;
}
