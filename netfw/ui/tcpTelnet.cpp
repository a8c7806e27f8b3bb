// The telnet command console: the login, the input routines over the input ring, the command
// loop in a transaction session of its own, the help, the settings listing, the export and the
// save. Output goes through sdprintf onto the output ring.
#include "tcpTelnet.h"
#include "tcpTelnetMenu.h"
#include "loginGuard.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <initializer_list>

#include "dmLib.h"
#include "lmLib.h"
#include "tmLib.h"
#include "vslConsole.h"
#include "vslPeriph.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "iosLib.h"
#include "securityLib.h"
#include "tcpSyslog.h"
#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys40.h"
#include "dmKeys47.h"
#include "dmKeys4D.h"
#include "dmKeys66.h"
#include "dmKeys30.h"
#include "dmKeys31.h"

extern SEM_ID semTelnetExit, semTelnetLogin, semTelnetMenu;

namespace {

constexpr uint32_t kLogModule = 0x200B0000;
constexpr uint32_t kPassword = mirlKeyTcpConfigPasswdAdmin, kSetCommunity = mirlKeySnmpSetCommunity,
                   kGetCommunity = mirlKeySnmpGetCommunity;
constexpr uint32_t kAcl = mirlKeyAccessListEntries, kAclNum = mirlKeyAccessListNum;
constexpr uint32_t kRawPorts = mirlKeyp9100RawPort, kRawPrinters = mirlKeyp9100BPPort,
                   kRawNum = mirlKeyp9100RawPortIndex;
constexpr uint32_t kTrapTable = cKeyTrapDestTableWithPml, kAuthTrap = cKeySnmpEnableAuthenTraps;
constexpr uint32_t kQueues = mirlKeyLPDQueueEntries, kQStrings = mirlKeyLPDQueueStrings, kDuid = mirlKeyTcpConfigDuid;
constexpr uint32_t kSnmpEnable = cKeySNMPEnableDisable, kColdReset = mirlKeyTcpConfigColdReset,
                   kLastConfigIp = mirlKeyTcpStatLastConfigIP;
constexpr uint32_t kIpxName = cKeyNwCfgUnitName, kConfigServer = mirlKeyTcpConfigServerId,
                   kSlpTtl = mirlKeyTcpConfigSlpTtl;
constexpr uint32_t kDomainName = mirlKeyTcpConfigDomainName, kBonjourName = mirlKeyMDNSServiceNameCurrent,
                   kConfigMethod = mirlKeyTcpConfigMethod;
constexpr uint32_t kLcb = cKeyBpDisableLCB, kPort = mirlKeyTcpConfigPort;
constexpr int kTrapEntry = 420, kTrapEntries = 3;
constexpr int kLabelColumns = 19, kCommandColumns = 17, kPageLines = 24;

const uint32_t kDebugKeys[] = {cKeySuDebugMemOn,  cKeySuDebugExecMode, cKeySuDebugMemShow,
                               cKeySuDebugFdShow, cKeySuDebugSemShow,  cKeySuDebugType};
const uint32_t kTimeouts[] = {mirlKeyTcpConfigIdleTimeout, mirlKeyTcpConfigUserTimeout, cKeyMfpScanIdleTimeout,
                              cKeyBpJobTimeout};

const struct {
    uint32_t key;
    const char *name; // or the row's command word
    const char *header;
} kHeaders[] = {
    {kPassword, nullptr, "GENERAL____________________________________"},
    {mirlKeyTcpConfigSysName, nullptr, "TCP/IP MAIN________________________________"},
    {mirlKeyp9100Ctrl, nullptr, "TCP/IP PRINT OPTIONS_______________________"},
    {0, "addq", "TCP/IP LPD QUEUES__________________________"},
    {kRawPorts, nullptr, "TCP/IP RAW PRINT PORTS_____________________"},
    {kAcl, nullptr, "TCP/IP ACCESS CONTROL______________________"},
    {mirlKeySyslogCtrl, nullptr, "TCP/IP OTHER_______________________________"},
    {kLastConfigIp, nullptr, "TCP/IP DIAGNOSTICS_________________________"},
    {kSnmpEnable, nullptr, "SNMP_______________________________________"},
    {kAuthTrap, nullptr, "SNMP TRAPS_________________________________"},
    {cKeySuNOVState, nullptr, "IPX/SPX____________________________________"},
    {cKeySuATKState, nullptr, "APPLETALK__________________________________"},
    {cKeySuDLCState, nullptr, "DLC/LLC____________________________________"},
    {cKeyLmErrorBehavior, nullptr, "OTHER______________________________________"},
    {mirlKeyVoraWebAdminName, nullptr, "SUPPORT____________________________________"},
};

void tlog(const char *text, int value)
{
    lmcLog(LM_LEVEL_ERROR, kLogModule, __FILE__, __LINE__, kLogModule, 0, 0, text, value);
}

// Routine misses (an object this card does not have) are information, not errors.
void tinfo(const char *text, int value)
{
    lmcLog(LM_LEVEL_INFO, kLogModule, __FILE__, __LINE__, kLogModule, 0, 0, text, value);
}

void sleepMs(int ms)
{
    int ticks = sysClkRateGet() * ms / 1000;
    taskDelay(ticks > 0 ? ticks : 1);
}

void putByte(char c) { oBuffer.queueData(&c, 1); }

void hint() { sdprintf(nullptr, "\n %s", QVL_MSG_HINT); }

void invalidCommand()
{
    sdprintf(nullptr, "\n %s\n", QVL_MSG_INVALID_COMMAND);
    hint();
}

bool debugRow(const CommandLineEntry *row)
{
    if (row->section != 14)
        return false;
    for (uint32_t k : kDebugKeys)
        if (row->key == k)
            return true;
    return false;
}

bool secret(uint32_t key) { return key == kPassword || key == kSetCommunity || key == kGetCommunity; }

const char *headerOf(const CommandLineEntry *row)
{
    for (const auto &h : kHeaders)
        if ((h.name != nullptr && strcmp(h.name, row->name) == 0) || (h.name == nullptr && h.key == row->key))
            return h.header;
    return nullptr;
}

// A parameter row the listings show: a console row with a label, its capability present, an
// advanced row only in advanced mode, no debug row.
bool listed(const CommandLineEntry *row, int advanced)
{
    if (row->code != QVL_SET || row->label == nullptr || row->label[0] == '\0' || (row->interfaceMask & 0x10) == 0)
        return false;
    if ((row->advanced != 0 && !advanced) || debugRow(row))
        return false;
    return qvUtilTcpPackageKeyCheck(row) == 1;
}

void ipText(uint32_t networkOrder, char *out)
{
    qvInaddr a;
    a.s_addr = networkOrder;
    qvInet_ntoa_b(a, out);
}

// The client's IPv4 address as text.
void clientText(int socket, char *out) { ipText(socket >= 0 ? tcpClientIpAddress(socket) : 0, out); }

// Entries of the list rows, as the words their commands take: false past the last one.
bool listEntry(void *session, uint32_t key, int index, char *out, size_t size)
{
    out[0] = '\0';
    uint32_t count = 0;
    if (key == kAcl) {
        if (index >= 10 || tmGetValue(session, kAclNum, &count, 4, 0, 0) < 0 || (uint32_t)index >= count)
            return false;
        uint32_t pair[2] = {0, 0};
        if (tmGetValue(session, kAcl, pair, sizeof pair, index, 0) < 0)
            return false;
        char a[16], m[16];
        ipText(pair[0], a);
        ipText(pair[1], m);
        // The mask is left out when it is all ones.
        if (pair[1] == 0xFFFFFFFFu || pair[1] == 0)
            snprintf(out, size, "%s", a);
        else
            snprintf(out, size, "%s %s", a, m);
        return pair[0] != 0 || index + 1 < (int)count;
    }
    if (key == kRawPorts) {
        if (index >= 2 || tmGetValue(session, kRawNum, &count, 4, 0, 0) < 0 || (uint32_t)index >= count)
            return false;
        uint32_t port = 0, printer = 1;
        if (tmGetValue(session, kRawPorts, &port, 4, index, 0) < 0 ||
            tmGetValue(session, kRawPrinters, &printer, 4, index, 0) < 0)
            return false;
        snprintf(out, size, "%u %u", (unsigned)port, (unsigned)printer);
        return true;
    }
    if (key == kTrapTable) {
        unsigned char table[kTrapEntry * kTrapEntries] = {};
        if (tmGetValue(session, kTrapTable, table, sizeof table, 0, 0) < 0)
            return false;
        for (int i = 0, used = 0; i < kTrapEntries; i++) {
            const unsigned char *e = table + i * kTrapEntry;
            if (e[0] != 1 || used++ != index)
                continue;
            uint32_t address;
            uint16_t port;
            memcpy(&address, e + 4, 4);
            memcpy(&port, e + 8, 2);
            char a[16], community[33];
            ipText(address, a);
            memcpy(community, e + 20, 32);
            community[32] = '\0';
            snprintf(out, size, "%s %s %u", a, community[0] != '\0' ? community : "public", (unsigned)port);
            return true;
        }
        return false;
    }
    return false;
}

bool isList(uint32_t key) { return key == kAcl || key == kRawPorts || key == kTrapTable; }

// Export texts that the row's command does not take, in the words it takes; null when no
// command sets the value.
const char *exportWords(uint32_t key, const char *text)
{
    static const struct {
        uint32_t key;
        const char *shown, *typed;
    } kTyped[] = {
        {kAuthTrap, "Enabled", "on"},
        {kAuthTrap, "Disabled", "off"},
        {kSlpTtl, "Disabled", "-1"},
        {mirlKeySyslogPriority, "Disabled", "8"},
        {mirlKeyTcpConfigDefaultIp, "Auto IP", "AUTO_IP"},
        {mirlKeyTcpConfigDefaultIp, "Default IP", "DEFAULT_IP"},
        {cKeyIppStorePrintJob, "Enabled", "1"},
        {cKeyIppStorePrintJob, "Disabled", "0"},
        {kConfigMethod, "USER SPECIFIED", "MANUAL"},
        {kConfigMethod, "Auto IP", "AUTO_IP"},
        {kConfigMethod, "DHCP", "DHCP"},
        {kConfigMethod, "BOOTP", "BOOTP"},
    };
    for (const auto &t : kTyped)
        if (t.key == key && strcmp(t.shown, text) == 0)
            return t.typed;
    for (const char *none : {"OUT OF RANGE", "Unavailable", "???", "ERROR"})
        if (strcmp(text, none) == 0)
            return nullptr;
    return key == kConfigMethod ? nullptr : text;
}

// The address, mask and gateway are settings only while the address is configured by hand.
bool autoAddress(void *session, uint32_t key)
{
    if (key != mirlKeyTcpConfigIP && key != mirlKeyTcpConfigSubnetMask && key != mirlKeyTcpConfigDefaultGw)
        return false;
    uint32_t method = 0;
    return tmGetValue(session, kConfigMethod, &method, 4, 0, 0) < 0 || method != 0x8000u;
}

bool numeric(const char *t)
{
    if (*t == '\0')
        return false;
    for (; *t != '\0'; t++)
        if (!isdigit((unsigned char)*t))
            return false;
    return true;
}

bool inTimeouts(uint32_t key)
{
    for (uint32_t k : kTimeouts)
        if (k == key)
            return true;
    return false;
}

bool ended(int r) { return r == TELNET_IN_CTRL_C || r == TELNET_IN_ENDED || r == TELNET_IN_ESC; }

// A text cut to the room there is, always terminated.
void copyText(char *to, size_t size, const char *from)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

// A value as the listings show it: secrets only as "Specified", units, on/off words.
void shownValue(uint32_t key, const char *value, char *shown, size_t size)
{
    if (secret(key))
        snprintf(shown, size, "%s", value[0] != '\0' ? "Specified" : "Not Specified");
    else if (key == kSlpTtl && numeric(value))
        snprintf(shown, size, "%s Hops", value);
    else if (inTimeouts(key) && numeric(value))
        snprintf(shown, size, "%s Seconds", value);
    else if (qvDataGetType(key) == QVU_KIND_FLAG && (!strcmp(value, "0") || !strcmp(value, "1")))
        snprintf(shown, size, "%s", value[0] == '1' ? "Enabled" : "Disabled");
    else
        snprintf(shown, size, "%s", value);
}

// Without a router the card's default route goes through its own address: the listings show
// that as no gateway, "0.0.0.0" (as "default-gw" takes it), not as a router at that address.
void gatewayShown(void *session, uint32_t key, char *value, size_t size)
{
    char own[QVL_LINE_MAX + 1];
    if (key != mirlKeyTcpConfigDefaultGw || qvUtilGetStrValue(session, mirlKeyTcpConfigIP, own, sizeof own, 0) < 0)
        return;
    own[sizeof own - 1] = '\0';
    if (strcmp(own, "0.0.0.0") != 0 && strcmp(own, value) == 0)
        snprintf(value, size, "0.0.0.0");
}

// The card's identity lines of the listing and the export, in the given line format.
void cardInfo(void *s, const char *format, int columns, int count = 5)
{
    char value[QVL_LINE_MAX + 1];
    const struct {
        const char *label;
        uint32_t key;
        const char *fallback;
    } info[] = {{"QV Netvora", mirlKeySuPartNum, "J????X"},
                {"Firmware Version", mirlKeySuFwRev, ""},
                {"Manufacturing ID", mirlKeySuMfgId, "??????"}};
    for (int n = 0; n < 3 && n < count; n++) {
        if (qvUtilGetStrValue(s, info[n].key, value, sizeof value, 0) < 0) {
            snprintf(value, sizeof value, "%s", info[n].fallback);
            if (n == 0)
                tinfo("tcpTelnetDisplay(): qvDataGet(mirlKeySysPartNum)=%x", (int)errnoGet());
        }
        sdprintf(nullptr, format, columns, columns, info[n].label, value);
    }
    if (count > 3)
        sdprintf(nullptr, format, columns, columns, "Hardware Address", qvUtilTcpMacString(0));
    if (count > 4)
        sdprintf(nullptr, format, columns, columns, "System Up Time", qvUtilTcpGetUpTime());
}

// The self-test: the two keys the server follows can be read.
int telnetModTest(int)
{
    int failures = 0;
    for (uint32_t key : {mirlKeyTcpConfigTCPIPState, (uint32_t)mirlKeyTelnetCtrl}) {
        uint32_t v = 1;
        if (qvDataGet(key, 0, &v, 4) < 0) {
            failures++;
            tlog("tcpTelnet self-test: qvDataGet(%08x) failed, 1 assumed", (int)key);
        }
    }
    if (tcpTelnetObject != nullptr)
        tcpTelnetObject->errors += failures;
    return failures;
}

} // namespace

// ---- input routines

int TcpTelnetInput::readline(int, char *buffer, int size, int start, int mode, int)
{
    uint32_t seconds = 90;
    if (qvDataGet(mirlKeyTcpConfigUserTimeout, 0, &seconds, 4) < 0) {
        tinfo("tcpTelnetInput::readline(): qvDataGet(idletimeout)=%d", -1);
        seconds = 90;
    }
    bool echo = (mode & ~0xC0) != 0 && remoteEcho();
    int length = start > 0 && start < size ? start : 0;
    buffer[length] = '\0';
    bool accepted = false;
    for (;;) {
        char c;
        qvTimeout_t wait = {seconds, 0};
        int n = iBuffer.dequeueData(&c, 1, seconds != 0 ? &wait : nullptr, 0);
        if (n != 1) {
            sdprintf(nullptr, " ...timeout...\n\r");
            return TELNET_IN_ENDED;
        }
        unsigned char b = (unsigned char)c;
        if (b == 3 || b == 4 || b == 27)
            return b;
        if (b == '\r' || b == '\n') {
            buffer[length] = '\0';
            return mode == 2 && !accepted ? TELNET_IN_EMPTY : TELNET_IN_OK;
        }
        if (b == '\t')
            b = ' ';
        if (b == 8 || b == 127) {
            if (length == 0) {
                putByte(7);
            } else {
                buffer[--length] = '\0';
                if (echo)
                    oBuffer.queueData("\b \b", 3);
            }
            continue;
        }
        if (length < size - 1 && b >= 32 && b <= 127) {
            if ((mode & 0x40) == 0)
                b = (unsigned char)toupper(b);
            buffer[length++] = (char)b;
            buffer[length] = '\0';
            accepted = true;
            if (echo)
                putByte((char)b);
        } else {
            putByte(7);
        }
    }
}

// The audit trail of a failed login, each one: the console's log and the syslog, with the
// visitor's address. From the third failure in a row on, the source waits before its next try
// (loginGuard.h): the dialogue ends at once and the source's connections are refused until
// then. True when the dialogue ends.
static bool loginFailed(int socket)
{
    char address[16];
    clientText(socket, address);
    uint32_t waitMs = 0;
    uint32_t inRow =
        consoleLoginGuard().failed(socket >= 0 ? tcpClientIpAddress(socket) : 0, loginGuardNowMs(), &waitMs);
    uint32_t waitS = (waitMs + 999) / 1000;
    if (waitMs != 0)
        printf("telnet: failed console login from %s (%u in a row; its next try waits %u s)\n", address,
               (unsigned)inRow, (unsigned)waitS);
    else
        printf("telnet: failed console login from %s (%u in a row)\n", address, (unsigned)inRow);
    // Every failure goes out, a repetition of the last line too.
    TcpSyslog::tcpSyslogFormat(0, 44, address, nullptr, nullptr, nullptr, nullptr, 1);
    if (waitMs == 0)
        return false;
    sdprintf(nullptr, "\n%s %u s.\n", TELNET_MSG_LOGIN_WAIT, (unsigned)waitS);
    return true;
}

int TcpTelnetInput::enter_password(int socket)
{
    int error = 0;
    void *s = tmOpenSession((eSessionConfigurator)TELNET_SESSION_RO, &error);
    if (s == nullptr)
        return -1;
    char stored[18] = {};
    int r = qvUtilGetStrValue(s, kPassword, stored, 17, 0);
    tmAbort(s);
    if (r < 0)
        return -1;
    if (tcpTelnetObject != nullptr)
        tcpTelnetObject->administrator = 1;
    sdprintf(nullptr, "\a%s\n", "QV Netvora");
    if (stored[0] == '\0') {
        sdprintf(nullptr, "%s\n", "Password is not set");
        return 0;
    }
    for (int round = 0; round < 3; round++) {
        char name[41], typed[18];
        sdprintf(nullptr, "\n");
        sdprintf(nullptr, "Enter username: ");
        r = readline(socket, name, sizeof name, 0, 0x41, 0);
        if (remoteEcho())
            sdprintf(nullptr, "\n");
        if (ended(r))
            break;
        // Every user name logs in as the administrator.
        sdprintf(nullptr, "Enter password: ");
        r = readline(socket, typed, sizeof typed, 0, 0x40, 0);
        if (remoteEcho())
            sdprintf(nullptr, "\n");
        if (ended(r)) {
            memset(typed, 0, sizeof typed);
            break;
        }
        bool ok = vslAdminPasswordMatches(typed) != 0;
        memset(typed, 0, sizeof typed);
        if (ok) {
            memset(stored, 0, sizeof stored);
            consoleLoginGuard().succeeded(socket >= 0 ? tcpClientIpAddress(socket) : 0);
            return 0;
        }
        sdprintf(nullptr, "\nPassword incorrect.");
        if (loginFailed(socket))
            break;
    }
    memset(stored, 0, sizeof stored);
    return -1;
}

int TcpTelnetInput::lookup_yn(int socket, int defaultAnswer, const char *prompt)
{
    if (prompt != nullptr)
        sdprintf(nullptr, "%s", prompt);
    for (;;) {
        char line[QVL_LINE_MAX + 1];
        int r = readline(socket, line, sizeof line, 0, 1, 0);
        if (ended(r))
            return r;
        const char *a = line;
        while (*a == ' ' || *a == '\t')
            a++;
        size_t n = strlen(a);
        while (n > 0 && (a[n - 1] == ' ' || a[n - 1] == '\t'))
            n--;
        if (n == 0) {
            sdprintf(nullptr, "%s", defaultAnswer ? "Y" : "N");
            return defaultAnswer ? 1 : 0;
        }
        if (n <= 2 && strncmp(a, "NO", n) == 0) {
            sdprintf(nullptr, "\n");
            return 0;
        }
        if (n <= 3 && strncmp(a, "YES", n) == 0) {
            sdprintf(nullptr, "\n");
            return 1;
        }
        sdprintf(nullptr, "\n%s", "Invalid, please re-enter: ");
    }
}

int TcpTelnetInput::answer_y_n_w_default(int socket, int defaultAnswer)
{
    return lookup_yn(socket, defaultAnswer, defaultAnswer ? "([Y]/N): " : "(Y/[N]): ");
}

int TcpTelnetInput::answer_y_n(int socket) { return answer_y_n_w_default(socket, 0); }

int TcpTelnetInput::return_to_continue(int socket)
{
    sdprintf(nullptr, "%s", TELNET_MSG_CONTINUE);
    char line[41];
    int r = readline(socket, line, sizeof line, 0, 0x41, 0);
    // The page goes on below the prompt: blanks over the prompt would stay in front of the
    // next line wherever the carriage return is not carried out (a log, a pipe).
    sdprintf(nullptr, "\n");
    if (ended(r))
        return r;
    return (line[0] == 'q' || line[0] == 'Q') ? 1 : 0;
}

int TcpTelnetInput::get_words(char *line, char **words, int maximum, int *second)
{
    return qvUtil_get_words(line, words, maximum, second);
}

// ---- the console

TcpTelnet::TcpTelnet()
    : state(1),
      errors(0),
      connections(0),
      ports(1),
      administrator(0),
      advanced(0),
      changed(0),
      session(nullptr),
      sessionType(TELNET_SESSION_NONE)
{
    lmcRegister(kLogModule, "Voredad Telnet UI", telnetModTest, 0);
}

TcpTelnet::~TcpTelnet() { tcpTelnetExit(); }

void TcpTelnet::tcpTelnetExit()
{
    if (state != 1) {
        errors++;
        lmcLog(LM_LEVEL_ERROR, kLogModule, __FILE__, __LINE__, kLogModule, 0, 0,
               "tcpTelnetExit(): Invalid state (%d) expecting (%d)", state, 1);
        return;
    }
    for (SEM_ID *s : {&semTelnetMenu, &semTelnetLogin, &semTelnetExit})
        if (*s != nullptr) {
            semDelete(*s);
            *s = nullptr;
        }
    state = 0;
}

const char *TcpTelnet::tcpTelnetRoMsg(int, const CommandLineEntry *row, const char *text, int column)
{
    static char out[64];
    out[0] = '\0';
    if (!qvUtilTcpReadOnly(0, row, QVL_IF_TELNET, administrator) && (row->flags & 0x2) == 0)
        return out;
    int blanks = column > 41 ? 3 : 45 - column;
    if (blanks < 0)
        blanks = 0;
    snprintf(out, sizeof out, "%*s%s", blanks, "", text);
    return out;
}

int TcpTelnet::incrementLine(int socket, int *lines)
{
    if (++*lines < kPageLines)
        return 0;
    *lines = 1;
    int r = TcpTelnetInput::return_to_continue(socket);
    return r == 1 ? 1 : ended(r) ? 4 : 0;
}

void *TcpTelnet::tcpTelnetReplaceTMSession(int, void *current, int configurator)
{
    if (sessionType == configurator && current != nullptr)
        return current;
    if (current != nullptr)
        tmAbort(current);
    sessionType = TELNET_SESSION_NONE;
    int error = 0;
    void *s = tmOpenSession((eSessionConfigurator)configurator, &error);
    if (s == nullptr) {
        if ((uint32_t)error == 0xA0000011u)
            sdprintf(nullptr, "%s", TELNET_MSG_OTHER_METHOD);
        return nullptr;
    }
    sessionType = configurator;
    return s;
}

int TcpTelnet::tcpTelnetHelp(int socket)
{
    int lines = 0, stop = 0;
    sdprintf(nullptr, "\n   %s\n\n", "Help Menu");
    sdprintf(nullptr, "      %s\n\n", "Type one \"Command\" followed by one of its valid \"Values\".");
    sdprintf(nullptr, "   Command:          Values:\n   ---------------   --------------------------\n\n");
    lines = 8;
    bool any = false;
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr; row++) {
        if (debugRow(row))
            continue;
        if (qvUtilTcpPackageKeyCheck(row) != 1) {
            if (row->key == kLcb && headerOf(row) != nullptr)
                sdprintf(nullptr, "      %s\n", headerOf(row));
            continue;
        }
        bool visible = row->values != nullptr && row->values[0] != '\0' && (row->interfaceMask & 0x10) != 0 &&
                       (row->flags & 0x2) == 0 && (row->advanced == 0 || advanced) && (row->key != kPort || ports >= 2);
        const char *header = headerOf(row);
        if (header != nullptr && visible) {
            sdprintf(nullptr, "\n      %s\n", header);
            if ((stop = incrementLine(socket, &lines)) || (stop = incrementLine(socket, &lines)))
                return stop;
        } else if ((row->flags & 0x1) && any && visible) {
            sdprintf(nullptr, "\n");
            if ((stop = incrementLine(socket, &lines)))
                return stop;
        }
        if (!visible)
            continue;
        any = true;
        sdprintf(nullptr, "      %-*.*s %s\n", kCommandColumns, kCommandColumns, row->name, row->values);
        if ((stop = incrementLine(socket, &lines)))
            return stop;
    }
    static const char *const kAdminExamples[] = {
        "   ip: 192.0.2.10 <ENTER>     [sets IP address]",
        "   idle-timeout: 65 <ENTER>   [sets timeout to 65 seconds]",
        "   allow: <ENTER>             [deletes allow table, selects first element]",
        "   allow: 192.0.2.20 <ENTER>  [sets first allow entry, default mask]",
        "   allow: 198.51.100.0 255.255.248.0 <ENTER>  [sets second allow entry to a network]",
        "   tcp-cold-reset <ENTER>         [set TCP factory defaults]",
        "   passwd: new-password new-password <ENTER>  [sets the administrator password]",
    };
    // The port example only where the "port" command is offered (two or more ports).
    static const char *const kPortExample = "   port: 1 <ENTER>            [selects port 1 for banner command]";
    static const char *const kExamples[] = {
        "   banner: 1 <ENTER>          [enables banner page]",
        "   exit <ENTER>               [exit]",
        "",
        "(Read-Only) values may have been automatically set by BOOTP, DHCP or RARP.",
        "To unlock these, type \"ip-config manual\" to switch to manual configuration.",
        "",
    };
    sdprintf(nullptr, "______________________________________________________________\n\nExamples:\n");
    for (const char *e : kAdminExamples)
        if (administrator) {
            sdprintf(nullptr, "%s\n", e);
            if ((stop = incrementLine(socket, &lines)))
                return stop;
        }
    if (ports >= 2) {
        sdprintf(nullptr, "%s\n", kPortExample);
        if ((stop = incrementLine(socket, &lines)))
            return stop;
    }
    for (const char *e : kExamples) {
        sdprintf(nullptr, "%s\n", e);
        if ((stop = incrementLine(socket, &lines)))
            return stop;
    }
    hint();
    return 0;
}

void TcpTelnet::listValue(const CommandLineEntry *row, int socket, void *s, int *lines, int *stop)
{
    char value[QVL_LINE_MAX + 1];
    char label[64];
    for (int i = 0; listEntry(s, row->key, i, value, sizeof value); i++) {
        snprintf(label, sizeof label, "%s[%d]", row->label, i + 1);
        sdprintf(nullptr, "      %-*.*s: %s\n", kLabelColumns, kLabelColumns, label, value);
        if ((*stop = incrementLine(socket, lines)) != 0)
            return;
    }
}

// The settings listing ("/").
int TcpTelnet::tcpTelnetDisplay(int socket, void *s)
{
    int lines = 0, stop = 0;
    char value[QVL_LINE_MAX + 1];
    sdprintf(nullptr, "\n   ===Netvora Telnet Configuration===\n");
    cardInfo(s, "   %-*.*s: %s\n", kLabelColumns);
    lines = 7;
    bool any = false;
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr && !stop; row++) {
        if (!listed(row, advanced))
            continue;
        const char *header = headerOf(row);
        if (header != nullptr) {
            sdprintf(nullptr, "\n      %s\n", header);
            if ((stop = incrementLine(socket, &lines)) || (stop = incrementLine(socket, &lines)))
                break;
        } else if ((row->flags & 0x1) && any) {
            sdprintf(nullptr, "\n");
            if ((stop = incrementLine(socket, &lines)))
                break;
        }
        any = true;
        if (isList(row->key)) {
            listValue(row, socket, s, &lines, &stop);
            continue;
        }
        if (row->key == kQueues || row->key == kQStrings) {
            // Two passes over the entries in use: the column widths, then one line each with
            // the columns aligned across them.
            const int count = row->key == kQueues ? 10 : 8, columns = row->key == kQueues ? 3 : 1;
            int width[3] = {0, 0, 0};
            char e[274];
            auto read = [&](int i) {
                memset(e, 0, sizeof e);
                if (tmGetValue(s, row->key, e, sizeof e, i, 0) < 0 || e[0] == '\0')
                    return false;
                e[32] = '\0';
                if (row->key == kQueues)
                    e[65] = e[98] = '\0';
                else
                    e[273] = '\0';
                return true;
            };
            for (int i = 0; i < count; i++)
                if (read(i))
                    for (int c = 0; c < columns; c++)
                        width[c] = std::max(width[c], (int)strlen(e + 33 * c));
            for (int i = 0; i < count && !stop; i++) {
                if (!read(i))
                    continue;
                if (row->key == kQueues) {
                    static const char *const kTypes[] = {"RAW", "TEXT", "AUTO", "BINPS"};
                    uint32_t type = 0; // the record's processing word, after its reserved byte
                    memcpy(&type, e + 100, sizeof type);
                    sdprintf(nullptr,
                             "      Queue Name: %-*s  Prepend String: %-*s  Append String: %-*s  Processing:%s\n",
                             width[0], e, width[1], e + 33, width[2], e + 66, kTypes[type < 4 ? type : 0]);
                } else {
                    sdprintf(nullptr, "      String Name: %-*s  Contents: %s\n", width[0], e, e + 33);
                }
                stop = incrementLine(socket, &lines);
            }
            continue;
        }
        if (row->key == kDuid) {
            sdprintf(nullptr, "      %-*.*s: ", kLabelColumns, kLabelColumns, row->label);
            qvUtilDisplayDUID(s, this);
            sdprintf(nullptr, "\n");
            stop = incrementLine(socket, &lines);
            continue;
        }
        int r = qvUtilGetStrValue(s, row->key, value, sizeof value, 0);
        if (r < 0) {
            errors++;
            tinfo("tcpTelnetDisplay(): getStrValue(%08x)", (int)row->key);
            continue;
        }
        value[sizeof value - 1] = '\0';
        gatewayShown(s, row->key, value, sizeof value);
        char shown[QVL_LINE_MAX + 16];
        shownValue(row->key, value, shown, sizeof shown);
        int column = 6 + kLabelColumns + 2 + (int)strlen(shown);
        sdprintf(nullptr, "      %-*.*s: %s%s\n", kLabelColumns, kLabelColumns, row->label, shown,
                 tcpTelnetRoMsg(0, row, "(Read-Only)", column));
        stop = incrementLine(socket, &lines);
    }
    return stop;
}

// The export: a configuration file in the line-command language, never paged (the page
// prompt would be part of the file).
int TcpTelnet::tcpTelnetAutoConfig(int, void *s)
{
    char value[QVL_LINE_MAX + 1];
    const char *rule = "########################################";
    sdprintf(nullptr, "\n# Username\n# Password\n# \n# %s\n", rule);
    cardInfo(s, "# %-*.*s %s\n", kCommandColumns);
    sdprintf(nullptr, "# %s\n", rule);
    for (const char *c : {"Edit this file then send to a compatible", "QV Netvora product via TELNET or",
                          "BOOTP/TFTP to configure its parameters.", "", "Comments have a \"# \" in columns 1 and 2",
                          "1 = enable, 0 = disable"})
        sdprintf(nullptr, "# %s\n", c);
    sdprintf(nullptr, "# %s\n", rule);
    if (advanced)
        sdprintf(nullptr, "# \n# Enable \"advanced\" command set\nadvanced\n# \n");
    char configBy[32] = "";
    qvUtilTcpConfigBy(configBy, sizeof configBy);
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr; row++) {
        if (!listed(row, advanced))
            continue;
        const char *header = headerOf(row);
        if (header != nullptr)
            sdprintf(nullptr, "#     %s\n", header);
        if (isList(row->key)) {
            // The list is cleared, then each entry is added again (the trap destinations are
            // cleared by the address 0).
            if (row->key == kTrapTable)
                sdprintf(nullptr, "%-*s 0\n", kCommandColumns, row->name);
            else
                sdprintf(nullptr, "%s\n", row->name);
            for (int i = 0; listEntry(s, row->key, i, value, sizeof value); i++)
                sdprintf(nullptr, "%-*s %s\n", kCommandColumns, row->name, value);
            continue;
        }
        if (row->key == kConfigServer && strcmp(configBy, "BOOTP") != 0 && strcmp(configBy, "RARP") != 0 &&
            strcmp(configBy, "DHCP") != 0)
            continue;
        if (qvUtilGetStrValue(s, row->key, value, sizeof value, 0) < 0)
            continue;
        value[sizeof value - 1] = '\0';
        const char *words = value;
        // A line that would not import is written as a comment: read-only rows, secrets (shown
        // only as "Specified"), addresses found by automatic configuration, values no command
        // takes and empty values where the command alone does not clear the value.
        bool comment = tcpTelnetRoMsg(0, row, "x", 0)[0] != '\0' || autoAddress(s, row->key);
        if (secret(row->key)) {
            words = value[0] != '\0' ? "Specified" : "Not Specified";
            comment = true;
        } else if (value[0] == '\0') {
            comment =
                comment || !((qvUtilTcpRestOfLineKey(row->key) && row->key != kBonjourName) || row->key == kDomainName);
        } else if (exportWords(row->key, value) == nullptr) {
            comment = true;
        } else {
            words = exportWords(row->key, value);
        }
        // The command is written whole (a name longer than the column, cut, would not import).
        sdprintf(nullptr, "%s%-*s %s\n", comment ? "# " : "", kCommandColumns, row->name, words);
    }
    return 0;
}

int TcpTelnet::tcpTelnetSave(int socket, void *s)
{
    char address[16];
    clientText(socket, address);
    TcpSyslog::tcpSyslogFormat(0, 43, address, nullptr, nullptr, nullptr, nullptr, 0);
    if (telSyslogSec)
        TcpSyslog::tcpSyslogFormat(0, 58, "telnet", address, nullptr, nullptr, nullptr, 0);
    bool readOnly = sessionType == TELNET_SESSION_RO;
    if (!readOnly)
        sdprintf(nullptr, "\n %s\n", TELNET_MSG_SAVING);
    uint32_t cold = 0;
    if (tmGetValue(s, kColdReset, &cold, 4, 0, 0) < 0) {
        invalidCommand();
    } else if (cold != 0) {
        sdprintf(nullptr, "%s\n", "A cold reset of TCP configuration parameters has been initiated");
        sdprintf(nullptr, "%s\n", "You must power down the peripheral after 1 minute");
        sdprintf(nullptr, " %s\n", "Then you may move the peripheral to another LAN");
        sdprintf(nullptr, "%s\n", "*** TCP parameters have been initialized to factory defaults ***");
    }
    sleepMs(500);
    if (readOnly)
        return 0;
    qvUtilSetStrValue(s, kLastConfigIp, address, (int)strlen(address), 0);
    int error = 0;
    int r = tmCommit(s, &error);
    // The commit released the session, whatever its result.
    session = nullptr;
    sessionType = TELNET_SESSION_NONE;
    if (r < 0) {
        sdprintf(nullptr, "\n %s\n", TELNET_MSG_SAVE_FAILED);
        bTelnetNovellConfigured = 0;
        return r;
    }
    int status = error == TM_HANDED_OVER ? 2 : 0;
    if (status == 2)
        telnetReconfig = 1;
    // Past the flash's save credits a save waits: the visitor is told.
    if (dmFileOpsSaveDeferred())
        sdprintf(nullptr, " %s\n", TELNET_MSG_SAVE_DEFERRED);
    if (bTelnetNovellConfigured) {
        char name[33] = {};
        if (dmGetString(kIpxName, name, sizeof name, 0) >= 0)
            dmSetString(kIpxName, name, 0);
    }
    telSyslogSec = 0;
    telMDNSNameConfigured = 0;
    telMDNSHPSConfigured = 0;
    return status;
}

// Saves the session: true when the connection is to end (the save succeeded, or no session
// is left to go on with); a failed save keeps the console open with the changes discarded.
bool TcpTelnet::saveEnds(int socket)
{
    int saved = tcpTelnetSave(socket, session);
    if (saved == 0 || saved == 2)
        return true;
    changed = 0;
    session = tcpTelnetReplaceTMSession(socket, nullptr, TELNET_SESSION_RO);
    return session == nullptr;
}

int TcpTelnet::tcpTelnetProcess(int socket)
{
    session = tcpTelnetReplaceTMSession(socket, nullptr, TELNET_SESSION_RO);
    if (session == nullptr)
        return 4;
    TcpTrapWork trapWork;
    qvUtilTcpInitTrapStruct(&trapWork);
    changed = 0;
    sdprintf(nullptr, "\n%s",
             "Please type \"menu\" for the MENU system, \nor \"?\" for help, or \"/\" for current settings.");
    for (;;) {
        if (remoteEcho())
            sdprintf(nullptr, "\n");
        sdprintf(nullptr, "%s ", ">");
        char line[QVL_LINE_MAX + 1], copy[QVL_LINE_MAX + 1];
        int r = TcpTelnetInput::readline(socket, line, sizeof line, 0, 0x41, 0);
        if (r == TELNET_IN_ENDED)
            break;
        if (r != TELNET_IN_OK)
            continue;
        memcpy(copy, line, sizeof line);
        CommandLineEntry row;
        char *words[QVL_WORDS + 1] = {};
        int count = 0;
        int code = qvUtilTcpLineInterfaceParse(line, copy, &row, words, &count, QVL_IF_TELNET);
        if (code == QVL_NOTHING)
            continue;
        bool refused = code == QVL_UNKNOWN || (row.advanced != 0 && !advanced) ||
                       (!administrator && (row.flags & 0x4) == 0) || (code == QVL_SET && (row.flags & 0x2) != 0);
        if (refused) {
            invalidCommand();
            continue;
        }
        if (code == QVL_SET) {
            if (row.key == kSnmpEnable && count > 1 && words[1] != nullptr && strcmp(words[1], "0") == 0) {
                sdprintf(nullptr, "\n\n %s",
                         "NOTE: Disabling this parameter will disable communication with \n WebKestrum and Kestrum. "
                         "Continue?");
                int a = TcpTelnetInput::answer_y_n(socket);
                if (a != 1) {
                    if (a == TELNET_IN_ENDED)
                        break;
                    continue;
                }
            }
            void *rw = tcpTelnetReplaceTMSession(socket, session, TELNET_SESSION_RW);
            if (rw == nullptr) {
                session = nullptr;
                break;
            }
            session = rw;
            int status =
                qvUtilTcpLineInterfaceSet(this, session, &row, words, count, QVL_IF_TELNET, administrator, &trapWork);
            const char *message = nullptr;
            switch (status) {
            case 0: changed = 1; break;
            case -66:
            case -65:
            case -64: message = QVL_MSG_INVALID_VALUE; break;
            case -63:
            case -62: message = TELNET_MSG_EXISTS; break;
            case -61:
            case -60: message = TELNET_MSG_EXCEEDED; break;
            default: break;
            }
            if (message != nullptr) {
                sdprintf(nullptr, "\n %s\n", message);
                if (status == -64)
                    sdprintf(nullptr, "%s\n", TELNET_MSG_QUEUE_TYPES);
                hint();
            }
            continue;
        }
        int stop = 0;
        switch (code) {
        case QVL_HELP: stop = tcpTelnetHelp(socket); break;
        case QVL_SHOW: stop = tcpTelnetDisplay(socket, session); break;
        case QVL_EXPORT: stop = tcpTelnetAutoConfig(socket, session); break;
        case QVL_ADVANCED: advanced = 1; break;
        case QVL_GENERAL: advanced = 0; break;
        case QVL_SAVE:
            if (saveEnds(socket))
                goto done;
            break;
        case QVL_EXIT:
        case QVL_QUIT: {
            if (changed) {
                sdprintf(nullptr, "\n %s", TELNET_MSG_SAVE);
                int a = TcpTelnetInput::answer_y_n_w_default(socket, 1);
                if (a == 1) {
                    if (saveEnds(socket))
                        goto done;
                    break;
                }
            }
            if (session != nullptr)
                tmAbort(session);
            session = nullptr;
            bTelnetNovellConfigured = 0;
            telSyslogSec = telMDNSNameConfigured = telMDNSHPSConfigured = 0;
            if (changed)
                sdprintf(nullptr, "\n %s\n", TELNET_MSG_DISCARD);
            goto done;
        }
        case QVL_MENU:
        case TELNET_MENU_CODE: {
            // The menu shares the session: it may have replaced it, saved it or dropped it.
            TcpTelnetMenu menu(socket, session, this);
            int r = menu.RunMainMenu();
            session = menu.getTMSession();
            if (r == TELNET_MENU_END)
                goto done;
            break;
        }
        default: invalidCommand(); break;
        }
        if (stop == 4)
            break;
    }
done:
    if (session != nullptr) {
        tmAbort(session);
        bTelnetNovellConfigured = 0;
        telSyslogSec = telMDNSNameConfigured = telMDNSHPSConfigured = 0;
    }
    session = nullptr;
    sessionType = TELNET_SESSION_NONE;
    advanced = 0;
    return 4;
}

int TcpTelnet::tcpTelnetLogin(int socket)
{
    sleepMs(500);
    // A failed dialogue ends the connection at once: the console serves one visitor at a time,
    // and a pause here would hold every other source off; the source itself waits through
    // the refusals of its connections (loginGuard.h).
    if (TcpTelnetInput::enter_password(socket) != 0)
        return -1;
    if (semTake(semTelnetLogin, 0) != 0) {
        sdprintf(nullptr, "%s", "\n\rAnother user is also attempting to connect.  Please try again later.\n\r");
        tlog("qvOSMutexTryLock(semTelnetLogin) error %d", 1);
        return -1;
    }
    if (semTake(semTelnetMenu, 0) != 0) {
        sdprintf(nullptr, "%s", "\n\rAnother user is currently logged in.  Please try again later.\n\r");
        tlog("qvOSMutexTryLock(semTelnetMenu) error %d", 2);
        semGive(semTelnetLogin);
        return -1;
    }
    semGive(semTelnetLogin);
    return 0;
}

void TcpTelnet::tcpTelnetDisconnect(int socket)
{
    if (semTake(semTelnetExit, -1) != 0) {
        tlog("qvOSMutexLock(semTelnetExit) error %d", (int)errnoGet());
        return;
    }
    if (tsActive) {
        sdprintf(nullptr, "\n %s\n", "Disconnecting...");
        sleepMs(250);
        if (!tsDown) {
            qvBSDSend(socket, "\n", 1, 0);
            sleepMs(250);
            qvBSDShutdown(socket, 1);
            tsClose2();
        }
    }
    if (semGive(semTelnetExit) != 0)
        tlog("qvOSMutexUnLock(semTelnetExit) error %d", (int)errnoGet());
}

int TcpTelnet::tcpTelnet(int socket)
{
    if (state != 1)
        state = 1;
    connections++;
    ports = qvUtilTcpGetPorts();
    advanced = 0;
    changed = 0;
    administrator = 0;
    uint32_t client = tcpClientIpAddress(socket);
    if (!qvUtilTcpValidateHost(client)) {
        if (dmIncrement(mirlKeyTcpStatConnsDenied, 1, 0) < 0)
            tlog("tcpTelnet(): qvDataIncrement(mirlKeyTcpStatConnsDenied)=%x", (int)errnoGet());
        if (dmSetIpAddr(mirlKeyTcpStatDeniedIP, client, 0) < 0)
            tlog("tcpTelnet(): qvDataSet(mirlKeyTcpStatDeniedIP)=%x", (int)errnoGet());
        char text[16];
        ipText(client, text);
        TcpSyslog::tcpSyslogFormat(0, 45, text, nullptr, nullptr, nullptr, nullptr, 0);
        if (semTake(semTelnetExit, -1) == 0) {
            qvBSDShutdown(socket, 1);
            tsClose2();
            semGive(semTelnetExit);
        }
        return -1;
    }
    if (tcpTelnetLogin(socket) != 0) {
        tcpTelnetDisconnect(socket);
        return -1;
    }
    tcpTelnetProcess(socket);
    semGive(semTelnetMenu);
    tcpTelnetDisconnect(socket);
    return 0;
}

// ---- the menu console's sections

void TcpTelnet::tcpTelnetCardInfo(void *s, const char *format, int columns, int count)
{
    cardInfo(s, format, columns, count);
}

// A table of a section drawn as a box; the number of entries shown.
int TcpTelnet::sectionTable(void *s, const CommandLineEntry *row)
{
    char value[QVL_LINE_MAX + 1];
    int entries = 0;
    if (row->key == kRawPorts) {
        sdprintf(nullptr, "  ---------------------------");
        sdprintf(nullptr, "\n  |%-*.*s|%-*.*s|", 16, 16, " Raw Print", 8, 8, " Port");
        sdprintf(nullptr, "\n  ---------------------------\n");
        for (int i = 0; listEntry(s, row->key, i, value, sizeof value); i++, entries++) {
            unsigned port = 0, printer = 0;
            sscanf(value, "%u %u", &port, &printer);
            char label[32];
            snprintf(label, sizeof label, " Raw print port[%d]", i + 1);
            sdprintf(nullptr, "  |%-*.*s| %-*u|\n", 16, 16, label + 1, 7, port);
        }
        sdprintf(nullptr, "  ---------------------------\n");
    } else if (row->key == kTrapTable) {
        const char *rule = "  ----------------------------------------------------------------------";
        sdprintf(nullptr, "%s", rule);
        sdprintf(nullptr, "\n  |    |%-*.*s|%-*.*s|%-*.*s |", 18, 18, "   IP Address ", 36, 36, "      Trap Cmnty Name",
                 6, 6, " Port ");
        sdprintf(nullptr, "\n%s\n", rule);
        for (int i = 0; listEntry(s, row->key, i, value, sizeof value); i++, entries++) {
            char address[16] = "", community[33] = "";
            unsigned port = 0;
            sscanf(value, "%15s %32s %u", address, community, &port);
            // The set community is a secret; a trap community is shown as stored.
            sdprintf(nullptr, "  | %d  | %-*.*s|%-*.*s|%-*u |\n", i + 1, 17, 17, address, 36, 36, community, 6, port);
        }
        sdprintf(nullptr, "%s\n", rule);
    } else if (row->key == kAcl) {
        const char *rule = "  ---------------------------------------------------";
        sdprintf(nullptr, "%s", rule);
        sdprintf(nullptr, "\n  |%-*.*s|%-*.*s|%-*.*s|", 13, 13, "  Allow", 17, 17, "   IP Address", 17, 17,
                 "      Mask");
        sdprintf(nullptr, "\n%s\n", rule);
        for (int i = 0; listEntry(s, row->key, i, value, sizeof value); i++) {
            char address[16] = "", mask[16] = "";
            sscanf(value, "%15s %15s", address, mask);
            if (strcmp(address, "0.0.0.0") == 0)
                continue;
            entries++;
            sdprintf(nullptr, i + 1 < 10 ? "  |  Allow[%d]   | " : "  |  Allow[%d]  | ", i + 1);
            sdprintf(nullptr, "%-*.*s|", 16, 16, address);
            if (mask[0] == '\0')
                sdprintf(nullptr, "                 |\n");
            else
                sdprintf(nullptr, " %-*.*s|\n", 16, 16, mask);
        }
        sdprintf(nullptr, "%s\n", rule);
    }
    return entries;
}

// One line handed to the line interface as a typed command is; 0 when the value was set.
int TcpTelnet::applyLine(int socket, void *s, const char *text, const CommandLineEntry *row, TcpTrapWork *trapWork)
{
    char line[QVL_LINE_MAX + 1], copy[QVL_LINE_MAX + 1];
    // A line longer than a typed one could be is cut as the console's line would be.
    size_t n = strnlen(text, QVL_LINE_MAX);
    memcpy(line, text, n);
    line[n] = '\0';
    memcpy(copy, line, sizeof line);
    CommandLineEntry parsed;
    char *words[QVL_WORDS + 1] = {};
    int count = 0;
    int code = qvUtilTcpLineInterfaceParse(line, copy, &parsed, words, &count, QVL_IF_TELNET);
    int status = -1;
    if (code == QVL_SET && parsed.key == row->key) {
        if (parsed.key == kSnmpEnable && count > 1 && words[1] != nullptr && strcmp(words[1], "0") == 0) {
            sdprintf(nullptr, "\n\n %s",
                     "NOTE: Disabling this parameter will disable communication with \n WebKestrum and Kestrum. "
                     "Continue?");
            int a = TcpTelnetInput::answer_y_n(socket);
            if (a != 1)
                return a == 0 ? 1 : a;
        }
        status = qvUtilTcpLineInterfaceSet(this, s, &parsed, words, count, QVL_IF_TELNET, administrator, trapWork);
    }
    if (status == 0) {
        changed = 1;
        return 0;
    }
    const char *message = QVL_MSG_INVALID_VALUE;
    if (status == -63 || status == -62)
        message = TELNET_MSG_EXISTS;
    else if (status == -61 || status == -60)
        message = TELNET_MSG_EXCEEDED;
    sdprintf(nullptr, "  %s\n  %s\n\n", message, row->values != nullptr ? row->values : "");
    return status;
}

// One row of a section edited on a line that holds its current value (a secret is never
// shown); 0, or the key that ends the section's editing.
int TcpTelnet::editRow(int socket, void *s, const CommandLineEntry *row, TcpTrapWork *trapWork)
{
    char value[QVL_LINE_MAX + 1];
    if (qvUtilGetStrValue(s, row->key, value, sizeof value, 0) < 0)
        return 0;
    value[sizeof value - 1] = '\0';
    char shown[QVL_LINE_MAX + 16];
    shownValue(row->key, value, shown, sizeof shown);
    if (tcpTelnetRoMsg(0, row, "x", 0)[0] != '\0' || row->key == kDuid) {
        int column = 6 + kLabelColumns + 2 + (int)strlen(shown);
        sdprintf(nullptr, "      %-*.*s: %s%s\n", kLabelColumns, kLabelColumns, row->label, shown,
                 tcpTelnetRoMsg(0, row, "(Read-Only)", column));
        return 0;
    }
    char before[QVL_LINE_MAX + 1] = "";
    if (!secret(row->key)) {
        const char *words = exportWords(row->key, value);
        snprintf(before, sizeof before, "%s", words != nullptr ? words : value);
    }
    char line[QVL_LINE_MAX + 1];
    snprintf(line, sizeof line, "%s", before);
    sdprintf(nullptr, "      %-*.*s: %s", kLabelColumns, kLabelColumns, row->label, line);
    int r = TcpTelnetInput::readline(socket, line, sizeof line, (int)strlen(line), 0x41, 0);
    sdprintf(nullptr, "\n");
    if (r == TELNET_IN_ESC || r == TELNET_IN_CTRL_C)
        return r;
    if (r != TELNET_IN_OK)
        return 0;
    // An unchanged value is not sent again (nor an empty secret, which stays as it is).
    if (strcmp(line, before) == 0 || (secret(row->key) && line[0] == '\0'))
        return 0;
    if (row->key == kBonjourName && strcmp(line, "Not Specified") == 0)
        return 0;
    if (row->key == kConfigMethod && strcasecmp(line, "USER SPECIFIED") == 0)
        snprintf(line, sizeof line, "%s", "MANUAL");
    if (row->key == mirlKeyTcpConfigIP || row->key == mirlKeyTcpConfigSubnetMask) {
        uint32_t method = 0;
        int status = tmGetValue(s, kConfigMethod, &method, 4, 0, 0);
        if (status < 0)
            tlog("tcpTelnetDisplay(): Error in Setting Config Type status=%d", status);
    }
    char command[2 * QVL_LINE_MAX + 2];
    snprintf(command, sizeof command, "%s %s", row->name, line);
    applyLine(socket, s, command, row, trapWork);
    return 0;
}

// A table edited entry by entry: each entry on a line that holds it, then new entries until an
// empty line; "0" deletes all. When anything changed the table is cleared and written again.
int TcpTelnet::editTable(int socket, void *s, const CommandLineEntry *row, TcpTrapWork *trapWork)
{
    const int limit = row->key == kAcl ? 10 : row->key == kRawPorts ? 2 : kTrapEntries;
    char entries[10][QVL_LINE_MAX + 1];
    int count = 0;
    for (int i = 0; count < limit && listEntry(s, row->key, i, entries[count], sizeof entries[0]); i++)
        if (strncmp(entries[count], "0.0.0.0", 7) != 0)
            count++;
    sdprintf(nullptr, "%s\n",
             row->key == kRawPorts ? "  To delete table enter 0 for Port \n  To stop adding entries press ENTER"
                                   : "  To delete table enter 0 for IP address \n  To stop adding entries press ENTER");
    const int mode = row->key == kRawPorts ? 0x4D : 0x41;
    char edited[10][QVL_LINE_MAX + 1];
    int kept = 0;
    bool differs = false, cleared = false;
    int result = 0;
    for (int i = 0; i < count + limit && kept < limit; i++) {
        bool existing = i < count;
        char line[QVL_LINE_MAX + 1] = "";
        if (existing) {
            copyText(line, sizeof line, entries[i]);
            if (row->key == kAcl)
                sdprintf(nullptr, i + 1 < 10 ? "  |  Allow[%d]   | " : "  |  Allow[%d]  | ", i + 1);
            else if (row->key == kTrapTable)
                sdprintf(nullptr, "  | %d  | ", i + 1);
            else
                sdprintf(nullptr, "  | Raw print port[%d]| ", i + 1);
            sdprintf(nullptr, "%s", line);
        } else {
            if (i == count && count == limit)
                break;
            sdprintf(nullptr, "%s",
                     row->key == kAcl         ? "     Allow       :  "
                     : row->key == kTrapTable ? "  trap-dest: "
                                              : "    Raw print port   : ");
        }
        int r = TcpTelnetInput::readline(socket, line, sizeof line, (int)strlen(line), mode, 0);
        sdprintf(nullptr, "\n");
        if (r == TELNET_IN_ESC || r == TELNET_IN_CTRL_C) {
            result = r;
            break;
        }
        if (r != TELNET_IN_OK) {
            if (existing)
                copyText(edited[kept++], sizeof edited[0], entries[i]);
            continue;
        }
        if (strcmp(line, "0") == 0) {
            cleared = differs = true;
            kept = 0;
            continue;
        }
        if (line[0] == '\0') {
            if (existing) {
                differs = true; // an emptied entry is dropped
                continue;
            }
            break;
        }
        if (!existing || strcmp(line, entries[i]) != 0)
            differs = true;
        copyText(edited[kept++], sizeof edited[0], line);
    }
    if (count == limit && !cleared && result == 0) {
        char line[8] = "";
        sdprintf(nullptr, "%s", "  The table is full, To delete all entries enter 0, else press ENTER  \n");
        int r = TcpTelnetInput::readline(socket, line, sizeof line, 0, 0x41, 0);
        if (r == TELNET_IN_ESC || r == TELNET_IN_CTRL_C)
            return r;
        if (r == TELNET_IN_OK && strcmp(line, "0") == 0) {
            differs = true;
            kept = 0;
        }
    }
    if (!differs)
        return result;
    char command[2 * QVL_LINE_MAX + 2];
    snprintf(command, sizeof command, "%s 0", row->name);
    if (applyLine(socket, s, command, row, trapWork) != 0)
        return result;
    for (int i = 0; i < kept; i++) {
        snprintf(command, sizeof command, "%s ", row->name);
        size_t used = strlen(command);
        copyText(command + used, sizeof command - used, edited[i]);
        applyLine(socket, s, command, row, trapWork);
    }
    return result;
}

int TcpTelnet::tcpTelnetDisplay(int socket, void *s, int menu, int edit)
{
    TcpTrapWork trapWork;
    qvUtilTcpInitTrapStruct(&trapWork);
    int entries = 0;
    char value[QVL_LINE_MAX + 1];
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr; row++) {
        if ((int)row->section != menu || !listed(row, advanced))
            continue;
        if (edit) {
            int r = isList(row->key) ? editTable(socket, s, row, &trapWork) : editRow(socket, s, row, &trapWork);
            if (r != 0)
                return r;
            continue;
        }
        if (isList(row->key)) {
            entries += sectionTable(s, row);
            continue;
        }
        if (row->key == kDuid) {
            sdprintf(nullptr, "      %-*.*s: ", kLabelColumns, kLabelColumns, row->label);
            qvUtilDisplayDUID(s, this);
            sdprintf(nullptr, "%s\n", tcpTelnetRoMsg(0, row, "(Read-Only)", 42)); // past the value
            continue;
        }
        if (qvUtilGetStrValue(s, row->key, value, sizeof value, 0) < 0) {
            errors++;
            tinfo("tcpTelnetDisplay(): getStrValue(%08x)", (int)row->key);
            continue;
        }
        value[sizeof value - 1] = '\0';
        gatewayShown(s, row->key, value, sizeof value);
        char shown[QVL_LINE_MAX + 16];
        shownValue(row->key, value, shown, sizeof shown);
        int column = 6 + kLabelColumns + 2 + (int)strlen(shown);
        sdprintf(nullptr, "      %-*.*s: %s%s\n", kLabelColumns, kLabelColumns, row->label, shown,
                 tcpTelnetRoMsg(0, row, "(Read-Only)", column));
    }
    (void)socket;
    return edit ? 0 : entries;
}
