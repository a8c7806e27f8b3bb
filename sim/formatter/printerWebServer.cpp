// The printer's own web server's device resources (printerWebServer.h).
#include "printerWebServer.h"

#include <stdio.h>

namespace {

constexpr char kEventLog[] = "/qv/device/eventlog?update=xml";
constexpr char kSynchronize[] = "/qv/device/synchronize?update=xml";
constexpr char kDiscoveryTree[] = "/DevMgmt/DiscoveryTree.xml";

#ifndef PRINTER_VENDOR_NS_BASE
#error "PRINTER_VENDOR_NS_BASE names the vendor namespace base (the build's setting)"
#endif
#define PRINTER_NS PRINTER_VENDOR_NS_BASE "/schemas/qvimaging/con/"

// The printer's own resources, then its entry for the network card: the card keeps the text up
// to 18 characters from "ZVK" and adds its own entries and the closing tag.
constexpr char kTree[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<qdm:DiscoveryTree xmlns:qdm=\"" PRINTER_NS "qdm/2010/12/07\" xmlns:dd=\"" PRINTER_NS
    "dictionaries/1.0/\">\n"
    "<dd:Revision>1</dd:Revision>\n"
    "<qdm:SupportedTree><dd:ResourceURI>/internetprintingprotocol</dd:ResourceURI>"
    "<dd:ResourceType>qdm:qvPrinterWebService</dd:ResourceType></qdm:SupportedTree>\n"
    "<!-- ZVK card entry -->\n"
    "</qdm:DiscoveryTree>\n";

std::string statusDocument(const char *element)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + element + "><status>0</status></" + element +
           ">";
}

// Appends the text and an empty line to the file ("": none).
void append(const std::string &file, const std::string &text)
{
    if (file.empty())
        return;
    if (FILE *f = fopen(file.c_str(), "a")) {
        fprintf(f, "%s\n\n", text.c_str());
        fclose(f);
    }
}

// The text of attribute `name` in the document, as it stands ("" without one).
std::string attribute(const std::string &document, const std::string &name)
{
    size_t at = document.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    size_t end = document.find('"', at);
    return end == std::string::npos ? "" : document.substr(at, end - at);
}

} // namespace

bool PrinterWebServer::start(uint16_t port)
{
    return http_.start(port, [this](const std::string &request) { return answer(request); });
}

std::vector<PrinterWebServer::Request> PrinterWebServer::requests()
{
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

std::vector<std::string> PrinterWebServer::events()
{
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    for (const Request &r : requests_)
        if (r.method == "POST" && r.path == kEventLog)
            out.push_back(r.body);
    return out;
}

std::string PrinterWebServer::answer(const std::string &request)
{
    size_t line = request.find("\r\n");
    size_t space = request.find(' ');
    size_t space2 = request.find(' ', space + 1);
    if (space == std::string::npos || space2 == std::string::npos || space2 > line)
        return LoopbackHttp::reply("400 Bad Request", "", "");
    Request r;
    r.method = request.substr(0, space);
    r.path = request.substr(space + 1, space2 - space - 1);
    size_t head = request.find("\r\n\r\n");
    r.body = request.substr(head + 4);
    {
        std::lock_guard<std::mutex> l(m_);
        requests_.push_back(r);
    }
    bool headOnly = r.method == "HEAD";
    if (r.path == kEventLog && (headOnly || r.method == "POST")) {
        if (!headOnly)
            append(eventLogFile_, r.body);
        std::string out = LoopbackHttp::reply("200 OK", "Content-Type: text/xml\r\n", statusDocument("eventlog"));
        return headOnly ? out.substr(0, out.find("\r\n\r\n") + 4) : out;
    }
    bool offered;
    std::string syncFile;
    {
        std::lock_guard<std::mutex> l(m_);
        offered = syncOffered_;
        syncFile = syncFile_;
    }
    if (r.path == kDiscoveryTree && r.method == "GET")
        return LoopbackHttp::reply("200 OK", "Content-Type: text/xml\r\n", kTree);
    if (offered && r.path == kSynchronize && r.method == "GET")
        return LoopbackHttp::reply("200 OK", "Content-Type: text/xml\r\n", statusDocument("synchronize"));
    if (offered && r.path == kSynchronize && r.method == "POST") {
        append(syncFile, r.body);
        return LoopbackHttp::reply("200 OK", "Content-Type: text/xml\r\n",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><responseinfo "
                                   "status=\"SUCCESS\" name=\"password\" key=\"" +
                                       attribute(r.body, "user") + "\"/></response>");
    }
    return LoopbackHttp::reply("404 Not Found", "", "");
}
