// The printer's own web server as the card reaches it (host side): the device resources the
// card posts to, on a loopback port of its own (zvkhost relays the offloaded port 80 to it).
//   HEAD, POST "/qv/device/eventlog?update=xml"      the printer's event log: each posted
//                                                    document is kept (and appended to a file)
//   GET, POST "/qv/device/synchronize?update=xml"    the password synchronisation, when offered
//                                                    (else 404): GET (re-read the password)
//                                                    answers 200 with a status document of 0;
//                                                    each posted document is appended to a
//                                                    file and answered with a "password"
//                                                    response of status SUCCESS for its user
//   GET "/DevMgmt/DiscoveryTree.xml"                 the printer's discovery tree, its entry for
//                                                    the network card last ("ZVK card entry")
//   GET, HEAD "/qv/device/mSupplyStatus"             the supply page (text/html), its answer
//                                                    with a "QV-Proxy-Session" line
//   GET, HEAD "/qv/device/printer48.png", "printer128.png", "printer512.png"
//                                                    the printer's icons (image/png)
// The event log answers 200 with a status document of 0; anything else is 404.
#ifndef PRINTER_WEB_SERVER_H
#define PRINTER_WEB_SERVER_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "loopbackHttp.h"

class PrinterWebServer {
public:
    struct Request {
        std::string method, path, body;
    };
    // Each event-log document is appended to the file, followed by an empty line ("": none).
    explicit PrinterWebServer(std::string eventLogFile = "") : eventLogFile_(std::move(eventLogFile)) {}
    // Whether the printer offers the password synchronisation (at first it does), and the file
    // each posted document is appended to, followed by an empty line ("": none).
    void setPasswordSync(bool offered, std::string file = "")
    {
        std::lock_guard<std::mutex> l(m_);
        syncOffered_ = offered;
        syncFile_ = std::move(file);
    }
    // Each request's head is appended to the file, followed by an empty line ("": none).
    void setRequestLog(std::string file)
    {
        std::lock_guard<std::mutex> l(m_);
        requestLogFile_ = std::move(file);
    }
    // Listens on 127.0.0.1:port (0: any free one); false when it is taken.
    bool start(uint16_t port = 0);
    void stop() { http_.stop(); }
    uint16_t port() const { return http_.port(); }
    std::vector<Request> requests();
    // The documents posted to the event log.
    std::vector<std::string> events();

private:
    std::string answer(const std::string &request);
    std::string eventLogFile_;
    bool syncOffered_ = true;
    std::string syncFile_;
    std::string requestLogFile_;
    LoopbackHttp http_;
    std::mutex m_;
    std::vector<Request> requests_;
};

#endif
