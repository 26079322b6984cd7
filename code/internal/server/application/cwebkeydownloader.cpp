#include "cwebkeydownloader.h"

#include "creturncode.h"
#include "cwebmanager.h"
#include "secretwipe.h"

int CWebKeyDownloader::DownloadKey(const PString& keyId, CByteBuffer& key)
{
    if (keyId.size() == 0)
        return RC_INVALID_PARAMETER;
    if (m_pWebManager == nullptr)
        return RC_NOT_INITIALIZED;
    CByteBuffer downloaded;
    // The web manager refuses a key whose reported id is not the one asked for.
    const int rc = m_pWebManager->DownloadKey(keyId, downloaded);
    if (rc != RC_SUCCESS || downloaded.GetCount() == 0)
    {
        WipeSecret(downloaded);
        return rc != RC_SUCCESS ? rc : RC_INVALID_PARAMETER;
    }
    WipeSecret(key);
    key = downloaded;
    WipeSecret(downloaded);
    return RC_SUCCESS;
}
