/*
 * Answers a node's HTTPS requests from a data folder and from memory, while a local HTTP port
 * steers those answers. Each request is classified, logged, offered to the queued scripts and, if
 * no script answers it, handled normally. Both sides share the scripts, log, metering totals and
 * stop flag under one mutex, and one condition variable wakes stalled requests, control calls and
 * the thread in Wait. Start must succeed before the ports are valid, and Stop must wake the
 * waiting requests so that the threads can be joined.
 */
#include "cvornserver.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace
{
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parse(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // jsoncpp reports bad syntax by returning false but throws on too deep nesting; callers see
    // false for both.
    try
    {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    }
    catch (...)
    {
        return false;
    }
}

std::string base64(const std::string& bytes)
{
    // Every three bytes, or part of three, become four characters, and EVP_EncodeBlock adds a
    // terminating zero. For 16 bytes that is 4 * 6 + 1 = 25, and the resize below drops the
    // terminator to leave 24.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

void setContent(CHttpsListener::stAnswer& response, const std::string& body, const char* type)
{
    // The status is left alone, so a caller that wants something other than the preset one must
    // set it itself.
    response.m_sBody = body;
    response.m_sContentType = type;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// File names from a request stay inside the data folder.
bool safeName(const std::string& name)
{
    // An embedded zero byte would end the path early when the file is opened, so the name checked
    // would differ from the name used.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
    {
        return false;
    }
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/'))
    {
        // Each part between slashes is checked alone: "tokenelements/T1" passes, while "a/../b"
        // fails at its second part and "a//b" at the empty one.
        if (part.empty() || part == "." || part == "..")
        {
            return false;
        }
    }
    return true;
}
} // namespace

CVornServer::CVornServer(const stSettings& settings) : m_settings(settings)
{
    // A constructor has no return value, so the reason is kept here and Start hands it out.
    m_sSetupFailure = m_server.Setup(settings.m_sCertificate, settings.m_sKey, settings.m_sClientCa);
    m_pLog = settings.m_sLogFile.empty() ? stderr : fopen(settings.m_sLogFile.c_str(), "a");
    if (m_pLog == nullptr)
    {
        m_pLog = stderr;
    }
}

CVornServer::~CVornServer()
{
    // The threads use this object, so they are stopped and joined before any member goes. The log
    // is closed after that, because requests still being served may write to it.
    Stop();
    if (m_serverThread.joinable())
    {
        m_serverThread.join();
    }
    if (m_controlThread.joinable())
    {
        m_controlThread.join();
    }
    if (m_pLog != stderr)
    {
        fclose(m_pLog);
    }
}

std::string CVornServer::Start()
{
    if (!m_sSetupFailure.empty())
    {
        return m_sSetupFailure;
    }
    // The control handlers are registered before their thread starts, so the first control request
    // already finds them.
    SetupControl();

    m_i4Port = m_server.Bind(m_settings.m_i4Port);
    if (m_i4Port <= 0)
    {
        return "cannot bind the HTTPS port";
    }
    // Port 0 lets the system choose and yields the number chosen; a given port yields itself or
    // -1, so one check covers both cases.
    m_i4ControlPort = m_settings.m_i4ControlPort == 0
                          ? m_control.bind_to_any_port("127.0.0.1")
                          : (m_control.bind_to_port("127.0.0.1", m_settings.m_i4ControlPort)
                                 ? m_settings.m_i4ControlPort
                                 : -1);
    if (m_i4ControlPort <= 0)
    {
        return "cannot bind the control port";
    }
    // Both ports are bound before either thread starts, so the port numbers are final and a bind
    // failure leaves no thread behind.
    m_serverThread = std::thread(
        [this] { m_server.Listen([this](const Request& request, Response& response) { Serve(request, response); }); });
    m_controlThread = std::thread([this] { m_control.listen_after_bind(); });
    return std::string();
}

void CVornServer::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before sleeping, so a stop that came before this call returns at
    // once.
    m_changed.wait(lock, [this] { return m_bStopping; });
}

void CVornServer::Stop()
{
    {
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // its sleep. Stalled requests are woken before the listeners are told to stop, since they
        // would otherwise stay blocked in ApplyScript.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    m_server.Stop();
    m_control.stop();
}

std::string CVornServer::KindOf(const Request& request, std::string& rest) const
{
    const std::string& path = request.m_sPath;
    const bool get = request.m_sMethod == "GET";
    const bool post = request.m_sMethod == "POST";
    if (post && path == kRegistrationPath)
    {
        return "register";
    }
    // Except for the registration path, the constants have no leading slash because the
    // registration answer hands them out in that form, so one is added for matching.
    const std::string download = std::string("/") + kDownloadPath;
    if (get && startsWith(path, download))
    {
        // The part after the prefix is the file name: GET
        // /jex/v1/deployment/files/tokenelements/T1 gives kind "file" and rest "tokenelements/T1".
        rest = path.substr(download.size());
        return rest == "index" ? "index" : "file";
    }
    const std::string key = std::string("/") + kKeyPath;
    if (get && startsWith(path, key))
    {
        // The rest may be empty, which KeyDocument takes as a request for the active key.
        rest = path.substr(key.size());
        return "key";
    }
    if (post && path == std::string("/") + kStatusPath)
    {
        return "status";
    }
    if (path == std::string("/") + kMeteringPath)
    {
        return post ? "meteringsend" : (get ? "meteringfetch" : "");
    }
    return "";
}

void CVornServer::Record(const Request& request, const std::string& kind)
{
    Json::Value entry(Json::objectValue);
    entry["method"] = request.m_sMethod;
    entry["path"] = request.m_sPath;
    entry["kind"] = kind;
    entry["version"] = request.m_sVersion;
    Json::Value headers(Json::arrayValue);
    std::string line = request.m_sMethod + " " + request.m_sTarget + " " + request.m_sVersion;
    for (const auto& header : request.m_headers)
    {
        Json::Value pair(Json::arrayValue);
        pair.append(header.first);
        pair.append(header.second);
        headers.append(pair);
        line += " | " + header.first + ": " + header.second;
    }
    entry["headers"] = headers;
    entry["head"] = request.m_sHead;
    entry["body"] = request.m_sBody;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The log is kept as bare elements with commas between them; /control/log adds the brackets,
    // so an empty log still gives a valid array.
    if (!m_sLog.empty())
    {
        m_sLog += ",";
    }
    m_sLog += compact(entry);
    ++m_ui4Requests;
    // Writing under the lock keeps the lines of parallel requests apart, and the flush makes each
    // one visible right away.
    fprintf(m_pLog, "%s\n", line.c_str());
    fflush(m_pLog);
}

bool CVornServer::ApplyScript(const std::string& kind, Response& response)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The oldest script whose kind matches wins, and "any" also matches requests of no known kind.
    // The result is true when the response is finished and false when Answer still has to fill it.
    auto it = m_scripts.begin();
    while (it != m_scripts.end() && it->m_sKind != kind && it->m_sKind != "any")
    {
        ++it;
    }
    if (it == m_scripts.end())
    {
        return false;
    }
    // A copy is needed because the entry may be erased below and the queue may change while this
    // request waits. A count of 2 drops to 1, then to 0 and is erased; a count that starts at 0 is
    // never lowered and stays until cleared.
    const stScript script = *it;
    if (it->m_i4Count > 0 && --it->m_i4Count == 0)
    {
        m_scripts.erase(it);
    }
    if (script.m_sAction == "stall" || script.m_sAction == "hold")
    {
        // The raised count is announced so that a caller waiting in /control/stalled can check it
        // again.
        ++m_ui4Stalled;
        m_changed.notify_all();
        // Each request remembers the generation it began waiting in. A release that moves it from
        // 4 to 5 frees all who noted 4, while a request arriving later notes 5 and waits for the
        // next release.
        const unsigned long long generation = m_ui8ReleaseGeneration;
        m_changed.wait(lock, [&] { return m_bStopping || m_ui8ReleaseGeneration != generation; });
        --m_ui4Stalled;
        lock.unlock();
        if (script.m_sAction == "hold")
        {
            return false;
        }
        // A stalled request also ends this way when the server stops.
        response.m_i4Status = 503;
        return true;
    }
    lock.unlock();
    if (script.m_sAction == "close")
    {
        // Headers promise a body that never comes: the connection ends mid-answer.
        response.m_sContentType = "application/json";
        response.m_uiCutShort = 64;
        return true;
    }
    // Actions other than those handled above end here, so "status" and "body" behave alike.
    response.m_i4Status = script.m_i4Status;
    response.m_sContentType = "application/json";
    response.m_sBody = script.m_sBody;
    return true;
}

std::string CVornServer::ReadData(const std::string& name, bool& found) const
{
    // The flag tells a missing or refused name from an empty file, since both return an empty
    // string. The file is read anew on each call, so changes in the data folder show without a
    // restart.
    found = false;
    if (!safeName(name))
    {
        return std::string();
    }
    std::ifstream in(m_settings.m_sDataFolder + "/" + name, std::ios::binary);
    if (!in)
    {
        return std::string();
    }
    found = true;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CVornServer::KeyDocument(const std::string& requested, bool& found) const
{
    std::string uid = requested;
    if (uid.empty())
    {
        uid = ReadData("keys/current", found);
        // A text file often ends in a line break, which would otherwise become part of the key's
        // file name.
        while (!uid.empty() && (uid.back() == '\n' || uid.back() == '\r' || uid.back() == ' '))
        {
            uid.pop_back();
        }
        // A file holding nothing but blanks and line breaks counts as no active key, although it
        // was read.
        if (!found || uid.empty())
        {
            found = false;
            return std::string();
        }
    }
    // The requested UID goes through the name check in ReadData with its folder prefix, so "../x"
    // becomes "keys/../x.key" and is refused.
    const std::string bytes = ReadData("keys/" + uid + ".key", found);
    if (!found)
    {
        return std::string();
    }
    Json::Value key(Json::objectValue);
    key["uid"] = uid;
    key["keyvalue"] = base64(bytes);
    return compact(key);
}

void CVornServer::Answer(const std::string& kind, const std::string& rest, const Request& request,
                         Response& response)
{
    bool found = false;
    if (kind == "register")
    {
        Json::Value body;
        if (!parse(request.m_sBody, body) || !body.isObject() || !body.isMember("hostname"))
        {
            response.m_i4Status = 400;
            return;
        }
        const std::string key = KeyDocument(std::string(), found);
        Json::Value keyDoc;
        // The key document is text, so it is parsed again to be nested as an object and not as a
        // quoted string.
        if (!found || !parse(key, keyDoc))
        {
            response.m_i4Status = 500;
            return;
        }
        Json::Value answer(Json::objectValue);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Ids start at 1 and every registration gets a new one, even when the same host
            // registers again.
            answer["id"] = ++m_ui4NodeId;
        }
        answer["datastore"]["name"] = "DS1";
        answer["datastore"]["activekey"] = keyDoc;
        answer["downloaduri"] = kDownloadPath;
        answer["statusuri"] = kStatusPath;
        answer["keyuri"] = kKeyPath;
        answer["meteringuri"] = kMeteringPath;
        setContent(response, compact(answer), "application/json");
        return;
    }
    if (kind == "index" || kind == "file")
    {
        const std::string content = ReadData("files/" + rest, found);
        if (!found)
        {
            response.m_i4Status = 404;
            return;
        }
        setContent(response, content, kind == "index" ? "application/json" : "application/octet-stream");
        return;
    }
    if (kind == "key")
    {
        const std::string document = KeyDocument(rest, found);
        if (!found)
        {
            response.m_i4Status = 404;
            return;
        }
        setContent(response, document, "application/json");
        return;
    }
    if (kind == "status")
    {
        setContent(response, "{}", "application/json");
        return;
    }
    if (kind == "meteringsend")
    {
        Json::Value body;
        // Indexing a missing member yields null, so a body without "meterings" fails the array
        // test and gets 400.
        if (!parse(request.m_sBody, body) || !body.isObject() || !body["meterings"].isArray())
        {
            response.m_i4Status = 400;
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Json::Value& entry : body["meterings"])
        {
            // A new count replaces the stored one: sending "5" and then "3" for the same operation
            // leaves "3".
            m_meterings[entry["operation"].asString()] = entry["counter"].asString();
        }
        setContent(response, "{}", "application/json");
        return;
    }
    if (kind == "meteringfetch")
    {
        Json::Value answer(Json::objectValue);
        // Set up front so that an empty map gives an empty array and not a missing member.
        answer["meterings"] = Json::Value(Json::arrayValue);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_meterings)
        {
            Json::Value item(Json::objectValue);
            item["operation"] = entry.first;
            item["meteringcount"] = entry.second;
            answer["meterings"].append(item);
        }
        setContent(response, compact(answer), "application/json");
        return;
    }
    response.m_i4Status = 404;
}

void CVornServer::Serve(const Request& request, Response& response)
{
    std::string rest;
    const std::string kind = KindOf(request, rest);
    // Recording comes before the scripts, so a stalled request is already in the log while it
    // waits.
    Record(request, kind);
    try
    {
        if (!ApplyScript(kind, response))
        {
            Answer(kind, rest, request, response);
        }
    }
    catch (...)
    {
        // JSON conversions can throw on values of the wrong type; catching here turns that into an
        // answer and keeps the exception out of the listener.
        response.m_i4Status = 500;
    }
}

void CVornServer::SetupControl()
{
    m_control.Post("/control/script", [this](const httplib::Request& request, httplib::Response& response) {
        Json::Value body;
        if (!parse(request.body, body) || !(body.isObject() || body.isArray()))
        {
            response.status = 400;
            response.set_content("expected a script object or an array of them\n", "text/plain");
            return;
        }
        // A single object is wrapped into an array, so one loop handles both forms.
        Json::Value list = body.isArray() ? body : Json::Value(Json::arrayValue);
        if (body.isObject())
        {
            list.append(body);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Json::Value& entry : list)
        {
            stScript script;
            // Missing members take defaults: {} makes the next request of any kind answer 200 with
            // an empty body, once.
            script.m_sKind = entry.get("request", "any").asString();
            script.m_sAction = entry.get("action", "status").asString();
            script.m_i4Status = entry.get("status", 200).asInt();
            script.m_sBody = entry.get("body", "").asString();
            script.m_i4Count = entry.get("count", 1).asInt();
            m_scripts.push_back(script);
        }
        response.set_content("ok\n", "text/plain");
    });
    m_control.Post("/control/clear", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Requests already waiting keep their copy of the script, so clearing does not free them;
        // that takes a release.
        m_scripts.clear();
        response.set_content("ok\n", "text/plain");
    });
    m_control.Post("/control/release", [this](const httplib::Request&, httplib::Response& response) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_ui8ReleaseGeneration;
        }
        m_changed.notify_all();
        response.set_content("ok\n", "text/plain");
    });
    // Waits (at most 60 s) until at least n requests are stalled.
    m_control.Get("/control/stalled", [this](const httplib::Request& request, httplib::Response& response) {
        // Text that is not a number makes stoul throw, which the exception handler below turns
        // into 400.
        const unsigned int wanted =
            request.has_param("n") ? static_cast<unsigned int>(std::stoul(request.get_param_value("n"))) : 1;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_bStopping || m_ui4Stalled >= wanted; });
        // The current count is sent after a timeout too, so the caller has to compare it with the
        // number it wanted.
        response.set_content(std::to_string(m_ui4Stalled) + "\n", "text/plain");
    });
    m_control.Get("/control/log", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(m_mutex);
        response.set_content("[" + m_sLog + "]\n", "application/json");
    });
    m_control.Post("/control/resetlog", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sLog.clear();
        m_ui4Requests = 0;
        response.set_content("ok\n", "text/plain");
    });
    m_control.Post("/control/metering", [this](const httplib::Request& request, httplib::Response& response) {
        Json::Value body;
        if (!parse(request.body, body) || !body.isObject())
        {
            response.status = 400;
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The new totals replace the whole map: after {"protect":"12"} a fetch lists only that
        // operation, with "12" as its "meteringcount".
        m_meterings.clear();
        for (const std::string& name : body.getMemberNames())
        {
            m_meterings[name] = body[name].asString();
        }
        response.set_content("ok\n", "text/plain");
    });
    m_control.Post("/control/stop", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok\n", "text/plain");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only the flag is set here. The thread blocked in Wait returns and makes the full
            // Stop call, so this handler does not shut down the server it is running on.
            m_bStopping = true;
        }
        m_changed.notify_all();
    });
    m_control.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 400;
    });
}
