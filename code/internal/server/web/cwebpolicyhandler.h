#pragma once

#include <atomic>

#include "cbasesubject.h"
#include "cbytebuffer.h"
#include "cpolicyinfo.h"
#include "cwebhandler.h"

// Keeps the node's in-memory copy of the deployed files. Its thread sleeps
// until DownloadPolicy; a download fetches the index and, when its time
// stamp is new, brings the file set in line with it. The new set is built
// aside and replaces the held one only when every file arrived, so readers
// never see a mix of two deployments. A stop ends a download between two
// requests (0, nothing changed, no re-registration). Observers (the web manager) are told
// the result with the handler's mutex released; results other than 1, -8,
// -10 and -21 ask for a re-registration.
class CWebPolicyHandler : public CWebHandler, public CBaseSubject
{
public:
    static const char* const EMPTY_POLICY;

    CWebPolicyHandler(CWebManager* manager, CHttpClient* client, const PString& url, const PString& indexFile,
                      const PString& ipAddress, const PString& nodeUid, unsigned char addIpHeader);
    ~CWebPolicyHandler() override;

    // 1 started; -3 a download is still under way.
    int DownloadPolicy();
    int Run() override;
    int Stop() override;
    // One complete download; its result.
    virtual int OnDownloadPolicy();

    // 1 with the content of the first item of the name; otherwise 0 when
    // content is empty and -8 when not (content untouched).
    virtual int GetContent(const PString& name, CByteBuffer& content);
    // Replaces every item by the empty policy and forgets the index time
    // stamp, so the next download brings the deployment back. 1.
    int ClearPolicy();
    // Puts back the file set the last download replaced and forgets the
    // index time stamp, so the next download synchronises again; for a
    // download whose files cannot be used (their key could not be had).
    int RevertLastDownload();

    PString GetRequiredKekId();
    unsigned int GetNumRemoved();
    unsigned int GetNumDownloaded();
    int GetDownloadTime(long long& out) const
    {
        out = m_i8DownloadTime.load();
        return 1;
    }
    int SetDownloadTime(const long long& time)
    {
        m_i8DownloadTime = time;
        return 1;
    }
    int GetValue(const PString& section, const PString& key, PString& value) const;
    // The index lists names and UIDs; anything larger than this is refused
    // (-17). Files keep the client's own bound.
    static constexpr unsigned int MAX_INDEX_LENGTH = 16u * 1024u * 1024u;

    // Pause before the forced second attempt.
    void SetRetryDelayMs(unsigned int ms) { m_ui4RetryDelayMs = ms; }

private:
    int SyncWithIndex(const PString& index, unsigned int force, unsigned char& fileFailed);
    int Download(const CPolicyInfo::ItemList& items, CPolicyInfo& target, unsigned char& fileFailed);
    int Invalid(const PString& text);

    int m_i4Busy;
    PString m_sBaseUrl;
    PString m_sIndexName;
    PString m_sLastTimeStamp;
    PString m_sRequiredKekId;
    unsigned int m_ui4Removed;
    unsigned int m_ui4Downloaded;
    bool m_bIndexErrorReported;
    std::atomic<long long> m_i8DownloadTime;
    CPolicyInfo m_clItems;
    CPolicyInfo m_clPrevious;
    std::atomic<unsigned int> m_ui4RetryDelayMs;
};
