// The printer's session and role service (sessionService.h).
#include "sessionService.h"

#include <stdio.h>
#include <stdlib.h>

#include <random>

namespace {

// Keeps sessions and their roles in memory and serves them over HTTP. POST / creates a session as
// a guest, GET /permissions returns the role document, and PUT / records a session's refresh.
// signIn then replaces the session's role with that of a known user, and roleOf reads it back. The
// HTTP handler and the public methods share the lists and maps, each access under m_.
std::string header(const std::string &request, const std::string &name) { return LoopbackHttp::header(request, name); }

std::string reply(const std::string &status, const std::string &extra, const std::string &body)
{
    return LoopbackHttp::reply(status, extra, body);
}

} // namespace

// The adjacent raw literals join into one JSON object, so the brackets must balance across the
// lines. deviceGuest must match the role that answer gives a new session.
const char *PrinterSessionService::defaultRoles()
{
    return R"({"BuiltInReadOnlyRoles": [)"
           R"({"DeviceRole": "deviceAdministrator", "DeviceRoleName": "Administrator", "Permissions": []},)"
           R"({"DeviceRole": "deviceGuest", "DeviceRoleName": "Guest", "Permissions": ["useEwsInformation"]}],)"
           R"("BuiltInConfigurableRoles": [{"DeviceRole": "deviceUser", "DeviceRoleName": "User", "Permissions": )"
           R"(["useEwsInformation", "useEwsSettings", "useEwsPrintPages", "useEwsQvWebServicesPages"]}],)"
           R"("CustomRoles": []})";
}

PrinterSessionService::PrinterSessionService(uint16_t port) : port_(port), roles_(defaultRoles()) {}

// The handler uses this object, so the server is stopped before the members go.
PrinterSessionService::~PrinterSessionService() { stop(); }

bool PrinterSessionService::start()
{
    if (!http_.start(port_, [this](const std::string &request) { return answer(request); }))
        return false;
    // Takes over the port the server reports, which a later start then asks for again.
    port_ = http_.port();
    return true;
}

void PrinterSessionService::stop() { http_.stop(); }

// The text is not parsed: the next GET /permissions sends it as it is.
void PrinterSessionService::setRoles(const std::string &json)
{
    std::lock_guard<std::mutex> l(m_);
    roles_ = json;
}

void PrinterSessionService::addUser(const std::string &name, const std::string &password, const std::string &role)
{
    std::lock_guard<std::mutex> l(m_);
    // A second call with the same name replaces password and role. Sessions already signed in keep
    // the old role, because signIn copied it.
    users_[name] = {password, role};
}

std::string PrinterSessionService::signIn(const std::string &sessionId, const std::string &name,
                                          const std::string &password)
{
    std::lock_guard<std::mutex> l(m_);
    auto u = users_.find(name);
    // An unknown name and a wrong password give the same empty result, and the session keeps the
    // role it had.
    if (u == users_.end() || u->second.password != password)
        return "";
    sessionRoles_[sessionId] = u->second.role;
    return u->second.role;
}

std::string PrinterSessionService::roleOf(const std::string &sessionId)
{
    std::lock_guard<std::mutex> l(m_);
    auto r = sessionRoles_.find(sessionId);
    return r == sessionRoles_.end() ? "" : r->second;
}

std::vector<std::string> PrinterSessionService::sessions()
{
    std::lock_guard<std::mutex> l(m_);
    return sessions_;
}

std::vector<PrinterSessionService::Refresh> PrinterSessionService::refreshes()
{
    std::lock_guard<std::mutex> l(m_);
    return refreshes_;
}

std::string PrinterSessionService::answer(const std::string &request)
{
    std::string line = request.substr(0, request.find("\r\n"));
    std::lock_guard<std::mutex> l(m_);
    // The space after the slash makes the path exactly /, so POST /x doesn't match.
    if (line.compare(0, 7, "POST / ") == 0) {
        char id[40];
        std::random_device rd;
        // The id has 3 + 24 + 5 = 32 characters and fits in the 40 bytes with its zero. The
        // remainder keeps the counter to five digits.
        snprintf(id, sizeof id, "prn%08x%08x%08x%05u", rd(), rd(), rd(), (unsigned)(next_++ % 100000));
        sessions_.push_back(id);
        sessionRoles_[id] = "deviceGuest";
        return reply("200 OK", "Set-Cookie: sessionId=" + std::string(id) + "; path=/\r\n", "");
    }
    if (line.compare(0, 17, "GET /permissions ") == 0)
        return reply("200 OK", "Content-Type: application/json\r\n", roles_);
    if (line.compare(0, 6, "PUT / ") == 0) {
        std::string cookie = header(request, "Cookie");
        std::string session = header(request, "QV-Proxy-Session");
        size_t at = cookie.find("sessionId=");
        size_t v = session.find("Validity=");
        // Both the cookie and the validity are needed; without either one nothing is recorded.
        if (at == std::string::npos || v == std::string::npos)
            return reply("400 Bad Request", "", "");
        // The 10 is the length of the text searched for. In "a=1; sessionId=prn1; b=2" at is 5 and
        // the semicolon is at 19, so 4 characters are taken. Without a semicolon the count is huge
        // and substr stops at the end.
        std::string id = cookie.substr(at + 10, cookie.find(';', at) - at - 10);
        // Digits are read up to the first other character, and a value without digits counts as 0.
        // The id is recorded even if no session has it.
        refreshes_.push_back({id, (unsigned)strtoul(session.c_str() + v + 9, nullptr, 10)});
        return reply("200 OK", "", "");
    }
    return reply("404 Not Found", "", "");
}
