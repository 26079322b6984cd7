#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "pstring.h"

// The one HTTP and HTTPS client: a thin layer over the easy interface of
// libcurl. The object keeps one handle, and with it the connection, from
// request to request; a connection that failed or was closed is opened anew
// by the next request, and a request made while another thread's holds the
// handle gets a handle of its own. Every transfer failure and HTTP status
// becomes a shared result code; the failure text is the object's error.
// Only status 200 is a success.
//
// A reply body larger than the object's limit is not taken: the transfer
// ends as soon as a Content-Length announces more or more has arrived, and
// the request gives -17 ("Reply larger than N bytes").
class CHttpClient : public CBaseObject
{
public:
    struct stHttpHeader
    {
        PString m_sName;
        PString m_sValue;
    };
    using HeaderList = std::deque<stHttpHeader>;

    // Bounds of every transfer, so that a server that accepts and then
    // stalls cannot hold a thread. A transfer slower than one byte a second
    // for lowSpeedSeconds ends as well.
    struct stTimeouts
    {
        long m_i4ConnectMs;
        long m_i4LowSpeedSeconds;
        long m_i4TotalMs;
    };
    static stTimeouts GetTimeouts();
    static void SetTimeouts(const stTimeouts& timeouts);

    // Room for a downloaded policy file; transports that hand a reply to a
    // framing lower it to what the framing accepts.
    static constexpr unsigned long long m_ui8DefaultMaxReplyLength = 256ull * 1024ull * 1024ull;

    CHttpClient();
    CHttpClient(const PString& caFile, const PString& certificateFile, const PString& keyFile,
                const PString& keyPassword);
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;
    ~CHttpClient() override;

    // Once at start-up, before the first request; 1, or 0 on failure.
    static int InitializeHttpLibrary();
    // Once at shutdown; 1.
    static int TerminateHttpLibrary();

    // Largest reply body any later request of this object accepts.
    void SetMaxReplyLength(unsigned long long bytes) { m_ui8MaxReplyLength = bytes; }
    unsigned long long GetMaxReplyLength() const { return m_ui8MaxReplyLength; }

    // From any thread: ends the transfer under way within about a second
    // and refuses later ones with -11 ("Transfer aborted") until Resume, so
    // a stop does not wait for a stalled server.
    void Abort() { m_bAborted.store(true); }
    void Resume() { m_bAborted.store(false); }
    bool IsAborted() const { return m_bAborted.load(); }

    // The body as text; "Accept: text/plain" goes ahead of the headers.
    virtual int Get(const PString& url, const HeaderList& headers, PString& body, HeaderList* replyHeaders);
    virtual int Get(const PString& url, const HeaderList& headers, CByteBuffer& body,
                    HeaderList* replyHeaders);
    // The body into a file; an existing file is replaced only with
    // overwrite 1 (else -5). A failed download leaves no file behind.
    virtual int GetToFile(const PString& url, const HeaderList& headers, const PString& path,
                          unsigned char overwrite, HeaderList* replyHeaders);
    virtual int Post(const PString& url, const PString& body, PString& reply, HeaderList* replyHeaders);
    virtual int Post(const PString& url, const HeaderList& headers, const PString& body, PString& reply,
                     HeaderList* replyHeaders);
    // As Post, the length bytes at body sent from where they lie, without a
    // copy; they must stay until the call returns.
    int Post(const PString& url, const HeaderList& headers, const unsigned char* body, unsigned int length,
             PString& reply, HeaderList* replyHeaders);
    int Put(const PString& url, const HeaderList& headers, const PString& body, PString& reply,
            HeaderList* replyHeaders);
    virtual int Delete(const PString& url, const HeaderList& headers, const PString& body, PString& reply,
                       HeaderList* replyHeaders);

    // Where the body of one transfer goes; for the library's callbacks.
    struct stTransfer;

private:
    // A request body where the caller keeps it.
    struct stBody
    {
        const char* m_pData;
        size_t m_length;
    };

    int SendWithBody(const char* method, const PString& url, const HeaderList& headers, const stBody& body,
                     PString& reply, HeaderList* replyHeaders);
    // On the kept handle, or a handle of its own while another thread's
    // request holds that.
    int Perform(stTransfer& transfer, const PString& url, const HeaderList& headers, const char* method,
                const stBody* body, HeaderList* replyHeaders);
    // What the kept handle's options were last set up for.
    enum class eHandleKind
    {
        None,
        Download,
        Upload,
    };
    // The options every download, or every request with a body, of this
    // object shares, on handle (a CURL*).
    void ApplyFixedOptions(void* handle, bool download);
    // One request on handle (a CURL*); applied: its fixed options are set.
    int Transfer(void* handle, stTransfer& transfer, const PString& url, const HeaderList& headers,
                 const char* method, const stBody* body, HeaderList* replyHeaders, bool applied);
    int Fail(const PString& text, int code);

    PString m_sCaFile;
    PString m_sCertificateFile;
    PString m_sKeyFile;
    PString m_sKeyPassword;
    unsigned long long m_ui8MaxReplyLength = m_ui8DefaultMaxReplyLength;
    std::atomic<bool> m_bAborted{false};
    // The kept handle (a CURL*), made by the first request.
    void* m_pHandle = nullptr;
    eHandleKind m_eHandleKind = eHandleKind::None;
    std::mutex m_handleMutex;
};
