/*
 * Runs HTTP, HTTPS and file transfers through libcurl and turns each outcome into a result code
 * with an error text. The public request methods check their arguments, choose where the body goes
 * in a stTransfer and call Perform, which picks a handle and lets Transfer set the options and run
 * the request. During the run libcurl calls back into writeBody, writeHeader and checkAbort. The
 * kept handle and its kind are touched only under m_handleMutex until destruction.
 * InitializeHttpLibrary has to run before the first request.
 */
#include "chttpclient.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "creturncode.h"

namespace
{
// Shared by all clients and loaded at the start of each transfer, so a change reaches later
// transfers but not one under way. Connect and total time are in milliseconds, the low-speed time
// in seconds.
std::atomic<long> g_connectMs{15000};
std::atomic<long> g_lowSpeedSeconds{60};
std::atomic<long> g_totalMs{300000};

struct stCurlCode
{
    CURLcode m_eCode;
    int m_i4Result;
};

// Transfer failures that callers tell apart; every other one is 0.
constexpr stCurlCode kCurlCodes[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, RC_NOT_SUPPORTED}, {CURLE_COULDNT_RESOLVE_HOST, RC_CONNECTION_REFUSED},
    {CURLE_COULDNT_CONNECT, RC_CONNECTION_REFUSED}, {CURLE_SSL_CONNECT_ERROR, RC_CONNECTION_REFUSED},
    {CURLE_REMOTE_ACCESS_DENIED, RC_ACCESS_DENIED}, {CURLE_SSL_CERTPROBLEM, RC_SSL_ERROR},
    {CURLE_OPERATION_TIMEDOUT, RC_TIMEOUT},
};

struct stHttpStatus
{
    long m_i4Status;
    int m_i4Result;
    const char* m_pszText;
};

// Consulted only after 200 has been ruled out. A status without an entry, such as 204, ends as
// RC_FAILED with the text "HTTP 204".
constexpr stHttpStatus kStatuses[] = {
    {400, RC_BAD_REQUEST, "Bad Request"},
    {401, RC_ACCESS_DENIED, "Unauthorized"},
    {404, RC_NOT_FOUND, "The requested URL was not found on the server"},
    {405, RC_NOT_SUPPORTED, "Method Not Allowed"},
    {500, RC_SERVICE_FAILED, "Internal Server Error"},
    {503, RC_SERVICE_FAILED, "Service Temporarily Unavailable"},
};

int mapCurlCode(CURLcode code)
{
    for (const stCurlCode& entry : kCurlCodes)
    {
        if (entry.m_eCode == code)
        {
            return entry.m_i4Result;
        }
    }
    return RC_FAILED;
}

bool startsWith(const PString& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

struct CurlDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser
{
    void operator()(FILE* file) const { fclose(file); }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A reply header line split like the text/xml reader does; a line without
// colon (a status line, the empty line closing the block) is kept whole.
CHttpClient::stHttpHeader splitReplyLine(const char* data, size_t n)
{
    CHttpClient::stHttpHeader header;
    // The data has no terminating zero, hence the bounded search. Only the first colon splits, so
    // the colons inside a Location URL stay in the value.
    const char* colon = static_cast<const char*>(memchr(data, ':', n));
    if (colon == nullptr)
    {
        header.m_sName.Append(static_cast<unsigned int>(n), data);
        return header;
    }
    size_t begin = 0;
    size_t end = static_cast<size_t>(colon - data);
    while (begin < end && isBlank(data[begin]))
    {
        ++begin;
    }
    while (end > begin && isBlank(data[end - 1]))
    {
        --end;
    }
    header.m_sName.Append(static_cast<unsigned int>(end - begin), data + begin);
    begin = static_cast<size_t>(colon - data) + 1;
    end = n;
    while (begin < end && isBlank(data[begin]))
    {
        ++begin;
    }
    // The line end is part of the data and is cut here: "Content-Type: text/html\r\n" gives the
    // value "text/html", and "X:\r\n" gives an empty one.
    while (end > begin && (data[end - 1] == '\n' || data[end - 1] == '\r' || isBlank(data[end - 1])))
    {
        --end;
    }
    header.m_sValue.Append(static_cast<unsigned int>(end - begin), data + begin);
    return header;
}

// Answers may carry keys (a registration answer does): no copy of one is
// freed unwiped.
void wipeText(std::string& text)
{
    if (!text.empty())
    {
        // A plain memset before the memory is released could be dropped by the optimiser;
        // explicit_bzero is not.
        explicit_bzero(&text[0], text.size());
    }
}

void wipe(PString& secret)
{
    for (unsigned int i = 0; i < secret.size(); ++i)
    {
        secret[static_cast<int>(i)] = '\0';
    }
}
} // namespace

// State of one request, living on the stack of the method that started it. That method sets one of
// the three destinations; writeBody looks for the file first, then the bytes, then the text.
struct CHttpClient::stTransfer
{
    PString* m_pText = nullptr;
    // Text collects here and goes into m_pText in one append: growing a
    // PString piece by piece copies it whole every time.
    std::string m_sText;
    CByteBuffer* m_pBytes = nullptr;
    FILE* m_pFile = nullptr;
    unsigned long long m_ui8Limit = 0;
    unsigned long long m_ui8Received = 0;
    // A callback can tell the library only that it failed. These two flags carry the reason to
    // Transfer, which reads them after the run.
    bool m_bOutOfMemory = false;
    bool m_bTooLarge = false;
};

namespace
{
// No exception may cross back into the library: a throw ends the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* transfer = static_cast<CHttpClient::stTransfer*>(user);
    const size_t n = size * count;
    // A short count ends the transfer before the excess is stored.
    if (n > transfer->m_ui8Limit - transfer->m_ui8Received)
    {
        transfer->m_bTooLarge = true;
        return 0;
    }
    // Counted only after the check, so the received total never passes the limit and the
    // subtraction above cannot wrap. With a limit of 100 and 80 received, a piece of 30 is refused
    // because only 20 are left.
    transfer->m_ui8Received += n;
    try
    {
        if (transfer->m_pFile != nullptr)
        {
            // A short write aborts the transfer.
            return fwrite(data, 1, n, transfer->m_pFile);
        }
        // The buffer and the text count in unsigned int; a larger piece would be cut by the casts
        // below.
        if (n > 0xFFFFFFFFu)
        {
            return 0;
        }
        if (transfer->m_pBytes != nullptr)
        {
            CByteBuffer& out = *transfer->m_pBytes;
            // Grow is asked for the larger of the piece and the present capacity, so the amount
            // follows the size of the buffer rather than that of one small piece.
            const unsigned int room = out.GetCapacity() - out.GetCount();
            if (room < n && out.Grow(std::max(static_cast<unsigned int>(n), out.GetCapacity())) != RC_SUCCESS)
            {
                transfer->m_bOutOfMemory = true;
                return 0;
            }
            return out.Add(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(n)) ==
                           RC_SUCCESS
                       ? n
                       : 0;
        }
        if (transfer->m_pText != nullptr)
        {
            // Transfer hands the collected text over with an unsigned int length, so the total has
            // to stay within that range.
            if (n > 0xFFFFFFFFu - transfer->m_sText.size())
            {
                transfer->m_bOutOfMemory = true;
                return 0;
            }
            std::string& text = transfer->m_sText;
            if (text.capacity() - text.size() < n)
            {
                // Grown by hand: the block left behind is wiped first.
                std::string grown;
                // At least doubles the capacity, which keeps the number of copies low: with
                // capacity 1000, 900 bytes held and 300 arriving, 2000 are reserved. The append
                // after the swap then fits without another reallocation, which would free a block
                // unwiped.
                grown.reserve(std::max(text.size() + n, 2 * text.capacity()));
                grown.append(text);
                wipeText(text);
                text.swap(grown);
            }
            text.append(data, n);
        }
        return n;
    }
    catch (...)
    {
        // Whatever was thrown is reported as lack of memory.
        transfer->m_bOutOfMemory = true;
        return 0;
    }
}

// Called at least about once a second, also while nothing arrives.
int checkAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    // A result other than zero makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK. The
    // user pointer is the client's m_bAborted, set in ApplyFixedOptions.
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* list = static_cast<CHttpClient::HeaderList*>(user);
    const size_t n = size * count;
    try
    {
        // A new status line starts the block of a followed redirect: only the
        // last response's headers describe the body.
        if (n >= 5 && strncmp(data, "HTTP/", 5) == 0)
        {
            list->clear();
        }
        // The library delivers one complete line per call, so the status line and the closing
        // empty line become entries of the list as well.
        list->push_back(splitReplyLine(data, n));
        return n;
    }
    catch (...)
    {
        return 0;
    }
}
} // namespace

CHttpClient::stTimeouts CHttpClient::GetTimeouts()
{
    return {g_connectMs.load(), g_lowSpeedSeconds.load(), g_totalMs.load()};
}

void CHttpClient::SetTimeouts(const stTimeouts& timeouts)
{
    g_connectMs = timeouts.m_i4ConnectMs;
    g_lowSpeedSeconds = timeouts.m_i4LowSpeedSeconds;
    g_totalMs = timeouts.m_i4TotalMs;
}

CHttpClient::CHttpClient() = default;

CHttpClient::CHttpClient(const PString& caFile, const PString& certificateFile, const PString& keyFile,
                         const PString& keyPassword)
    : m_sCaFile(caFile), m_sCertificateFile(certificateFile), m_sKeyFile(keyFile), m_sKeyPassword(keyPassword)
{
}

// Takes no lock, so no request of this object may still be running on another thread.
CHttpClient::~CHttpClient()
{
    if (m_pHandle != nullptr)
    {
        curl_easy_cleanup(static_cast<CURL*>(m_pHandle));
    }
    wipe(m_sKeyPassword);
}

int CHttpClient::InitializeHttpLibrary()
{
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK ? RC_SUCCESS : RC_FAILED;
}

int CHttpClient::TerminateHttpLibrary()
{
    curl_global_cleanup();
    return RC_SUCCESS;
}

// Returns the code it was given, so that a failing path can record its text and leave in one
// statement.
int CHttpClient::Fail(const PString& text, int code)
{
    SetErrorInfo(text);
    return code;
}

int CHttpClient::Get(const PString& url, const HeaderList& headers, PString& body, HeaderList* replyHeaders)
{
    if (url.size() == 0)
    {
        return Fail("Invalid parameter", RC_INVALID_PARAMETER);
    }
    body = PString();
    HeaderList withAccept;
    // Goes ahead of the caller's headers; an Accept among those is added after it and does not
    // take its place.
    withAccept.push_back({PString("Accept"), PString("text/plain")});
    withAccept.insert(withAccept.end(), headers.begin(), headers.end());
    stTransfer transfer;
    transfer.m_pText = &body;
    const int rc = Perform(transfer, url, withAccept, nullptr, nullptr, replyHeaders);
    if (rc != RC_SUCCESS)
    {
        // Drops a partial body and also the page a server sends with an error status, so text
        // comes back only with success.
        body = PString();
    }
    return rc;
}

int CHttpClient::Get(const PString& url, const HeaderList& headers, CByteBuffer& body,
                     HeaderList* replyHeaders)
{
    if (url.size() == 0)
    {
        return Fail("Invalid parameter", RC_INVALID_PARAMETER);
    }
    body.Clear();
    stTransfer transfer;
    transfer.m_pBytes = &body;
    const int rc = Perform(transfer, url, headers, nullptr, nullptr, replyHeaders);
    if (rc != RC_SUCCESS)
    {
        body.Clear();
    }
    return rc;
}

int CHttpClient::GetToFile(const PString& url, const HeaderList& headers, const PString& path,
                           unsigned char overwrite, HeaderList* replyHeaders)
{
    if (url.size() == 0 || path.size() == 0)
    {
        return Fail("Invalid parameter", RC_INVALID_PARAMETER);
    }
    struct stat info = {};
    if (overwrite != 1 && stat(path.c_str(), &info) == 0)
    {
        return Fail("File already exists", RC_ALREADY_EXISTS);
    }
    // Opening truncates: with overwrite 1 the old content is gone from here on, even when the
    // transfer then fails and the file is removed.
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "wb"));
    if (!file)
    {
        return Fail(PString("Error opening file ") + path + PString(" for writing"), RC_FAILED);
    }
    stTransfer transfer;
    transfer.m_pFile = file.get();
    int rc = Perform(transfer, url, headers, nullptr, nullptr, replyHeaders);
    // Data still buffered may fail to reach the disk only now.
    if (fclose(file.release()) != 0 && rc == RC_SUCCESS)
    {
        rc = Fail(PString("Error writing file ") + path, RC_FAILED);
    }
    if (rc != RC_SUCCESS)
    {
        unlink(path.c_str());
    }
    return rc;
}

int CHttpClient::Post(const PString& url, const PString& body, PString& reply, HeaderList* replyHeaders)
{
    return Post(url, HeaderList(), body, reply, replyHeaders);
}

int CHttpClient::Post(const PString& url, const HeaderList& headers, const PString& body, PString& reply,
                      HeaderList* replyHeaders)
{
    return SendWithBody("POST", url, headers, {body.c_str(), body.size()}, reply, replyHeaders);
}

int CHttpClient::Post(const PString& url, const HeaderList& headers, const unsigned char* body,
                      unsigned int length, PString& reply, HeaderList* replyHeaders)
{
    // A null body counts as length 0, which SendWithBody refuses.
    return SendWithBody("POST", url, headers,
                        {reinterpret_cast<const char*>(body), body != nullptr ? length : 0}, reply,
                        replyHeaders);
}

int CHttpClient::Put(const PString& url, const HeaderList& headers, const PString& body, PString& reply,
                     HeaderList* replyHeaders)
{
    return SendWithBody("PUT", url, headers, {body.c_str(), body.size()}, reply, replyHeaders);
}

int CHttpClient::Delete(const PString& url, const HeaderList& headers, const PString& body, PString& reply,
                        HeaderList* replyHeaders)
{
    return SendWithBody("DELETE", url, headers, {body.c_str(), body.size()}, reply, replyHeaders);
}

int CHttpClient::SendWithBody(const char* method, const PString& url, const HeaderList& headers,
                              const stBody& body, PString& reply, HeaderList* replyHeaders)
{
    // An empty body is refused for every method, DELETE included.
    if (url.size() == 0 || body.m_length == 0)
    {
        return Fail("Invalid parameter", RC_INVALID_PARAMETER);
    }
    if (strcmp(method, "POST") != 0 && strcmp(method, "PUT") != 0 && strcmp(method, "DELETE") != 0)
    {
        return Fail(PString("Method: ") + PString(method) + PString(" is invalid"), RC_NOT_SUPPORTED);
    }
    // Replaces the content of reply before anything is sent. The body is only pointed to, so reply
    // must not be the object that holds it.
    reply = PString();
    stTransfer transfer;
    transfer.m_pText = &reply;
    // Unlike Get, a failure leaves in reply what arrived, so the caller can read the body that
    // came with an error status.
    return Perform(transfer, url, headers, method, &body, replyHeaders);
}

int CHttpClient::Perform(stTransfer& transfer, const PString& url, const HeaderList& headers,
                         const char* method, const stBody* body, HeaderList* replyHeaders)
{
    SetErrorInfo(PString());
    if (m_bAborted.load())
    {
        return Fail("Transfer aborted", RC_DISCONNECTED);
    }
    // Held until this method returns, which covers the whole transfer and the clean-up of the
    // handle after it. Trying instead of waiting keeps a slow request from blocking those of other
    // threads.
    std::unique_lock<std::mutex> kept(m_handleMutex, std::try_to_lock);
    if (!kept.owns_lock())
    {
        // Another thread's request holds the kept handle.
        std::unique_ptr<CURL, CurlDeleter> own(curl_easy_init());
        // This handle is new, so its fixed options are not applied yet. It closes together with
        // its connection on return and needs none of the resetting done below.
        return Transfer(own.get(), transfer, url, headers, method, body, replyHeaders, false);
    }
    const eHandleKind kind = body == nullptr ? eHandleKind::Download : eHandleKind::Upload;
    if (m_pHandle != nullptr && m_eHandleKind != kind)
    {
        // Downloads and uploads differ in options a request cannot set back
        // to the library's defaults: the handle starts over, its connection
        // stays.
        curl_easy_reset(static_cast<CURL*>(m_pHandle));
        m_eHandleKind = eHandleKind::None;
    }
    if (m_pHandle == nullptr)
    {
        m_pHandle = curl_easy_init();
        m_eHandleKind = eHandleKind::None;
    }
    // True only when an earlier request of the same kind succeeded on this handle; then Transfer
    // sets just the options that vary per request.
    const bool applied = m_eHandleKind == kind;
    const int rc = Transfer(m_pHandle, transfer, url, headers, method, body, replyHeaders, applied);
    if (m_pHandle != nullptr)
    {
        // The options of every request of this kind stay; nothing of this
        // request (buffers on its stack) does.
        CURL* curl = static_cast<CURL*>(m_pHandle);
        // The error buffer, header list and transfer are gone once the request returns, and the
        // kept handle would still point to them.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        // Without this, a later request that wants no reply headers would still run writeHeader,
        // with no list to fill.
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
        if (body != nullptr)
        {
            // Setting this option also turns the handle into a POST, so a download handle must not
            // get it.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        }
        m_eHandleKind = kind;
    }
    // An HTTP status other than 200 counts as a failure too: a 404 that arrived complete still
    // costs the kept connection.
    if (rc != RC_SUCCESS && m_pHandle != nullptr)
    {
        // Whatever failed, the next request starts on a new connection.
        curl_easy_cleanup(static_cast<CURL*>(m_pHandle));
        m_pHandle = nullptr;
        m_eHandleKind = eHandleKind::None;
    }
    return rc;
}

void CHttpClient::ApplyFixedOptions(void* handle, bool download)
{
    CURL* curl = static_cast<CURL*>(handle);
    // Keeps the library from using signals for its timeouts, which does not work with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Applies to the URL the caller gives; redirects get a narrower list for each request in
    // Transfer.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // This checks the certificate chain and the next option that the certificate names the host.
    // One does not replace the other.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Every new connection verifies its peer in a full handshake.
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // One byte a second; the time a transfer may stay below it is set for each request.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Zero switches the progress callback on. Without it checkAbort would not be called and Abort
    // could not end a running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_bAborted);
    if (m_sCaFile.size() != 0)
    {
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_sCaFile.c_str());
    }
    if (m_sCertificateFile.size() != 0)
    {
        curl_easy_setopt(curl, CURLOPT_SSLCERT, m_sCertificateFile.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(curl, CURLOPT_SSLKEY, m_sKeyFile.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
        curl_easy_setopt(curl, CURLOPT_KEYPASSWD, m_sKeyPassword.c_str());
    }
    if (download)
    {
        // Downloads end their connection, as HTTP/1.0 means.
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        // An upload must not inherit this or the version above, or its connection would not be
        // kept. That is one reason why Perform resets the handle when the kind changes.
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
}

int CHttpClient::Transfer(void* handle, stTransfer& transfer, const PString& url, const HeaderList& headers,
                          const char* method, const stBody* body, HeaderList* replyHeaders, bool applied)
{
    CURL* curl = static_cast<CURL*>(handle);
    if (curl == nullptr)
    {
        return Fail("Failed to init curl library", RC_FAILED);
    }
    if (!applied)
    {
        ApplyFixedOptions(curl, body == nullptr);
    }
    // Starts empty, so that an empty text after the run shows that the library wrote no details.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // A redirect never leaves TLS, and never leads from the web to a file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, startsWith(url, "https") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_connectMs.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_totalMs.load());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_lowSpeedSeconds.load());
    // A body announced too large is refused before any of it arrives.
    transfer.m_ui8Limit = m_ui8MaxReplyLength;
    transfer.m_ui8Received = 0;
    // The option takes a signed value, so a limit above its maximum is lowered to it instead of
    // turning negative. Where no length is announced, writeBody applies the limit as the bytes
    // arrive.
    curl_easy_setopt(
        curl, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::min<unsigned long long>(
            m_ui8MaxReplyLength, static_cast<unsigned long long>(std::numeric_limits<curl_off_t>::max()))));

    std::unique_ptr<curl_slist, SlistDeleter> lines;
    const auto addLine = [&lines](const char* line)
    {
        // Gives the head of the list, which is the old pointer once the list has an entry. It is
        // therefore released before the reset; otherwise the reset would free the list just
        // extended. On failure the old list stays owned and is freed on return.
        curl_slist* grown = curl_slist_append(lines.get(), line);
        if (grown != nullptr)
        {
            lines.release();
            lines.reset(grown);
        }
        return grown != nullptr;
    };
    std::string line;
    for (const stHttpHeader& header : headers)
    {
        // "name:" alone switches a header of the library off; a value of
        // blanks only is meant to go out empty, which the library spells
        // "name;".
        bool blankOnly = header.m_sValue.size() > 0;
        for (unsigned int i = 0; blankOnly && i < header.m_sValue.size(); ++i)
        {
            blankOnly = isBlank(header.m_sValue[static_cast<int>(i)]);
        }
        line.assign(header.m_sName.c_str(), header.m_sName.size());
        if (blankOnly)
        {
            // A name X-A with the value " " gives "X-A;", with "1" it gives "X-A:1", and with an
            // empty value "X-A:".
            line += ';';
        }
        else
        {
            line += ':';
            line.append(header.m_sValue.c_str(), header.m_sValue.size());
        }
        // The list keeps its own copy of the text, so line can be reused for the next header.
        if (!addLine(line.c_str()))
        {
            return Fail("Out of memory!", RC_OUT_OF_MEMORY);
        }
    }
    // Suppresses the continue handshake before a body.
    if (body != nullptr && !addLine("Expect:"))
    {
        return Fail("Out of memory!", RC_OUT_OF_MEMORY);
    }
    // The library keeps the pointer and not a copy, so lines has to live until the transfer has
    // run.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.get());
    if (body != nullptr)
    {
        // Sent from the caller's bytes, all of them, not up to a zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->m_length));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->m_pData);
        // The body options already make the request a POST, and PUT or DELETE only replace the
        // verb. The null for POST clears the verb an earlier PUT left on the kept handle.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, strcmp(method, "POST") != 0 ? method : nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (replyHeaders != nullptr)
    {
        replyHeaders->clear();
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, replyHeaders);
    }

    const CURLcode code = curl_easy_perform(curl);
    // Done before the result is examined, so the text is handed over and the collected copy wiped
    // on failure as well.
    if (transfer.m_pText != nullptr && !transfer.m_sText.empty())
    {
        transfer.m_pText->Append(static_cast<unsigned int>(transfer.m_sText.size()), transfer.m_sText.data());
        wipeText(transfer.m_sText);
        std::string().swap(transfer.m_sText);
    }
    if (code != CURLE_OK)
    {
        if (code == CURLE_ABORTED_BY_CALLBACK && m_bAborted.load())
        {
            return Fail("Transfer aborted", RC_DISCONNECTED);
        }
        // A refusal by writeBody reaches this point as a general write error. The flags are
        // therefore asked before mapCurlCode, which would give plain RC_FAILED.
        if (transfer.m_bOutOfMemory)
        {
            return Fail("Out of memory!", RC_OUT_OF_MEMORY);
        }
        // The limit shows in two ways: writeBody counted too much, or the library saw a length
        // announced above it.
        if (transfer.m_bTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        {
            return Fail(PString("Reply larger than ") + PString(m_ui8MaxReplyLength) + PString(" bytes"),
                        RC_BAD_REQUEST);
        }
        // Prefers the details of this transfer to the library's general text. A timeout is code
        // 28, so its text ends in ". Code: 28" and the result is RC_TIMEOUT.
        const PString text(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
        return Fail(text + PString(". Code: ") + PString(static_cast<int>(code)), mapCurlCode(code));
    }
    // A file has no HTTP status; the 0 read below would turn a good transfer into a failure.
    if (startsWith(url, "file"))
    {
        return RC_SUCCESS;
    }
    // After redirects this is the status of the last response.
    long status = 0;
    const CURLcode infoCode = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (infoCode != CURLE_OK)
    {
        return Fail("Failed to get HTTP status code", mapCurlCode(infoCode));
    }
    if (status == 200)
    {
        return RC_SUCCESS;
    }
    for (const stHttpStatus& entry : kStatuses)
    {
        if (entry.m_i4Status == status)
        {
            return Fail(entry.m_pszText, entry.m_i4Result);
        }
    }
    return Fail(PString("HTTP ") + PString(status), RC_FAILED);
}
