// The printer's own web service, as the card reaches it on the loopback (host side):
//   127.0.0.1:7628  "/WSDPrint" (WS-Transfer Get of the printer's configuration, capabilities
//                   and status), "/netvora" (Put), "/netvoracertificatemanagement"
//                   (VerifySSLServerCertificate), "/internetprintingprotocol" (the list,
//                   Subscribe, Unsubscribe), "/moreappsprivateservice" (the more-apps settings)
//   127.0.0.1:57628 "/security" (ADWebserviceReq)
// Every request is a SOAP 1.2 POST with an HTTP Basic credential of the user "admin" (the
// password checked when one is set); the answer is the fixture named by the service and the
// request (`fixtureName`), 404 when there is none, 401 for a missing or wrong credential.
// Requests are recorded byte for byte; faults are injected for the next requests. One request
// per connection.
#ifndef PRINTER_WEB_SERVICE_H
#define PRINTER_WEB_SERVICE_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class PrinterWebService {
public:
    enum class Fault {
        NotFound, // 404 with a small HTML page
        ServerError, // 500 with a SOAP fault
        Silent, // the request is read and never answered (the connection held till stop)
        Redirect, // 307 to the fault's location
    };
    struct Request {
        uint16_t port;
        std::string method, path, body;
        std::string raw; // head and body as they came
    };

    // The fixture a request is answered from: the service (path without its '/'), '-', then
    // the last ':' part of the resource URI for a WS-Transfer Get that names one, else the last
    // '/' part of the action ("WSDPrint-PrinterStatus", "netvora-Put",
    // "netvoracertificatemanagement-VerifySSLServerCertificate", "security-ADWebserviceReq").
    static std::string fixtureName(const std::string &path, const std::string &body);
    // The value of a header of a recorded request (name without case), or "".
    static std::string header(const std::string &raw, const std::string &name);

    explicit PrinterWebService(uint16_t port = 7628, uint16_t securityPort = 57628);
    ~PrinterWebService();
    PrinterWebService(const PrinterWebService &) = delete;
    PrinterWebService &operator=(const PrinterWebService &) = delete;

    // Listens on 127.0.0.1 and serves on a thread of its own; false when a port is taken. A
    // port of 0 is one of the stack's choosing (port() names it once started).
    bool start();
    void stop();
    uint16_t port() const { return port_; }

    // Every NAME.xml of the folder becomes fixture NAME; false when the folder cannot be read.
    bool loadFixtures(const std::string &dir);
    void setFixture(const std::string &name, const std::string &body);
    void removeFixture(const std::string &name);
    // Replaces the text of the first element of that name in the fixture (nothing when either
    // is missing).
    void setElementText(const std::string &fixture, const std::string &element, const std::string &text);
    // The password "admin" must give; "" (the default) takes any password of "admin".
    void setAdminPassword(const std::string &password);

    // The next `count` requests meet the fault (a redirection to `location`).
    void injectFault(Fault fault, int count = 1, const std::string &location = "");
    // Every request that names one of these fixtures is read and never answered (a printer
    // whose service hangs on those resources), until the set changes.
    void setSilentFixtures(const std::set<std::string> &names);
    // While on, neither port accepts (a connection is refused); returns once the listeners
    // are closed or open again.
    void setRefusing(bool on);

    std::vector<Request> requests();
    void clearRequests();

    // The identify requests put to "/internetprintingprotocol" (actions and message as sent);
    // each is also appended as "actions<TAB>message" to the log file once one is named.
    struct Identify {
        std::string actions, message;
    };
    std::vector<Identify> identifies();
    void setIdentifyLog(const std::string &path);
    // The printer's UI context id (a random one per service; the cookie a priority client must
    // show) and its priority mode, "false" until a put sets it. Each put value is recorded
    // (`priorityModes()`, and a line in the log file once one is named). A fixture of the
    // resource's name answers in their place.
    std::string uiContextId();
    void setUiContextId(const std::string &id);
    std::string priorityMode();
    // The printer's own UI ends (or starts) priority mode; nothing is recorded.
    void setPriorityMode(const std::string &mode);
    std::vector<std::string> priorityModes();
    void setPriorityLog(const std::string &path);
    // The UUID a job of that number at the printer has (JobUUID without a fixture of its own).
    std::string jobUuid(unsigned long ordinal) const;

private:
    bool listenOn(uint16_t port, int *fd);
    void serve();
    void take(int listener, uint16_t port);
    std::string answer(const Request &request, bool *silent);

    uint16_t port_, securityPort_;
    int fd_ = -1, securityFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> refusing_{false};
    bool listening_ = false; // as the serving thread has left the listeners
    std::condition_variable changed_;
    std::mutex m_;
    std::map<std::string, std::string> fixtures_;
    std::string password_;
    bool checkPassword_ = false;
    std::deque<std::pair<Fault, std::string>> faults_;
    std::set<std::string> silentFixtures_;
    std::vector<Request> requests_;
    std::vector<int> held_;
    std::vector<Identify> identifies_;
    std::string identifyLog_;
    std::string uiContextId_;
    std::string priorityMode_ = "false";
    std::vector<std::string> priorityModes_;
    std::string priorityLog_;
    uint64_t seed_ = ((uint64_t)std::random_device{}() << 32) | std::random_device{}();
};

#endif
