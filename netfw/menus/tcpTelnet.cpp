// The telnet configuration console: the visit and the walks of the command table (help, the
// "/" display and the export). Output goes through sdprintf onto the console's ring, which the
// daemon sends to the visitor.
#include "tcpTelnet.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "tmLib.h"
#include "vslPending.h"

namespace {

const uint32_t kAdminPassword = 0x98011020u, kSetCommunity = 0x980A0000u;
const uint32_t kAcl = 0x9001103Du, kAclNum = 0x88011009u;
const uint32_t kRawPorts = 0x88011031u, kRawPrinters = 0x88011032u, kRawNum = 0x88011034u;
const uint32_t kTrapTable = 0x900A0016u, kAuthTrap = 0x880A000Cu, kDomainName = 0x98011008u;
const uint32_t kBonjourName = 0x18470001u;
const int kTrapEntry = 420, kTrapEntries = 3;

const char *const kDebugRows[] = {"dbg-task-name", "dbg-mem-show", "dbg-fd-show", "dbg-sem-show", "dbg-type"};

bool secret(uint32_t key) { return key == kAdminPassword || key == kSetCommunity; }

// The rows the console lists: console commands with a label that exist on this device, the
// advanced ones only while the advanced commands are on, never the debug rows.
bool listed(const CommandLineEntry *row, int advanced)
{
    if (row->label == nullptr || row->label[0] == '\0' || (row->interfaceMask & 0x10) == 0)
        return false;
    if (row->advanced != 0 && !advanced)
        return false;
    for (const char *d : kDebugRows)
        if (strcmp(row->name, d) == 0)
            return false;
    return qvUtilTcpPackageKeyCheck(row) == 1;
}

void show(const char *label, const char *value) { sdprintf(nullptr, "%-20s: %s\n", label, value); }

void ipText(uint32_t networkOrder, char *out)
{
    qvInaddr a;
    a.s_addr = networkOrder;
    qvInet_ntoa_b(a, out);
}

// One value of a list row as the words its command takes; false past the last used entry or
// when the list cannot be read.
bool listValue(void *session, uint32_t key, int index, char *out, size_t size)
{
    out[0] = '\0';
    uint32_t count = 0;
    switch (key) {
    case kAcl: {
        if (tmGetValue(session, kAclNum, &count, 4, 0, 0) < 0 || (uint32_t)index >= count || index >= 10)
            return false;
        uint32_t pair[2] = {0, 0};
        if (tmGetValue(session, kAcl, pair, sizeof pair, index, 0) < 0)
            return false;
        char a[16], m[16];
        ipText(pair[0], a);
        ipText(pair[1], m);
        snprintf(out, size, "%s %s", a, m);
        return true;
    }
    case kRawPorts: {
        if (tmGetValue(session, kRawNum, &count, 4, 0, 0) < 0 || (uint32_t)index >= count || index >= 2)
            return false;
        uint32_t port = 0, printer = 1;
        if (tmGetValue(session, kRawPorts, &port, 4, index, 0) < 0 ||
            tmGetValue(session, kRawPrinters, &printer, 4, index, 0) < 0)
            return false;
        snprintf(out, size, "%u %u", (unsigned)port, (unsigned)printer);
        return true;
    }
    case kTrapTable: {
        unsigned char table[kTrapEntry * kTrapEntries] = {};
        if (tmGetValue(session, kTrapTable, table, sizeof table, 0, 0) < 0)
            return false;
        // The index counts used entries only.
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
    default:
        return false;
    }
}

bool isList(uint32_t key) { return key == kAcl || key == kRawPorts || key == kTrapTable; }

// The text of a plain row's value as the display shows it; false when it cannot be read.
bool displayValue(void *session, const CommandLineEntry *row, char *out, int size)
{
    if (qvUtilGetStrValue(session, row->key, out, size, 0) < 0)
        return false;
    out[size - 1] = '\0';
    return true;
}

// Display texts that the row's command does not take, turned into the words it takes; null
// for the states that no command sets (left out of the export).
const char *exportWords(uint32_t key, const char *text)
{
    const uint32_t kConfigMethod = 0x88011053u;
    static const struct {
        uint32_t key;
        const char *shown, *typed;
    } kTyped[] = {
        {kAuthTrap, "Enabled", "on"},
        {kAuthTrap, "Disabled", "off"},
        {0x8801102Du, "Disabled", "-1"},
        {0x88012005u, "Disabled", "8"},
        {0x88012018u, "Auto IP", "AUTO_IP"},
        {0x88012018u, "Default IP", "DEFAULT_IP"},
        {0x8660003u, "Enabled", "1"},
        {0x8660003u, "Disabled", "0"},
        {kConfigMethod, "USER SPECIFIED", "MANUAL"},
        {kConfigMethod, "Auto IP", "AUTO_IP"},
        {kConfigMethod, "DHCP", "DHCP"},
        {kConfigMethod, "BOOTP", "BOOTP"},
    };
    for (const auto &t : kTyped)
        if (t.key == key && strcmp(t.shown, text) == 0)
            return t.typed;
    // What the conversion shows for a stored value outside the row's values.
    for (const char *none : {"OUT OF RANGE", "Unavailable", "???", "ERROR"})
        if (strcmp(text, none) == 0)
            return nullptr;
    return key == kConfigMethod ? nullptr : text;
}

// The addresses are settings only while the address is configured by hand; otherwise they
// are what automatic configuration found.
bool manualAddress(void *session, uint32_t key)
{
    if (key != 0xA0011001u && key != 0xA0011002u && key != 0xA0011003u)
        return true;
    uint32_t method = 0;
    return tmGetValue(session, 0x88011053u, &method, 4, 0, 0) >= 0 && method == 0x8000u;
}

// The line-command language's message for an LPD queue status, as the console words it.
const char *lpdText(int status)
{
    switch (status) {
    case -66:
    case -65:
    case -64:
        return QVL_MSG_INVALID_VALUE;
    case -63:
    case -62:
        return TELNET_MSG_EXISTS;
    case -61:
    case -60:
        return TELNET_MSG_EXCEEDED;
    default:
        return nullptr;
    }
}

}  // namespace

extern "C" void telnetShowHelp(int advanced, int administrator)
{
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr; row++) {
        if (row->values == nullptr || row->values[0] == '\0' || (row->interfaceMask & 0x10) == 0)
            continue;
        if (row->advanced != 0 && !advanced)
            continue;
        if (!administrator && (row->flags & 0x4) == 0)
            continue;
        bool debug = false;
        for (const char *d : kDebugRows)
            debug = debug || strcmp(row->name, d) == 0;
        if (debug || qvUtilTcpPackageKeyCheck(row) != 1)
            continue;
        if (row->flags & 0x1)
            sdprintf(nullptr, "\n");
        sdprintf(nullptr, "%-20s: %s\n", row->name, row->values);
    }
}

extern "C" void telnetShowValues(void *session, int advanced)
{
    char value[QVL_LINE_MAX + 1];
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr; row++) {
        if (row->code != QVL_SET || row->key == 0 || !listed(row, advanced))
            continue;
        if (row->flags & 0x1)
            sdprintf(nullptr, "\n");
        if (isList(row->key)) {
            bool any = false;
            for (int i = 0; listValue(session, row->key, i, value, sizeof value); i++, any = true)
                show(row->label, value);
            if (!any)
                show(row->label, "");
            continue;
        }
        if (!displayValue(session, row, value, sizeof value))
            continue;
        if (secret(row->key) && value[0] != '\0')
            snprintf(value, sizeof value, "%s", TELNET_HIDDEN);
        show(row->label, value);
    }
}

extern "C" void telnetExport(void *session, int advanced)
{
    char value[QVL_LINE_MAX + 1];
    sdprintf(nullptr, "# Settings exported from the telnet console; import them via Telnet or TFTP.\n");
    if (advanced)
        sdprintf(nullptr, "advanced\n");
    for (const CommandLineEntry *row = mirl_command_line_table; row->name != nullptr; row++) {
        // Read-only rows cannot be imported and secrets are never written out.
        if (row->code != QVL_SET || row->key == 0 || !listed(row, advanced) || (row->flags & 0x2) ||
            secret(row->key) || !manualAddress(session, row->key))
            continue;
        if (isList(row->key)) {
            // The list is cleared, then every entry added again.
            sdprintf(nullptr, "%s: 0\n", row->name);
            for (int i = 0; listValue(session, row->key, i, value, sizeof value); i++)
                sdprintf(nullptr, "%s: %s\n", row->name, value);
            continue;
        }
        if (!displayValue(session, row, value, sizeof value))
            continue;
        // An empty value is written only where the command alone clears it (a Bonjour service
        // name cannot be empty).
        if (value[0] == '\0') {
            if ((qvUtilTcpRestOfLineKey(row->key) && row->key != kBonjourName) || row->key == kDomainName)
                sdprintf(nullptr, "%s:\n", row->name);
            continue;
        }
        const char *words = exportWords(row->key, value);
        if (words != nullptr)
            sdprintf(nullptr, "%s: %s\n", row->name, words);
    }
}

TcpTelnet::TcpTelnet(ReadLine reader, void *context, int administrator)
    : reader(reader), context(context), administrator(administrator), advanced(0), changed(false),
      readWrite(false), session(nullptr)
{
    memset(&trapWork, 0, sizeof trapWork);
}

bool TcpTelnet::readLine(char *line)
{
    line[0] = '\0';
    int n = reader(context, line, QVL_LINE_MAX + 1);
    if (n < 0)
        return false;
    line[n < QVL_LINE_MAX ? n : QVL_LINE_MAX] = '\0';
    return true;
}

// The session becomes read-write before the first setting line.
bool TcpTelnet::writable()
{
    if (readWrite)
        return true;
    int error = 0;
    void *rw = tmOpenSession((eSessionConfigurator)(eCfgTelnet | eCfgReadWrite), &error);
    if (rw == nullptr)
        return false;
    if (session != nullptr)
        tmAbort(session);
    session = rw;
    readWrite = true;
    return true;
}

void TcpTelnet::refuse()
{
    sdprintf(nullptr, "\n %s\n", QVL_MSG_INVALID_COMMAND);
    sdprintf(nullptr, "\n %s", QVL_MSG_HINT);
}

void TcpTelnet::lpdMessage(int status)
{
    const char *text = lpdText(status);
    if (text == nullptr)
        return;
    sdprintf(nullptr, "\n %s\n", text);
    if (status == -64)
        sdprintf(nullptr, "%s\n", TELNET_MSG_QUEUE_TYPES);
    sdprintf(nullptr, "\n %s", QVL_MSG_HINT);
}

// Commits or aborts the visit's session and clears the flags the visit raised.
int TcpTelnet::finish(bool commit)
{
    int committed = 0;
    if (session != nullptr) {
        int error = 0;
        if (commit && readWrite) {
            committed = tmCommit(session, &error) == 0 ? 1 : 0;
            if (!committed)
                sdprintf(nullptr, "\n %s\n", QVL_MSG_INVALID_VALUE);
        } else {
            tmAbort(session);
        }
        session = nullptr;
    }
    telSyslogSec = 0;
    telMDNSNameConfigured = 0;
    telMDNSHPSConfigured = 0;
    if (!committed)
        bTelnetNovellConfigured = 0;
    advanced = 0;
    return committed;
}

// "exit", "bye" and "quit": offers to save what the visit changed.
int TcpTelnet::leave(bool ask)
{
    if (!changed)
        return finish(false);
    if (ask) {
        char answer[QVL_LINE_MAX + 1];
        sdprintf(nullptr, "\n%s ", TELNET_MSG_SAVE);
        if (readLine(answer)) {
            char *a = answer;
            while (isspace((unsigned char)*a))
                a++;
            if (strncasecmp(a, "y", 1) == 0)
                return finish(true);
        }
    }
    sdprintf(nullptr, "\n%s\n", TELNET_MSG_DISCARD);
    return finish(false);
}

int TcpTelnet::tcpTelnetProcess()
{
    qvUtilTcpInitTrapStruct(&trapWork);
    changed = false;
    readWrite = false;
    advanced = 0;
    int error = 0;
    session = tmOpenSession((eSessionConfigurator)(eCfgTelnet | eCfgReadOnly), &error);
    sdprintf(nullptr, "\n %s\n", QVL_MSG_HINT);
    char line[QVL_LINE_MAX + 1], copy[QVL_LINE_MAX + 1];
    for (;;) {
        sdprintf(nullptr, "\n%s", TELNET_PROMPT);
        if (!readLine(line))
            return finish(false);
        memcpy(copy, line, sizeof line);
        CommandLineEntry row;
        char *words[QVL_WORDS + 1] = {};
        int count = 0;
        int code = qvUtilTcpLineInterfaceParse(line, copy, &row, words, &count, QVL_IF_TELNET);
        switch (code) {
        case QVL_NOTHING:
            break;
        case QVL_SET: {
            if ((row.advanced != 0 && !advanced) || (!administrator && (row.flags & 0x4) == 0)) {
                refuse();
                break;
            }
            if (!writable()) {
                sdprintf(nullptr, "\n %s\n", QVL_MSG_INVALID_VALUE);
                break;
            }
            int status = qvUtilTcpLineInterfaceSet(this, session, &row, words, count, QVL_IF_TELNET,
                                                   administrator, &trapWork);
            if (status == 0)
                changed = true;
            else
                lpdMessage(status);
            break;
        }
        case QVL_HELP:
            telnetShowHelp(advanced, administrator);
            break;
        case QVL_SHOW:
            telnetShowValues(session, advanced);
            break;
        case QVL_EXPORT:
            telnetExport(session, advanced);
            break;
        case QVL_ADVANCED:
            advanced = 1;
            break;
        case QVL_GENERAL:
            advanced = 0;
            break;
        case QVL_MENU:
            sdprintf(nullptr, "\n %s\n", TELNET_MSG_MENU);
            break;
        case QVL_SAVE:
            return finish(true);
        case QVL_EXIT:
        case QVL_QUIT:
            return leave(true);
        default:
            refuse();
            break;
        }
    }
}
