// The card's vendor options of DHCP and BOOTP replies, parsed into one process-wide block, and
// the method queries the DHCPv4 client asks.
#include "dhcpVendor.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "netcfgLib.h"
#include "tmLib.h"

// Walks the option area of a reply and collects the card's settings in this block, while some
// options go straight into configuration keys. tcpAutoConfigParseZVOptions() first resets the
// block, then walk() goes through the options and descends once into option 43. The search list is
// repacked by zvSearchListStore(), which tags each name with @, and dhcpStoreSearchList() later
// reads it from here. Callers that pass no block of their own share this one, so each such parse
// replaces the values of the one before.
ZVParams dhcpZVParams;

namespace {

constexpr int kLabelMax = 63;
constexpr int kNameMax = 255;

// Keeps the count within 1 to 3, with anything else taken as 1; walk() uses it as the upper bound
// for its index into the interlock array.
uint32_t printerPorts()
{
    uint32_t n = dmGetUint32Or(cKeyBpNumPorts, 1, 0) & 0xFF;
    return n >= 1 && n <= 3 ? n : 1;
}

// A wire-format name of data (RFC 1035, pointers only backwards within data) from offset at,
// as labels; the offset behind its first part into next. False on a bad or too long name.
bool readName(const uint8_t *data, int length, int at, std::vector<std::string> &labels, int *next)
{
    labels.clear();
    int wire = 1; // the final zero
    bool jumped = false;
    // Pointing back alone does not rule out a loop. With the bytes 01 61 C0 00 the label at 0
    // leads to the pointer at 2, which leads to 0 again; the guard ends this after four steps and
    // the name is refused.
    int guard = 0;
    while (at < length && guard++ < length) {
        uint8_t b = data[at];
        if ((b & 0xC0) == 0xC0) {
            if (at + 1 >= length)
                return false;
            // The low six bits and the next byte make the offset: C1 02 gives 0x102, or 258.
            int target = ((b & 0x3F) << 8) | data[at + 1];
            if (target >= at)
                return false; // pointers point back
            // Only the first pointer decides where the following name starts; later jumps are
            // inside data already passed.
            if (!jumped)
                *next = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        // The two remaining prefixes are neither label nor pointer, so past this line b is a
        // length of at most 63.
        if ((b & 0xC0) != 0)
            return false;
        if (b == 0) {
            if (!jumped)
                *next = at + 1;
            // A lone zero byte is the root name: it succeeds with no labels, and the callers have
            // to expect that.
            return !labels.empty() || wire == 1;
        }
        if (at + 1 + b > length)
            return false;
        wire += 1 + b;
        if (wire > kNameMax)
            return false;
        labels.emplace_back((const char *)data + at + 1, b);
        at += 1 + b;
    }
    return false;
}

// The option 81 name in wire form (E flag): its text, or "" when it cannot be read.
std::string wireNameText(const uint8_t *data, int length)
{
    std::vector<std::string> labels;
    int next = 0;
    if (!readName(data, length, 0, labels, &next))
        return std::string();
    std::string text;
    for (size_t i = 0; i < labels.size(); i++) {
        if (i > 0)
            text += '.';
        text += labels[i];
    }
    return text;
}

// Cuts the text to the room and always ends it with a zero. The room must be at least 1, since
// room - 1 is unsigned.
void copyText(char *out, size_t room, const std::string &text)
{
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Needs at least one byte of data, which walk() ensures by refusing empty options. The fields are
// cleared first so that a short option leaves nothing of an earlier one.
void parseFqdn(ZVParams *b, const uint8_t *v, int len)
{
    b->fqdnFlags = b->fqdnRcode1 = b->fqdnRcode2 = 0;
    b->fqdnHost[0] = b->fqdnDomain[0] = '\0';
    b->fqdnFlags = v[0];
    if (len >= 2)
        b->fqdnRcode1 = v[1];
    if (len >= 3)
        b->fqdnRcode2 = v[2];
    std::string name;
    if (len > 3) {
        // With this flag bit the name is in wire form, otherwise it is plain text that ends at a
        // zero byte or at the end of the option.
        if (v[0] & 0x04)
            name = wireNameText(v + 3, len - 3);
        else
            name.assign((const char *)v + 3, strnlen((const char *)v + 3, (size_t)(len - 3)));
    }
    // The first dot divides the name: printer.example.com gives the host printer and the domain
    // example.com. Without a dot the whole text is the host and the domain stays empty.
    size_t dot = name.find('.');
    copyText(b->fqdnHost, sizeof b->fqdnHost, name.substr(0, dot));
    if (dot != std::string::npos)
        copyText(b->fqdnDomain, sizeof b->fqdnDomain, name.substr(dot + 1));
    // Folds the flags into the three values 0, 1 and 5; for other combinations the key keeps what
    // it had.
    switch (v[0]) {
    case 0:
    case 8: dmSetUint32(mirlKeyTcpConfigDhcpFqdnFlags, 0, 0); break;
    case 1:
    case 3: dmSetUint32(mirlKeyTcpConfigDhcpFqdnFlags, 1, 0); break;
    case 5:
    case 7: dmSetUint32(mirlKeyTcpConfigDhcpFqdnFlags, 5, 0); break;
    default: break;
    }
}

// Case does not matter: dhcp gives 0, and another word of an accepted length gives 1. Other
// lengths leave the mark for no value in place, so BOOTP with its five letters changes nothing.
void parseMethod(ZVParams *b, const uint8_t *v, int len)
{
    if (len != 4 && len != 7 && len != 9)
        return;
    char text[11] = {};
    for (int i = 0; i < len && i < 10; i++)
        text[i] = (char)toupper(v[i]);
    b->methodMode = strcmp(text, "DHCP") == 0 || strcmp(text, "DHCP-ONLY") == 0 ? 0 : 1;
}

// kEnd means the end mark was met and kGoOn that the area ran out; both are good results.
// kSwitched says that option 153 has just turned its key on. It stops the parse with -1, as
// kMalformed does.
enum Walk { kEnd, kGoOn, kMalformed, kSwitched };

// One area of options (the whole area, or the data of option 43).
Walk walk(ZVParams *b, const uint8_t *area, int start, int end, bool inside43)
{
    int at = start;
    while (at < end) {
        uint8_t code = area[at];
        // Padding is a single byte without a length, as is the end mark below, so both are handled
        // before the length is read.
        if (code == 0) {
            at++;
            continue;
        }
        if (code == 255)
            return kEnd;
        // Bytes left behind the code and length bytes. With end 10 and at 7 one byte is left, so a
        // length of 2 is malformed.
        int left = end - at - 2;
        int len = at + 1 < end ? area[at + 1] : 0;
        // Refusing length 0 is what lets the cases below read v[0] without a check of their own.
        if (at + 1 >= end || len == 0 || len > left) {
            statusWarn(cKeyTcpStatWarnIPv4, 82, 0);
            dmSetUint32(mirlKeyTcpConfigBadOptionTag, code, 0);
            dmSetUint32(mirlKeyTcpConfigBadOptionLength, (uint32_t)len, 0);
            return kMalformed;
        }
        const uint8_t *v = area + at + 2;
        switch (code) {
        case 43:
            // A 43 inside a 43 is skipped, which limits the recursion to one level. An end mark
            // inside ends only the inner area, and the outer walk goes on behind the option.
            if (!inside43) {
                Walk w = walk(b, area, at + 2, at + 2 + len, true);
                if (w == kMalformed || w == kSwitched)
                    return w;
            }
            break;
        case 54:
            if (len >= 4)
                memcpy(&b->serverId, v, 4);
            break;
        case 81: parseFqdn(b, v, len); break;
        case 119: zvSearchListStore(v, len, b->searchList); break;
        case 144:
            // The first name that is not empty wins, whereas most options here overwrite an
            // earlier value.
            if (b->configFile[0] == '\0') {
                size_t n = strnlen((const char *)v, (size_t)(len < 64 ? len : 64));
                memcpy(b->configFile, v, n);
                b->configFile[n] = '\0';
            }
            break;
        // Two bytes are read high byte first, so 01 2C gives 300; a single byte is the value
        // itself.
        case 145: b->idleTimeout = len >= 2 ? (uint16_t)(v[0] << 8 | v[1]) : v[0]; break;
        case 146: b->bufferPacking = v[0]; break;
        case 147: b->writeMode = v[0]; break;
        case 148: b->gatewayDisable = v[0] == 1 ? 1 : 0; break;
        case 149: {
            // The high half is the port counted from 1, the low half its value: 0x23 puts 3 into
            // interlock[1], provided the device has at least two ports.
            uint32_t port = v[0] >> 4;
            if (port >= 1 && port <= printerPorts())
                b->interlock[port - 1] = v[0] & 0x0F;
            break;
        }
        case 150:
            if (len >= 4)
                memcpy(&b->tftpServer, v, 4);
            break;
        case 151: parseMethod(b, v, len); break;
        case 152:
            if (inside43)
                b->prevLease = v[0];
            break;
        case 153:
            if (v[0] == 1) {
                // The walk stops only when the key really changes. The next reply with the same
                // option finds it set and is parsed to the end, so the switch is not reported
                // again and again.
                if (dmGetUint32Or(mirlKeyTcpConfigNoHostNameOption, 0, 0) == 0) {
                    dmSetUint32(mirlKeyTcpConfigNoHostNameOption, 1, 0);
                    return kSwitched;
                }
            } else {
                dmSetUint32(mirlKeyTcpConfigNoHostNameOption, 0, 0);
            }
            break;
        case 154: dmSetUint32(mirlKeySlpClientMode, v[0] == 1 ? 1 : 0, 0); break;
        default: break;
        }
        at += 2 + len;
    }
    return kGoOn;
}

// A suffix of a name already written: its offset, or -1.
struct Written {
    std::vector<std::string> labels; // from this offset to the end of its name
    int offset;
};

// Host names compare without regard to case. The cast is needed because tolower() is undefined for
// negative char values.
std::string lower(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        c = (char)tolower((unsigned char)c);
    return r;
}

} // namespace

extern "C" {

// Repacks the list in wire form with fresh compression, because the tags shift all offsets. For
// a.example.com and b.example.com the first takes 16 bytes, with example.com at offset 3; the
// second is @b and a pointer to 3, 5 bytes, so the result is 21. The unused rest of out stays
// zero.
int zvSearchListStore(const uint8_t *data, int length, uint8_t out[ZV_SEARCH_LIST_LEN])
{
    memset(out, 0, ZV_SEARCH_LIST_LEN);
    std::vector<Written> written;
    int used = 0, at = 0;
    std::vector<std::string> labels;
    while (at < length) {
        int next = at;
        // A bad name ends the work, since the start of the next one is unknown; the names before
        // it are kept.
        if (!readName(data, length, at, labels, &next) || next <= at)
            break;
        at = next;
        if (labels.empty())
            continue;
        // The tag goes in front of the first label: it must stay a label and the name a name.
        int wire = 2; // the tag and the final zero
        for (const std::string &l : labels)
            wire += 1 + (int)l.size();
        // A name that the tag makes too long is skipped, and the following ones are still tried.
        if ((int)labels[0].size() + 1 > kLabelMax || wire > kNameMax)
            continue;
        std::vector<std::string> tagged = labels;
        tagged[0] = "@" + tagged[0];
        // The longest suffix (behind the first label) already written becomes a pointer.
        size_t tail = tagged.size();
        int pointer = -1;
        // Starting behind the first label and moving right finds the longest match first.
        for (size_t i = 1; i < tagged.size() && pointer < 0; i++)
            for (const Written &w : written) {
                if (w.labels.size() != tagged.size() - i)
                    continue;
                bool same = true;
                for (size_t k = 0; k < w.labels.size() && same; k++)
                    same = lower(w.labels[k]) == lower(tagged[i + k]);
                if (same) {
                    tail = i;
                    pointer = w.offset;
                    break;
                }
            }
        // A pointer takes two bytes, the final zero one. The total is checked before anything is
        // written, so out never holds part of a name.
        int need = pointer >= 0 ? 2 : 1;
        for (size_t i = 0; i < tail; i++)
            need += 1 + (int)tagged[i].size();
        if (used + need > ZV_SEARCH_LIST_LEN)
            break; // the list is full: the names that follow are left out
        int offset = used;
        for (size_t i = 0; i < tail; i++) {
            if (i > 0) // the first label carries the tag: no plain name ends here
                written.push_back({std::vector<std::string>(tagged.begin() + (long)i, tagged.end()), offset});
            out[offset++] = (uint8_t)tagged[i].size();
            memcpy(out + offset, tagged[i].data(), tagged[i].size());
            offset += (int)tagged[i].size();
        }
        if (pointer >= 0) {
            out[offset++] = (uint8_t)(0xC0 | (pointer >> 8));
            out[offset++] = (uint8_t)(pointer & 0xFF);
        } else {
            out[offset++] = 0;
        }
        used = offset;
    }
    return used;
}

// Sets the marks that mean an option was not seen. The FQDN fields are not touched here;
// parseFqdn() resets them itself.
int tcpAutoConfigCleanZVOptions(ZVParams *b)
{
    if (b == nullptr)
        return 0;
    memset(b->configFile, 0, sizeof b->configFile);
    b->idleTimeout = ZV_NONE16;
    b->bufferPacking = b->writeMode = b->gatewayDisable = ZV_NONE16;
    for (uint32_t &i : b->interlock)
        i = ZV_NONE32;
    b->tftpServer = 0;
    b->methodMode = ZV_NONE16;
    b->serverId = 0;
    b->prevLease = 1;
    memset(b->searchList, 0, sizeof b->searchList);
    return 0;
}

// The options start behind four leading bytes, so less than five bytes means defaults only and
// still returns 0. On -1 the block keeps what was read up to that point.
int tcpAutoConfigParseZVOptions(const uint8_t *area, int length, void *block)
{
    ZVParams *b = block != nullptr ? (ZVParams *)block : &dhcpZVParams;
    tcpAutoConfigCleanZVOptions(b);
    if (area == nullptr || length < 5)
        return 0;
    Walk w = walk(b, area, 4, length, false);
    return w == kMalformed || w == kSwitched ? -1 : 0;
}

// 0 means enabled, and -1 means disabled or unreadable, so the result must not be used as a truth
// value. Method 1 asks for BOOTP, any other for DHCP.
int tcpAutoConfigEnabled(int method)
{
    uint32_t on = 0;
    if (dmGetUint32(method == 1 ? mirlKeyTcpConfigBootpEnable : mirlKeyTcpConfigDhcpEnable, &on, 0) < 0)
        return -1;
    return on != 0 ? 0 : -1;
}

int tcpAutoConfigType(uint32_t *method)
{
    if (method == nullptr)
        return -1;
    return dmGetUint32(mirlKeyTcpConfigMethod, method, 0) < 0 ? -1 : 0;
}

int tcpAutoConfigStartType(void)
{
    uint32_t v = 0;
    return dmGetUint32(cKeySuStartType, &v, 0) < 0 ? -1 : (int)v;
}

int tcpAutoConfigResetIP(void)
{
    int error = 0;
    void *session = tmOpenSession(eCfgDhcp | eCfgReadWrite, &error);
    if (session == nullptr)
        return -1;
    uint32_t zero = 0;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, mirlKeyTcpConfigIP, &zero, 4, 0, 0);
    tmSet(session, &o);
    tmCommit(session, &error); // the commit ends the session, refused or not
    // The range takes in warning 82, which walk() raises for a malformed option.
    statusClearRange(cKeyTcpStatWarnIPv4, 64, 104, 0);
    return 0;
}

} // extern "C"
