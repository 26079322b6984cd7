// zavauditserver: a stand-in for the audit server. It answers every audit
// list (message 5500) as the daemon expects, keeps every "log" element it
// receives, and can be switched into the failure modes the daemon must
// survive. See Usage() for the command line and the control interface.

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "auditlistscanner.h"

namespace
{
// Empty when the request carries every header line an audit list must carry
// as it must; else what is wrong. A session id is not required: an empty
// one is not sent at all.
std::string HeaderFault(const httplib::Request& req, size_t bodySize)
{
    // Each of the first three headers must come exactly once, so a repeated line is a fault even
    // when both values are right. The first fault found is the one reported.
    if (req.get_header_value_count("Message-id") != 1 || req.get_header_value("Message-id") != "5500")
    {
        return "Message-id must be 5500";
    }
    if (req.get_header_value_count("Content-Type") != 1 || req.get_header_value("Content-Type") != "text/xml")
    {
        return "Content-Type must be text/xml";
    }
    // Compared as text with the number of bytes really received: for a body of 42 bytes, 42 passes
    // and 042 does not.
    if (req.get_header_value_count("Content-Length") != 1 ||
        req.get_header_value("Content-Length") != std::to_string(bodySize))
    {
        return "Content-Length must give the body's length";
    }
    if (req.get_header_value_count("Session-id") > 1)
    {
        return "Session-id at most once";
    }
    return std::string();
}

void Usage(std::ostream& out)
{
    out << "Usage: zavauditserver [options]\n"
           "\n"
           "Stand-in audit server. Accepts audit lists (POST, message 5500) on any\n"
           "path outside /control/ and answers with message 5501. A list whose\n"
           "Message-id, Content-Type (text/xml) or Content-Length is not as fixed,\n"
           "or that repeats Session-id, gets HTTP 400.\n"
           "\n"
           "Options:\n"
           "  --host ADDRESS     address to listen on (default 127.0.0.1)\n"
           "  --port N           port to listen on; 0 picks a free one (default 0)\n"
           "  --tls-dir DIR      serve HTTPS; makes DIR/ca.pem (a CA), DIR/server.pem and\n"
           "                     DIR/server.key (for 127.0.0.1 and localhost) and\n"
           "                     DIR/client.pem and DIR/client.key (a client\n"
           "                     certificate) unless they exist\n"
           "  --store FILE       append every log element received to FILE, one per\n"
           "                     line, and count those already in it (survives restarts)\n"
           "  --ready-file FILE  write \"port N\" to FILE once listening\n"
           "  --mode MODE        initial mode (default accept)\n"
           "  --help             this text\n"
           "\n"
           "Once listening it prints \"port N\" on standard output.\n"
           "\n"
           "Modes (how audit lists are answered):\n"
           "  accept    store the elements, answer status OK\n"
           "  refuse    store nothing, answer status 0 with an error element\n"
           "  500       store nothing, answer HTTP 500\n"
           "  close     store nothing, end the connection before any body\n"
           "  stall     store nothing, hold the request until the mode changes\n"
           "  oversize  store the elements, answer OK with a body above 2048 bytes\n"
           "  refuse-id:N  refuse (as refuse) every list holding an element with\n"
           "            request_id N, accept (as accept) all others\n"
           "\n"
           "Control interface (same port):\n"
           "  POST /control/mode      body: one of the modes above\n"
           "  GET  /control/mode      the current mode\n"
           "  GET  /control/stats     lines \"lists N\", \"elements N\", \"duplicates N\",\n"
           "                          \"requests N\"\n"
           "  GET  /control/elements  every element received, one per line\n"
           "  POST /control/reset     forget every element (and empty the store file)\n"
           "  POST /control/quit      stop the server\n";
}

const char* const kOk = "<?xml version='1.0' encoding='utf-8'?>\n<message status=\"1\"></message>";
const char* const kRefused =
    "<?xml version='1.0' encoding='utf-8'?>\n<message status=\"0\"><error id=\"400\" "
    "description=\"Audit list refused by the stand-in\" retcode=\"0\"><parameterlist/></error></message>";

// Every element received, in order, kept in large blocks: one allocation
// per element grows the heap a page at a time.
class CElements
{
public:
    // Starts a new block when the rest of the last one is too small and leaves that rest unused:
    // with 100 bytes free, an element of 120 goes to a fresh block. An element above kBlockSize
    // gets a block reserved for its own size.
    void Add(std::string_view text)
    {
        if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < text.size())
        {
            m_blocks.emplace_back();
            m_blocks.back().reserve(std::max(kBlockSize, text.size()));
        }
        // Within its capacity a block never moves, so the views stay valid.
        std::string& block = m_blocks.back();
        const size_t at = block.size();
        // This append must not reallocate, as the views made earlier point into the same block;
        // the capacity test above ensures it.
        block.append(text.data(), text.size());
        m_views.emplace_back(block.data() + at, text.size());
    }
    size_t size() const { return m_views.size(); }
    const std::string_view& operator[](size_t index) const { return m_views[index]; }
    std::deque<std::string_view>::const_iterator begin() const { return m_views.begin(); }
    std::deque<std::string_view>::const_iterator end() const { return m_views.end(); }
    void clear()
    {
        m_views.clear();
        m_blocks.clear();
    }

private:
    static constexpr size_t kBlockSize = 4u << 20;
    std::deque<std::string> m_blocks;
    std::deque<std::string_view> m_views;
};

// The elements received before, by hash in one flat table: a node-based
// set walks a chain of scattered nodes for every element.
class CSeenElements
{
public:
    // True when the element at index of elements was not among them yet.
    bool Insert(const CElements& elements, size_t index)
    {
        // Keeps at least half of the slots free, so the probe below always meets a free one and
        // ends. The table starts with 1024 slots on the first call; the 512th element still fits
        // and the 513th doubles it.
        if ((m_count + 1) * 2 > m_slots.size())
        {
            Grow();
        }
        const std::string_view text = elements[index];
        // 0 marks a free slot.
        const size_t hash = std::hash<std::string_view>()(text) | 1;
        // The mask stands for a remainder and works only because the table size is a power of two.
        // A slot taken by another element sends the search to the next one, wrapping at the end.
        for (size_t at = hash & (m_slots.size() - 1);; at = (at + 1) & (m_slots.size() - 1))
        {
            stSlot& slot = m_slots[at];
            if (slot.m_hash == 0)
            {
                slot = {hash, index};
                ++m_count;
                return true;
            }
            // Equal hashes may come from different texts, so the texts decide; a differing hash
            // spares that comparison.
            if (slot.m_hash == hash && elements[slot.m_index] == text)
            {
                return false;
            }
        }
    }

    // Must go together with CElements::clear, because the slots hold indexes into that object.
    void Clear()
    {
        m_slots.clear();
        m_count = 0;
    }

private:
    struct stSlot
    {
        size_t m_hash;
        size_t m_index;
    };

    // Swaps in a table of twice the size and places every used slot anew, since a larger mask
    // gives other positions. The entries are known to differ, so no texts are compared, and
    // m_count stays as it is.
    void Grow()
    {
        std::vector<stSlot> old(std::max<size_t>(1024, m_slots.size() * 2));
        old.swap(m_slots);
        for (const stSlot& slot : old)
        {
            if (slot.m_hash != 0)
            {
                size_t at = slot.m_hash & (m_slots.size() - 1);
                while (m_slots[at].m_hash != 0)
                {
                    at = (at + 1) & (m_slots.size() - 1);
                }
                m_slots[at] = slot;
            }
        }
    }

    std::vector<stSlot> m_slots;
    size_t m_count = 0;
};

// What the request handlers share. They run on the server's threads and take mutex before they
// touch the mode, the counters, the elements or the store; main fills in the start values before
// the server listens and needs no lock for that.
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string mode = "accept";
    // Duplicates are kept here too, so its size counts the elements received since the last reset,
    // along with those read from the store file at the start.
    CElements elements;
    CSeenElements seen;
    unsigned long long duplicates = 0;
    unsigned long long lists = 0;
    // Counts audit requests whatever their answer, while lists counts the accepted ones.
    unsigned long long requests = 0;
    std::string storePath;
    std::ofstream store;
};

const char* const kRefuseId = "refuse-id:";

bool ValidMode(const std::string& mode)
{
    // rfind with position 0 is a test for a prefix. The prefix alone is invalid, as is a number
    // with a sign or with more than 10 digits.
    if (mode.rfind(kRefuseId, 0) == 0)
    {
        const std::string id = mode.substr(strlen(kRefuseId));
        return !id.empty() && id.size() <= 10 && id.find_first_not_of("0123456789") == std::string::npos;
    }
    return mode == "accept" || mode == "refuse" || mode == "500" || mode == "close" || mode == "stall" ||
           mode == "oversize";
}

// True when mode refuses lists holding one of these elements.
bool RefusedById(const std::string& mode, const std::vector<std::string_view>& elements)
{
    if (mode.rfind(kRefuseId, 0) != 0)
    {
        return false;
    }
    // The leading space and the closing quote make it an exact match: 17 finds neither 171 nor an
    // attribute whose longer name ends in request_id.
    const std::string attribute = " request_id=\"" + mode.substr(strlen(kRefuseId)) + "\"";
    for (const std::string_view& element : elements)
    {
        if (element.find(attribute) != std::string_view::npos)
        {
            return true;
        }
    }
    return false;
}

// Adds first and then looks the element up by its new index, because the seen table reads its
// texts out of elements. A duplicate stays in elements and is only counted. Once the server runs,
// the caller must hold the mutex.
void Remember(State& state, std::string_view element)
{
    state.elements.Add(element);
    if (!state.seen.Insert(state.elements, state.elements.size() - 1))
    {
        ++state.duplicates;
    }
}

void Answer(httplib::Response& res, const std::string& body)
{
    res.set_header("Message-id", "5501");
    res.set_header("Session-id", "00");
    res.set_content(body, "text/xml");
}

// --- certificates --------------------------------------------------------

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes one certificate signed with issuerKey. With a null issuer the certificate names itself as
// issuer, so issuerKey must then be the private half of key. The caller owns the result through
// Cert.
Cert MakeCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial)
{
    Cert cert(X509_new(), X509_free);
    // Version numbers start from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a peer with a slightly slow clock accepts it, until seven days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // The subject is filled in before this, since a self-signed certificate copies its own subject
    // into the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    const int nid = ca ? NID_basic_constraints : NID_subject_alt_name;
    const char* value = ca ? "critical,CA:TRUE" : "IP:127.0.0.1,DNS:localhost";
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    // The umask makes a new file readable and writable by its owner alone from the moment it
    // exists. It belongs to the whole process, so it is put back right after fopen.
    const mode_t old = umask(077);
    FILE* file = fopen(path.c_str(), "w");
    umask(old);
    if (file == nullptr)
    {
        return false;
    }
    bool ok = true;
    if (cert != nullptr)
    {
        ok = PEM_write_X509(file, cert) == 1;
    }
    if (key != nullptr)
    {
        ok = ok && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    // fclose runs even when a write failed, and its result counts, as buffered data may fail to
    // reach the file only here.
    return fclose(file) == 0 && ok;
}

bool MakeTlsFiles(const std::string& dir)
{
    struct stat info;
    // Only the presence of server.key is tested; when it is there, the files in the directory stay
    // as they are and no certificate is made.
    if (stat((dir + "/server.key").c_str(), &info) == 0)
    {
        return true;
    }
    Key caKey(EVP_RSA_gen(2048), EVP_PKEY_free);
    Key serverKey(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!caKey || !serverKey)
    {
        return false;
    }
    Key clientKey(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!clientKey)
    {
        return false;
    }
    // The CA signs itself and then the other two, so a peer that knows ca.pem can check either.
    // Serial numbers must differ within one issuer.
    Cert ca = MakeCert(caKey.get(), "zavauditserver test CA", nullptr, caKey.get(), true, 1);
    Cert server = MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false, 2);
    Cert client = MakeCert(clientKey.get(), "zavserver node", ca.get(), caKey.get(), false, 3);
    // The server key last: its presence says the set is complete.
    return WritePem(dir + "/ca.pem", ca.get(), nullptr) &&
           WritePem(dir + "/client.pem", client.get(), nullptr) &&
           WritePem(dir + "/client.key", nullptr, clientKey.get()) &&
           WritePem(dir + "/server.pem", server.get(), nullptr) &&
           WritePem(dir + "/server.key", nullptr, serverKey.get());
}

std::unique_ptr<httplib::Server> g_server;

void OnSignal(int)
{
    if (g_server)
    {
        g_server->stop();
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int port = 0;
    std::string tlsDir;
    std::string readyFile;
    State state;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&](std::string& out)
        {
            if (i + 1 >= argc)
            {
                std::cerr << "zavauditserver: " << arg << " needs a value\n\n";
                Usage(std::cerr);
                exit(2);
            }
            out = argv[++i];
        };
        std::string text;
        if (arg == "--help" || arg == "-h")
        {
            Usage(std::cout);
            return 0;
        }
        else if (arg == "--host")
        {
            value(host);
        }
        else if (arg == "--port")
        {
            value(text);
            char* end = nullptr;
            const long n = strtol(text.c_str(), &end, 10);
            // end equal to the start means no digits at all, so an empty value is refused although
            // 0 itself is allowed and asks for a free port.
            if (end == text.c_str() || *end != 0 || n < 0 || n > 65535)
            {
                std::cerr << "zavauditserver: port must be 0 to 65535\n";
                return 2;
            }
            port = static_cast<int>(n);
        }
        else if (arg == "--tls-dir")
        {
            value(tlsDir);
        }
        else if (arg == "--store")
        {
            value(state.storePath);
        }
        else if (arg == "--ready-file")
        {
            value(readyFile);
        }
        else if (arg == "--mode")
        {
            value(state.mode);
            if (!ValidMode(state.mode))
            {
                std::cerr << "zavauditserver: unknown mode " << state.mode << "\n\n";
                Usage(std::cerr);
                return 2;
            }
        }
        else
        {
            std::cerr << "zavauditserver: unknown option " << arg << "\n\n";
            Usage(std::cerr);
            return 2;
        }
    }

    if (!state.storePath.empty())
    {
        // Earlier elements are loaded before the file is opened for appending, so resends after a
        // restart are recognised as duplicates. This relies on one element per line. Repeats
        // within the file add to duplicates, but lists and requests start from 0.
        std::ifstream in(state.storePath);
        std::string line;
        while (std::getline(in, line))
        {
            Remember(state, line);
        }
        state.store.open(state.storePath, std::ios::app);
        chmod(state.storePath.c_str(), 0600);
    }

    if (!tlsDir.empty())
    {
        if (!MakeTlsFiles(tlsDir))
        {
            std::cerr << "zavauditserver: cannot make the TLS files in " << tlsDir << "\n";
            return 1;
        }
        g_server = std::make_unique<httplib::SSLServer>((tlsDir + "/server.pem").c_str(),
                                                        (tlsDir + "/server.key").c_str());
    }
    else
    {
        g_server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *g_server;
    if (!server.is_valid())
    {
        std::cerr << "zavauditserver: server could not be set up\n";
        return 1;
    }
    // A sender keeps its connection from list to list, as to the real server.
    server.set_keep_alive_max_count(1000000);
    // An answer's header and body leave at once, not an acknowledgement later.
    server.set_tcp_nodelay(true);

    server.Post("/control/mode",
                [&](const httplib::Request& req, httplib::Response& res)
                {
                    std::string mode = req.body;
                    // Line ends and spaces at the end are dropped, so a body made with echo works.
                    while (!mode.empty() &&
                           (mode.back() == '\n' || mode.back() == '\r' || mode.back() == ' '))
                    {
                        mode.pop_back();
                    }
                    if (!ValidMode(mode))
                    {
                        res.status = 400;
                        res.set_content("unknown mode\n", "text/plain");
                        return;
                    }
                    {
                        std::lock_guard<std::mutex> lock(state.mutex);
                        state.mode = mode;
                    }
                    state.changed.notify_all();
                    res.set_content(mode + "\n", "text/plain");
                });
    server.Get("/control/mode",
               [&](const httplib::Request&, httplib::Response& res)
               {
                   std::lock_guard<std::mutex> lock(state.mutex);
                   res.set_content(state.mode + "\n", "text/plain");
               });
    server.Get("/control/stats",
               [&](const httplib::Request&, httplib::Response& res)
               {
                   std::lock_guard<std::mutex> lock(state.mutex);
                   std::ostringstream out;
                   out << "lists " << state.lists << "\nelements " << state.elements.size() << "\nduplicates "
                       << state.duplicates << "\nrequests " << state.requests << "\n";
                   res.set_content(out.str(), "text/plain");
               });
    server.Get("/control/elements",
               [&](const httplib::Request&, httplib::Response& res)
               {
                   std::lock_guard<std::mutex> lock(state.mutex);
                   std::string out;
                   for (const std::string_view& element : state.elements)
                   {
                       out.append(element.data(), element.size());
                       out += '\n';
                   }
                   res.set_content(out, "text/plain");
               });
    server.Post("/control/reset",
                [&](const httplib::Request&, httplib::Response& res)
                {
                    std::lock_guard<std::mutex> lock(state.mutex);
                    // Both are emptied under one lock: slots kept after the elements are gone
                    // would point at missing entries. The mode is left alone.
                    state.seen.Clear();
                    state.elements.clear();
                    state.duplicates = 0;
                    state.lists = 0;
                    state.requests = 0;
                    if (!state.storePath.empty())
                    {
                        state.store.close();
                        state.store.open(state.storePath, std::ios::trunc);
                    }
                    res.set_content("reset\n", "text/plain");
                });
    server.Post("/control/quit",
                [&](const httplib::Request&, httplib::Response& res)
                {
                    res.set_content("bye\n", "text/plain");
                    // The stop runs on a thread of its own, so this handler, itself running inside
                    // the server, returns without waiting for it.
                    std::thread([] { g_server->stop(); }).detach();
                });
    // The lookahead keeps control paths out: /audit and even /controls match, /control/mode does
    // not.
    server.Post(
        R"(/(?!control/).*)",
        [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content)
        {
            // Read whole before any answer, into room this thread
            // keeps from list to list.
            thread_local std::string body;
            // Emptied, not replaced, so the room is kept. The views cut later point into this
            // string and hold only until this thread's next request, which is why Remember copies
            // the texts.
            body.clear();
            const std::string length = req.get_header_value("Content-Length");
            // Used only to reserve room: up to 9 digits always fit stoul, and a header that is
            // missing or malformed is passed over here and judged later by HeaderFault.
            if (!length.empty() && length.size() < 10 &&
                length.find_first_not_of("0123456789") == std::string::npos)
            {
                body.reserve(std::stoul(length));
            }
            content(
                [&](const char* data, size_t n)
                {
                    body.append(data, n);
                    return true;
                });
            // Taken after the body is in, so a slow sender does not hold up the others, and kept
            // to the end, so lists are stored one at a time and their elements are not mixed.
            std::unique_lock<std::mutex> lock(state.mutex);
            ++state.requests;
            // The wait gives the mutex back while it sleeps, so /control/mode can get in and end
            // it. The list is then answered with 503 and not stored, even if the new mode is
            // accept.
            if (state.mode == "stall")
            {
                // Held until the mode changes; bounded so a forgotten
                // stand-in cannot hold a client for ever.
                state.changed.wait_for(lock, std::chrono::minutes(10), [&] { return state.mode != "stall"; });
                res.status = 503;
                return;
            }
            const std::string mode = state.mode;
            // 500, close and refuse answer before the list is looked at, so even a malformed one
            // gets the mode's answer; such requests count in requests but not in lists.
            if (mode == "500")
            {
                res.status = 500;
                res.set_content("stand-in error\n", "text/plain");
                return;
            }
            // Promises a body of 1024 bytes whose provider fails at its first call, so the client
            // sees a cut-off answer.
            if (mode == "close")
            {
                // A status line and then the end of the connection.
                res.set_content_provider(1024, "text/xml",
                                         [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            if (mode == "refuse")
            {
                Answer(res, kRefused);
                return;
            }
            const std::string fault = HeaderFault(req, body.size());
            if (!fault.empty())
            {
                res.status = 400;
                res.set_content(fault + "\n", "text/plain");
                return;
            }
            // Views either into body or, after a parse, into the strings of parsed, which
            // therefore must not change while elements is in use.
            std::vector<std::string_view> elements;
            std::vector<std::string> parsed;
            if (!CutPrintedLogViews(body, elements))
            {
                if (!ParsedLogElements(body, parsed))
                {
                    res.status = 400;
                    res.set_content("not an audit list\n", "text/plain");
                    return;
                }
                elements.assign(parsed.begin(), parsed.end());
            }
            // Comes before any counting or storing: one matching element turns the whole list
            // away, and its other elements are not kept either.
            if (RefusedById(mode, elements))
            {
                Answer(res, kRefused);
                return;
            }
            ++state.lists;
            for (const std::string_view& element : elements)
            {
                if (state.store.is_open())
                {
                    state.store << element << "\n";
                }
                Remember(state, element);
            }
            // One flush for each list, placed before the answer is made, so the lines leave the
            // process's own buffer before the sender is told OK.
            if (state.store.is_open())
            {
                state.store.flush();
            }
            // The padding is an XML comment of 4096 letters, so the answer passes 2048 bytes and
            // stays well-formed. The elements are already stored by now.
            if (mode == "oversize")
            {
                Answer(res, std::string(kOk) + "<!--" + std::string(4096, 'x') + "-->");
                return;
            }
            Answer(res, kOk);
        });

    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    // A client that goes away during an answer then causes a failed write and not the end of the
    // process.
    signal(SIGPIPE, SIG_IGN);
    int bound = port;
    if (port == 0)
    {
        bound = server.bind_to_any_port(host.c_str());
    }
    else if (!server.bind_to_port(host.c_str(), port))
    {
        bound = -1;
    }
    if (bound <= 0)
    {
        std::cerr << "zavauditserver: cannot listen on " << host << ":" << port << "\n";
        return 1;
    }
    if (!readyFile.empty())
    {
        // Written under another name and renamed after the inner block has closed it, so a waiting
        // script does not find the file half written.
        const std::string temporary = readyFile + ".tmp";
        {
            std::ofstream out(temporary);
            out << "port " << bound << "\n";
        }
        rename(temporary.c_str(), readyFile.c_str());
    }
    // std::endl flushes, so a reader on a pipe gets the port before the call below blocks.
    std::cout << "port " << bound << std::endl;
    server.listen_after_bind();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.mode = "accept";
    }
    state.changed.notify_all();
    return 0;
}
