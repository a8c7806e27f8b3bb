// The message table and the line builder of the syslog client.
#include "syslogLine.h"

#include <stdio.h>
#include <string.h>

namespace {
constexpr uint16_t L = 0x8000; // also the latest message
} // namespace

const SyslogEntry sSyslogMsg[79] = {
    {7, 0, "???????"},
    {7, 0, "unknown"},
    {4, L, "powered up"},
    {6, 0, "image dump to %s in \"%s\""},
    {3, 0, "image dump to %s failed with TFTP error %d: \"%s\""},
    {3, L, "config file error line: %d %s"},
    {5, 0, "connection from %s denied due to access failure"},
    {6, 0, "connection with %s aborted "},
    {4, 0, "status change"},
    {6, L, "ready to %s"},
    {6, L, "%s"},
    {6, L, "not ready to %s"},
    {6, L, "busy with other I/O: %s"},
    {3, L, "offline or intervention needed"},
    {3, L, "paper problem"},
    {3, L, "paper out"},
    {3, L, "paper jam"},
    {4, L, "toner/ink low"},
    {3, L, "page punt"},
    {3, L, "memory out"},
    {3, L, "cover/door open"},
    {3, L, "output full"},
    {3, L, "error: %d"},
    {2, L, "peripheral fatal error: %d"},
    {2, L, "network peripheral interface fatal error: %d"},
    {6, 0, "interface reconfigured"},
    {3, L, "TFTP config file fetch from %s failed with TFTP error %d: \"%s\""},
    {6, L, "system name changed"},
    {4, L, "peripheral is disconnected"},
    {7, 0, "connection open from %s"},
    {7, 0, "connection with %s closed due to %s"},
    {7, 0, "connection from %s refused because not ready to %s"},
    {7, 0, "connection from %s refused because already connected to %s"},
    {7, 0, "syslog started"},
    {7, 0, "syslog ended"},
    {0, 0, "%s"},
    {1, 0, "%s"},
    {2, 0, "%s"},
    {3, 0, "%s"},
    {4, 0, "%s"},
    {5, 0, "%s"},
    {6, 0, "%s"},
    {7, 0, "%s %s %s %s"},
    {6, 0, "configuration change %s"},
    {6, 0, "password attempt failed from %s"},
    {6, 0, "authentication failed from %s"},
    {6, 0, "peripheral low-power state"},
    {6, 0, "registered system name %s with WINS server %s"},
    {4, 0, "failed to register system name %s with primary WINS server %s"},
    {4, 0, "failed to register system name %s with secondary WINS server %s"},
    {4, 0, "failed to register default system name %s with WINS server"},
    {4, 0, "WINS: unable to change present system name to default system name %s, system busy"},
    {4, 0, "WINS: unable to change present system name to default system name %s, system name configured by %s server"},
    {4, 0, "WINS: registration successful, inconsistency with ZV database and WINS server database."},
    {6, 0, "error cleared"},
    {6, L, "ready to %s"},
    {3, 0, "IPv6 error: %s %s %s"},
    {4, 0, "IPv6 warning: %s %s %s"},
    {6, L, "Security: Security Configuration modified through the use of %s by %s"},
    {4, 0, "Security IPsec: enabled"},
    {4, 0, "Security IPsec: disabled"},
    {6, 0, "Security Kerberos info: %s %s %s"},
    {4, 0, "Security Kerberos warning: %s %s %s"},
    {3, 0, "Security Kerberos error: %s %s %s %s"},
    {6, L, "Security: Snmpv3 user account name is created"},
    {6, L, "Security: Snmpv3 user account name is deleted"},
    {6, L, "Security: Snmpv1/v2 set community name is set"},
    {6, L, "Security: Snmpv1/v2 set community name is not set"},
    {6, L, "Security: Snmpv1/v2 get community name is set"},
    {6, L, "Security: Snmpv1/v2 get community name is not set"},
    {6, L, "Security: Admin password changed"},
    {6, L, "Security: New user name is created for 802.1x authentication"},
    {6, 0, "Security: CA certificate modified"},
    {6, 0, "Security: Netvora certificate modified"},
    {4, 0, "Security: Identity certificate installed"},
    {4, 0, "Security: Identity certificate deleted"},
    {4, 0, "Security: CA certificate installed"},
    {4, 0, "Security: CA certificate deleted"},
    {4, 0, "Security: Security settings reset"},
};

const char *const sSyslogDeviceType[8] = {"???",     "(unknown)",  "printer",    "plotter",
                                          "scanner", "peripheral", "instrument", "server"};
const char *const sSyslogDeviceAction[8] = {"???", "(unknown)", "print", "plot", "scan", "run", "run", "run"};
const char *const sSyslogDeviceStat[8] = {"???",      "(unknown)", "printing", "plotting",
                                          "scanning", "running",   "running",  "running"};

size_t syslogEscape(char *out, size_t size, const char *text, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    size_t n = 0;
    if (size == 0)
        return 0;
    for (size_t i = 0; text != nullptr && i < length && text[i] != '\0'; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f) {
            if (n + 4 >= size)
                break;
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        } else {
            if (n + 1 >= size)
                break;
            out[n++] = (char)c;
        }
    }
    out[n] = '\0';
    return n;
}

namespace {

// One argument as it prints: escaped text, or a number word.
void argumentText(char *out, size_t size, const char *arg, bool number)
{
    if (number)
        snprintf(out, size, "%d", (int)(intptr_t)arg);
    else
        syslogEscape(out, size, arg, SYSLOG_LINE_MAX * 4);
}

// Appends with a bound; the line stays terminated.
void put(char *line, size_t &n, const char *text, size_t max = (size_t)-1)
{
    for (size_t i = 0; text[i] != '\0' && i < max && n + 1 < SYSLOG_LINE_MAX; i++)
        line[n++] = text[i];
    line[n] = '\0';
}

} // namespace

int syslogBuildLine(char *line, uint32_t facility, const char *portPrefix, const char *deviceName, int number,
                    const char *const args[4], int *body)
{
    char header[96];
    size_t n = 0;
    line[0] = '\0';
    if (facility > 23)
        facility = 6;
    if (number < 0 || number >= SYSLOG_MESSAGES)
        number = 0;
    if (number == 0) {
        char raw[SYSLOG_LINE_MAX];
        syslogEscape(raw, sizeof raw, args[0], SYSLOG_LINE_MAX);
        snprintf(header, sizeof header, "<%u> %sserver:", (unsigned)(facility * 8 + 7), portPrefix);
        put(line, n, header);
        if (body != nullptr)
            *body = (int)n;
        if (strlen(header) + strlen(raw) < 512) {
            put(line, n, " ");
            put(line, n, raw);
        } else {
            put(line, n, " (Error: String too long) ");
            put(line, n, raw, 30);
            put(line, n, "...");
        }
        return (int)n;
    }
    const SyslogEntry &e = sSyslogMsg[number];
    snprintf(header, sizeof header, "<%u> %s%s: ", (unsigned)(facility * 8 + (e.severity & 7)), portPrefix, deviceName);
    // Which placeholders take numbers.
    bool numeric[4] = {};
    int k = 0;
    for (const char *p = e.format; *p != '\0' && k < 4; p++)
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
            numeric[k++] = p[1] == 'd';
            p++;
        }
    char text[4][SYSLOG_LINE_MAX];
    size_t total = strlen(header) + strlen(e.format);
    for (int i = 0; i < 4; i++) {
        argumentText(text[i], sizeof text[i], args[i], numeric[i]);
        total += args[i] == nullptr && !numeric[i] ? 0 : strlen(text[i]);
    }
    put(line, n, header);
    if (body != nullptr)
        *body = (int)n;
    if (total < SYSLOG_LINE_MAX) {
        k = 0;
        for (const char *p = e.format; *p != '\0'; p++) {
            if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
                if (k < 4)
                    put(line, n, text[k]);
                k++;
                p++;
            } else {
                char c[2] = {*p, '\0'};
                put(line, n, c);
            }
        }
    } else {
        put(line, n, e.format);
        for (int i = 0; i < 4; i++) {
            put(line, n, " ");
            char cut[32];
            snprintf(cut, sizeof cut, "%30.30s", text[i]);
            put(line, n, cut);
            put(line, n, "...");
        }
    }
    return (int)n;
}
