// The printer's own web server's device resources (printerWebServer.h).
#include "printerWebServer.h"

#include <stdio.h>

#include <algorithm>

namespace {

// Answers the HTTP requests for a printer's device pages: supply status, icons, event log,
// discovery tree and synchronize. start hands each request to answer, which splits it, records it,
// then compares method and path until one fits, with 404 as the last resort. Icons are drawn and
// encoded as PNG on request by icon, chunk and crc32. The recorded requests and the synchronize
// settings are shared with callers on other threads and read under m_.
constexpr char kEventLog[] = "/qv/device/eventlog?update=xml";
constexpr char kSynchronize[] = "/qv/device/synchronize?update=xml";
constexpr char kDiscoveryTree[] = "/DevMgmt/DiscoveryTree.xml";
constexpr char kSupplyStatus[] = "/qv/device/mSupplyStatus";
constexpr char kIconPrefix[] = "/qv/device/printer";

constexpr char kSupplyPage[] =
    "<!DOCTYPE html>\n<html><head><title>Supply status</title></head><body>\n"
    "<h1>Supply status</h1>\n<table><tr><th>Supply</th><th>Level</th></tr>\n"
    "<tr><td>Black toner</td><td>80%</td></tr>\n<tr><td>Drum</td><td>55%</td></tr>\n</table>\n</body></html>\n";

// The CRC that PNG asks for, worked bit by bit from the low end. Subtracting the low bit from 0
// gives a mask of all ones or all zeros, so the polynomial is applied only when that bit is 1.
uint32_t crc32(const std::string &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG lengths, sizes and checksums are big-endian, so the highest byte goes first.
void be32(std::string &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out += (char)(v >> s);
}

// The length counts the data alone, while the CRC also covers the type. type must have at least
// four characters, since exactly four are read.
void chunk(std::string &png, const char *type, const std::string &data)
{
    be32(png, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, crc32(body));
}

// A square RGB picture of the printer's colour with a darker frame: zlib with stored blocks.
std::string icon(uint32_t size)
{
    std::string raw;
    for (uint32_t y = 0; y < size; y++) {
        // Each row starts with its filter byte, 0 for none, so a row takes 1 + 3 * size bytes.
        raw += '\0';
        for (uint32_t x = 0; x < size; x++) {
            // The frame is an eighth of the side: 6 pixels for size 48, 64 for size 512.
            bool frame = x < size / 8 || y < size / 8 || x >= size - size / 8 || y >= size - size / 8;
            raw += frame ? "\x20\x30\x60" : "\x60\x90\xd0";
        }
    }
    std::string z = "\x78\x01";
    // A stored block holds at most 65535 bytes. Size 48 has 48 * 145 = 6960 bytes and fits in one;
    // size 512 has 512 * 1537 = 786944 and needs 13, the last with 524 bytes.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        // The block header is a last-block flag, then the length and its complement, low byte
        // first. For 6960 (0x1B30) it is 01 30 1B CF E4.
        z += (char)(at + n >= raw.size() ? 1 : 0);
        z += (char)(n & 0xFF);
        z += (char)(n >> 8);
        z += (char)(~n & 0xFF);
        z += (char)((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
    }
    // Adler-32 over the raw rows, not over the blocks. Unlike the block lengths it is written
    // big-endian.
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, b << 16 | a);
    std::string header;
    be32(header, size);
    be32(header, size);
    // Eight bits per channel, RGB, default compression and filter, no interlace. The length 5 is
    // given because the text would otherwise end at its first zero byte.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

#ifndef PRINTER_VENDOR_NS_BASE
#error "PRINTER_VENDOR_NS_BASE names the vendor namespace base (the build's setting)"
#endif
// The base must be a string literal, because the compiler joins it with the literals around it in
// kTree.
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

// The element name is used for both the opening and the closing tag, so it must be a bare name
// without attributes.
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
    // Opened and closed for each entry, so the text is in the file once the call returns. A file
    // that can't be opened is passed over without a sign to the caller.
    if (FILE *f = fopen(file.c_str(), "a")) {
        fprintf(f, "%s\n\n", text.c_str());
        fclose(f);
    }
}

// The text of attribute `name` in the document, as it stands ("" without one).
std::string attribute(const std::string &document, const std::string &name)
{
    // The leading space keeps a longer name from matching: a search for user does not stop at
    // superuser. The 3 added below covers that space, the equals sign and the opening quote.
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
    // The handler keeps a pointer to this object, so the object must stay alive and in place while
    // the server runs.
    return http_.start(port, [this](const std::string &request) { return answer(request); });
}

std::vector<PrinterWebServer::Request> PrinterWebServer::requests()
{
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

// Picked from the recorded requests in order of arrival; HEAD requests to the same path are left
// out.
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
    // Both spaces must lie in the request line; a space found only in a later header doesn't
    // count. Such a request is refused before it is recorded.
    if (space == std::string::npos || space2 == std::string::npos || space2 > line)
        return LoopbackHttp::reply("400 Bad Request", "", "");
    Request r;
    r.method = request.substr(0, space);
    r.path = request.substr(space + 1, space2 - space - 1);
    size_t head = request.find("\r\n\r\n");
    r.body = request.substr(head + 4);
    {
        // Recorded before the path is looked at, so requests that end in 404 appear too. The log
        // file gets the request line and headers without the body, and the lock keeps entries from
        // mixing.
        std::lock_guard<std::mutex> l(m_);
        requests_.push_back(r);
        append(requestLogFile_, request.substr(0, head));
    }
    bool headOnly = r.method == "HEAD";
    // HEAD builds the full reply and cuts it after the blank line, so its headers equal those of
    // GET.
    auto page = [&](const std::string &extra, const std::string &body) {
        std::string out = LoopbackHttp::reply("200 OK", extra, body);
        return headOnly ? out.substr(0, out.find("\r\n\r\n") + 4) : out;
    };
    if ((r.method == "GET" || headOnly) && r.path == kSupplyStatus)
        return page("Content-Type: text/html; charset=utf-8\r\nQV-Proxy-Session: State=New;ID=printer\r\n",
                    kSupplyPage);
    if ((r.method == "GET" || headOnly) && r.path.rfind(kIconPrefix, 0) == 0) {
        // Only the three listed names get a picture; others fall through to 404. stoul stops at
        // the dot, so 48.png gives 48.
        std::string size = r.path.substr(sizeof kIconPrefix - 1);
        if (size == "48.png" || size == "128.png" || size == "512.png")
            return page("Content-Type: image/png\r\n", icon((uint32_t)std::stoul(size)));
    }
    // HEAD gets the same headers as POST but writes nothing to the event log file. GET is not
    // matched here and ends in 404.
    if (r.path == kEventLog && (headOnly || r.method == "POST")) {
        if (!headOnly)
            append(eventLogFile_, r.body);
        std::string out = LoopbackHttp::reply("200 OK", "Content-Type: text/xml\r\n", statusDocument("eventlog"));
        return headOnly ? out.substr(0, out.find("\r\n\r\n") + 4) : out;
    }
    // Copied under the lock so that the file is written later without holding it.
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
    // Without the offer this path falls through to 404. The user attribute goes back as key just
    // as it was received, so its XML escapes still hold.
    if (offered && r.path == kSynchronize && r.method == "POST") {
        append(syncFile, r.body);
        return LoopbackHttp::reply("200 OK", "Content-Type: text/xml\r\n",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><responseinfo "
                                   "status=\"SUCCESS\" name=\"password\" key=\"" +
                                       attribute(r.body, "user") + "\"/></response>");
    }
    return LoopbackHttp::reply("404 Not Found", "", "");
}
