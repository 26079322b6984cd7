#pragma once

#include "ckeydownloader.h"

class CWebManager;

// The key source of the audit controller for earlier keys: the central
// server's key download. The web manager is not owned and may be null
// (then no key can be had).
class CWebKeyDownloader final : public CKeyDownloader
{
public:
    explicit CWebKeyDownloader(CWebManager* webManager) : m_pWebManager(webManager) {}

    // 1 with the key of exactly that id; -1 for an empty id or an empty
    // key; -46 without a web manager; else the download's code.
    int DownloadKey(const PString& keyId, CByteBuffer& key) override;

private:
    CWebManager* m_pWebManager;
};
