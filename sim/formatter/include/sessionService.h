// The printer's session and role service, as the card reaches it at 127.0.0.1:2709 (host side):
//   POST /             a new session: "Set-Cookie: sessionId=<id>; path=/" (ids of its own)
//   GET /permissions   the role table as JSON (the roles given, or the printer's defaults)
//   PUT /              a refresh of a session: its "Cookie: sessionId" and the seconds of its
//                      "QV-Proxy-Session: Validity=N" header are recorded
// Anything else is answered 404. One request per connection. The users and their roles are
// scripted by the test: `roleOf` names the role the printer gives a session once its user has
// signed in (`signIn`), which a test hands to the card as the printer's session state.
#ifndef SESSION_SERVICE_H
#define SESSION_SERVICE_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopbackHttp.h"

class PrinterSessionService {
public:
    struct Refresh {
        std::string sessionId;
        unsigned seconds;
    };

    // The roles every printer has: an administrator (every page), a guest (information), and a
    // user who may change settings.
    static const char *defaultRoles();

    explicit PrinterSessionService(uint16_t port = 2709);
    ~PrinterSessionService();
    PrinterSessionService(const PrinterSessionService &) = delete;
    PrinterSessionService &operator=(const PrinterSessionService &) = delete;

    // Listens on 127.0.0.1 and serves on a thread of its own; false when the port is taken.
    bool start();
    void stop();
    uint16_t port() const { return port_; }

    void setRoles(const std::string &json);
    // Scripted users: a name, its password and its role key.
    void addUser(const std::string &name, const std::string &password, const std::string &role);
    // The role key of a session after its user signed in with the password; "" when refused.
    std::string signIn(const std::string &sessionId, const std::string &name, const std::string &password);
    std::string roleOf(const std::string &sessionId);

    std::vector<std::string> sessions();
    std::vector<Refresh> refreshes();
    int requests() const { return http_.requests(); }

private:
    std::string answer(const std::string &request);

    uint16_t port_;
    LoopbackHttp http_;
    std::mutex m_;
    std::string roles_;
    struct User {
        std::string password, role;
    };
    std::map<std::string, User> users_;
    std::map<std::string, std::string> sessionRoles_;
    std::vector<std::string> sessions_;
    std::vector<Refresh> refreshes_;
    uint32_t next_ = 1;
};

#endif
