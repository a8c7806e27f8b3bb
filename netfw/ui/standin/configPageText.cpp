// Stand-in of the page-text builders of the printed information pages: a few real lines of
// each page from the live keys (host name, addresses, configuration method, hardware address,
// firmware), a break after each section, and a small raster image.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "configPageText.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys4B.h"
#include "dmLib.h"

namespace {

constexpr int kLineSize = 256;

// What a line shows: a fixed text, or a label and the value of a key.
enum class Value { None, Text, Address, Method, Mac, PasswordSet };

struct Line {
    const char *label;
    Value value;
    uint32_t key;
};

const Line kConfigLines[] = {{"Network Configuration", Value::None, 0},
                             {"", Value::None, 0},
                             {"Host Name", Value::Text, mirlKeyTcpConfigSysName},
                             {"IP Address", Value::Address, mirlKeyTcpConfigIP},
                             {"Subnet Mask", Value::Address, mirlKeyTcpConfigSubnetMask},
                             {"Default Gateway", Value::Address, mirlKeyTcpConfigDefaultGw},
                             {"Config By", Value::Method, mirlKeyTcpConfigMethod},
                             {"", Value::None, 0},
                             {"Hardware Address", Value::Mac, mirlKeyInterfaceMacAddress},
                             {"Firmware Revision", Value::Text, mirlKeySuFwRev}};
const int kConfigBreaks[] = {7, 10};

const Line kProtocolLines[] = {{"Network Protocols", Value::None, 0},
                               {"", Value::None, 0},
                               {"TCP/IP", Value::None, 0},
                               {"Host Name", Value::Text, mirlKeyTcpConfigSysName},
                               {"IP Address", Value::Address, mirlKeyTcpConfigIP}};
const int kProtocolBreaks[] = {5};

const Line kSecurityLines[] = {{"Security Page", Value::None, 0},
                               {"", Value::None, 0},
                               {"Host Name", Value::Text, mirlKeyTcpConfigSysName},
                               {"Admin Password", Value::PasswordSet, mirlKeyTcpConfigPasswdAdmin}};
const int kSecurityBreaks[] = {4};

const Line kSaLines[] = {{"Security Associations", Value::None, 0},
                         {"", Value::None, 0},
                         {"IP Address", Value::Address, mirlKeyTcpConfigIP}};
const int kSaBreaks[] = {3};

const Line kRulesLines[] = {{"IPsec Rules", Value::None, 0}, {"", Value::None, 0}, {"Rules: 0", Value::None, 0}};
const Line kCertLines[] = {{"Certificates", Value::None, 0}, {"", Value::None, 0}, {"Installed: 0", Value::None, 0}};
const Line kAccessLines[] = {{"Access List", Value::None, 0}, {"", Value::None, 0}, {"Entries: 0", Value::None, 0}};
const int kShortBreaks[] = {3};

struct Page {
    const Line *lines;
    int count;
    const int *breaks;
    int breakCount;
};

template <int N, int B> constexpr Page page(const Line (&lines)[N], const int (&breaks)[B])
{
    return Page{lines, N, breaks, B};
}

// The page of an identifier; the configuration page for the ones without text of their own.
Page pageOf(int id)
{
    switch (id) {
    case 2: return page(kProtocolLines, kProtocolBreaks);
    case 5:
    case 12: return page(kSecurityLines, kSecurityBreaks);
    case 4:
    case 6: return page(kRulesLines, kShortBreaks);
    case 8:
    case 13: return page(kCertLines, kShortBreaks);
    case 7:
    case 9: return page(kAccessLines, kShortBreaks);
    default: return page(kConfigLines, kConfigBreaks);
    }
}

void address(uint32_t key, char *out, size_t size)
{
    uint32_t a = dmGetIpAddrOr(key, 0, 0);
    struct in_addr in;
    in.s_addr = htonl(a);
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &in, text, sizeof text);
    snprintf(out, size, "%s", text);
}

const char *method(uint32_t by)
{
    switch (by) {
    case 8: return "BOOTP";
    case 16: return "DHCP";
    case 32: return "Default IP";
    case 64: return "RARP";
    case 128: return "Auto IP";
    case 0x8000: return "USER SPECIFIED";
    case 1: return "Not configured";
    default: return "Unknown";
    }
}

void mac(uint32_t key, char *out, size_t size)
{
    unsigned char record[12] = {};
    if (dmGetStruct(key, record, sizeof record, 0) < 0) {
        snprintf(out, size, "Unknown");
        return;
    }
    snprintf(out, size, "%02X%02X%02X%02X%02X%02X", record[4], record[5], record[6], record[7], record[8], record[9]);
}

int render(const Line &line, char *buffer)
{
    char value[kLineSize] = "";
    switch (line.value) {
    case Value::None: break;
    case Value::Text: dmGetStringOr(line.key, value, sizeof value, "", 0); break;
    case Value::Address: address(line.key, value, sizeof value); break;
    case Value::Method: snprintf(value, sizeof value, "%s", method(dmGetUint32Or(line.key, 0, 0))); break;
    case Value::Mac: mac(line.key, value, sizeof value); break;
    case Value::PasswordSet: {
        char secret[64] = "";
        dmGetStringOr(line.key, secret, sizeof secret, "", 0);
        snprintf(value, sizeof value, "%s", secret[0] != '\0' ? "Set" : "Not Set");
        memset(secret, 0, sizeof secret);
        break;
    }
    }
    int n = line.value == Value::None ? snprintf(buffer, kLineSize, "%s", line.label)
                                      : snprintf(buffer, kLineSize, "%-20s: %s", line.label, value);
    if (n < 0)
        n = 0;
    if (n >= kLineSize)
        n = kLineSize - 1;
    return n;
}

int lineOf(const Page &p, int line, char *buffer)
{
    if (buffer == nullptr)
        return -1;
    buffer[0] = '\0';
    if (line < 0 || line >= p.count)
        return 0;
    return render(p.lines[line], buffer);
}

int breakOf(const Page &p, int from, int *next)
{
    for (int i = 0; i < p.breakCount; i++)
        if (p.breaks[i] > from) {
            if (next != nullptr)
                *next = p.breaks[i];
            return p.breaks[i];
        }
    if (next != nullptr)
        *next = -1;
    return -1;
}

// A black bar with the card's mark as PCL raster rows at 75 dots per inch.
constexpr int kImageRows = 24;
constexpr int kImageBytes = 40;

} // namespace

extern "C" {

int cSecurityPageSAPgCount(void) { return 1; }

int configPageGetEioLineEncoded(int line, int, char *buffer, int, int, int, int page)
{
    return lineOf(pageOf(page), line, buffer);
}

int configPageGetEioLineEncoded2(int saPage, int line, int, char *buffer, int, int, int, int)
{
    if (saPage < 1 || saPage > cSecurityPageSAPgCount()) {
        if (buffer != nullptr)
            buffer[0] = '\0';
        return 0;
    }
    return lineOf(page(kSaLines, kSaBreaks), line, buffer);
}

int configPageGetEioLineEncodedProtocolPage(int line, int, char *buffer, int, int, int, int)
{
    return lineOf(page(kProtocolLines, kProtocolBreaks), line, buffer);
}

int configPageGetStdLineVantor(int line, char *buffer, int, int) { return lineOf(pageOf(1), line, buffer); }

int configPageFindEioPageBreak(int from, int *next) { return breakOf(pageOf(1), from, next); }
int configPageFindEioPageBreak2(int from, int *next, int page) { return breakOf(pageOf(page), from, next); }
int configPageFindEioPageBreak3(int saPage, int from, int *next, int)
{
    if (saPage < 1 || saPage > cSecurityPageSAPgCount()) {
        if (next != nullptr)
            *next = -1;
        return -1;
    }
    return breakOf(page(kSaLines, kSaBreaks), from, next);
}
int configPageFindStdPageBreak(int from, int *next) { return breakOf(pageOf(1), from, next); }

} // extern "C"

PclImage::PclImage() : size(0), data(nullptr) {}

PclImage::~PclImage() { delete[] data; }

void PclImage::setFont(int, int, const char *)
{
    delete[] data;
    // ESC*t75R ESC*r1A, the rows, ESC*rB.
    const char start[] = "\x1b*t75R\x1b*r1A";
    const char end[] = "\x1b*rB";
    char row[16];
    int rowHead = snprintf(row, sizeof row, "\x1b*b%dW", kImageBytes);
    size = (int)(sizeof start - 1) + kImageRows * (rowHead + kImageBytes) + (int)(sizeof end - 1);
    data = new char[size];
    char *at = data;
    memcpy(at, start, sizeof start - 1);
    at += sizeof start - 1;
    for (int r = 0; r < kImageRows; r++) {
        memcpy(at, row, (size_t)rowHead);
        at += rowHead;
        for (int b = 0; b < kImageBytes; b++)
            *at++ = (char)((r < 4 || r >= kImageRows - 4 || b < 2 || b >= kImageBytes - 2) ? 0xFF : 0x00);
    }
    memcpy(at, end, sizeof end - 1);
}

int PclImage::getHeightIn72UnitsPerInch(int) { return (kImageRows * 72 + 74) / 75; }

int PclImage::getData(char *buffer, int max, int offset)
{
    if (data == nullptr || buffer == nullptr || offset < 0 || offset >= size || max <= 0)
        return 0;
    int n = size - offset < max ? size - offset : max;
    memcpy(buffer, data + offset, (size_t)n);
    return n;
}
