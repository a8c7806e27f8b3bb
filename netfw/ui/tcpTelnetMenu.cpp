// The telnet menu console: the main, TCP/IP and SNMP menus, the sections of the command table
// listed and edited in the console's own transaction session, and the way out (back to the
// prompt with the changes pending, or the save question and the end of the connection).
#include "tcpTelnetMenu.h"

#include <stdio.h>
#include <string.h>

#include "qvUtilLib.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys04.h"
#include "qvUtilLine.h"
#include "tmLib.h"

namespace {

constexpr int kHeaderColumns = 19;
// Objects of the protocols' own stacks: the IPX unit name, the AppleTalk name, the DLC/LLC
// strict 802.2 switch (their start-up states exist on every card).
constexpr uint32_t kIpx = cKeyNwCfgUnitName, kAppleTalk = cKeyNetAtalkName, kDlc = cKeyDlcStrict8022;

const char kRule[] = "  -----------------------------------------";
const char kEditHelp[] =
    "  Use the BACKSPACE key to edit. Press ENTER when correct.\n  Press ESCAPE to get out of Editing Mode";

struct Section {
    int group;
    const char *title;
    int lines;
};

// The sections by main-menu item (1 general ... 8 support) and by TCP/IP item (1 ... 6).
const Section kMain[] = {
    {0, "              GENERAL SETTINGS            ", 3},
    {-1, nullptr, 0}, // the TCP/IP menu
    {-1, nullptr, 0}, // the SNMP menu
    {3, "              IPX/SPX SETTINGS             ", 13},
    {4, "             APPLETALK SETTINGS                   ", 8},
    {5, "              DLC/LLC SETTINGS             ", 1},
    {13, "               OTHER SETTINGS      ", 11},
    {12, "              SUPPORT SETTINGS             ", 6},
};
const Section kTcp[] = {
    {6, "            TCP/IP - MAIN SETTINGS         ", 13},  {7, "            TCP/IP - PRINT OPTIONS       ", 10},
    {8, "           TCP/IP - RAW PRINT PORTS        ", 7},   {9, "           TCP/IP - ACCESS CONTROL    ", 10},
    {10, "               TCP/IP - OTHER               ", 8}, {11, "            TCP/IP - DIAGNOSTICS          ", 11},
};
const Section kSnmp[] = {
    {1, "            SNMP - MAIN SETTINGS      ", 2},
    {2, "               SNMP - TRAPS               ", 12},
};
const char *const kSnmpMenu[] = {
    "                    SNMP MENU", "  ----------------------------------------------",
    "  1. SNMP - Main Settings",     "  2. SNMP - Traps",
    "  0. Return to Main Menu",
};

bool ended(int r) { return r == TELNET_IN_CTRL_C || r == TELNET_IN_ENDED || r == TELNET_IN_ESC; }

// The card has the protocol when its stack's object exists.
bool hasProtocol(void *session, uint32_t key)
{
    char value[QVL_LINE_MAX + 1];
    return qvUtilGetStrValue(session, key, value, sizeof value, 0) >= 0;
}

void invalid() { sdprintf(nullptr, "\n %s\n", TELNET_MSG_INVALID_SELECTION); }

void prompt() { sdprintf(nullptr, "%s", "  Enter Selection => "); }

} // namespace

TcpTelnetMenu::TcpTelnetMenu(int s, void *current, TcpTelnet *c)
    : socket(s), session(current), console(c != nullptr ? c : tcpTelnetObject)
{}

TcpTelnetMenu::~TcpTelnetMenu() = default;

void *TcpTelnetMenu::getTMSession() { return session; }

int TcpTelnetMenu::DisplayHeader()
{
    sdprintf(nullptr, "\n   ===Netvora Telnet Configuration===\n");
    console->tcpTelnetCardInfo(session, "   %-*.*s: %s\n", kHeaderColumns, 5);
    sdprintf(nullptr, "\n\n\n");
    return 10;
}

int TcpTelnetMenu::DisplaySubHeader()
{
    sdprintf(nullptr, "\n   ===Netvora Telnet Configuration===\n");
    console->tcpTelnetCardInfo(session, "   %-*.*s: %s\n", kHeaderColumns, 1);
    sdprintf(nullptr, "\n\n\n");
    return 6;
}

void TcpTelnetMenu::screenAlign1(int lines)
{
    for (; lines < 12; lines++)
        sdprintf(nullptr, "\n");
}

void TcpTelnetMenu::screenAlign(int lines)
{
    for (; lines < 16; lines++)
        sdprintf(nullptr, "\n");
}

int TcpTelnetMenu::RetIndex(int selection, const int *shown, int n)
{
    for (int i = 0; i < n; i++)
        if (shown[i] == selection)
            return i + 1;
    return selection;
}

int TcpTelnetMenu::RetTcpIndex(int selection, const int *shown)
{
    for (int i = 0, seen = 0; i < 6; i++)
        if (shown[i] && ++seen == selection)
            return i + 1;
    return selection;
}

// A yes/no answer to a prompt.
int TcpTelnetMenu::answer(const char *text, int defaultAnswer)
{
    sdprintf(nullptr, "%s", text);
    return TcpTelnetInput::answer_y_n_w_default(socket, defaultAnswer);
}

// A selection of up to 4 characters: the input result.
int TcpTelnetMenu::selection(char *line, int size)
{
    prompt();
    int r = TcpTelnetInput::readline(socket, line, size, 0, 0x41, 0);
    sdprintf(nullptr, "\n");
    return r;
}

// The read-write session before the first change, as the command loop takes it.
bool TcpTelnetMenu::editSession()
{
    void *rw = console->tcpTelnetReplaceTMSession(socket, session, TELNET_SESSION_RW);
    session = rw;
    console->session = rw;
    return rw != nullptr;
}

int TcpTelnetMenu::RunMainMenu()
{
    telnetinMenu = 1;
    for (;;) {
        // The numbers shown, by fixed item: general, TCP/IP, SNMP, then the protocols the card
        // has, other and support.
        int items[8];
        int n = 0;
        items[n++] = 1;
        items[n++] = 2;
        items[n++] = 3;
        if (hasProtocol(session, kIpx))
            items[n++] = 4;
        if (hasProtocol(session, kAppleTalk))
            items[n++] = 5;
        if (hasProtocol(session, kDlc))
            items[n++] = 6;
        items[n++] = 7;
        items[n++] = 8;
        static const char *const kNames[] = {"General Settings", "TCP/IP Menu",        "SNMP Menu",
                                             "IPX/SPX Settings", "AppleTalk Settings", "DLC/LLC Settings",
                                             "Other Settings",   "Support Settings"};
        DisplayHeader();
        sdprintf(nullptr, "\n                 MAIN MENU");
        sdprintf(nullptr, "\n  ----------------------------------------");
        for (int i = 0; i < n; i++)
            sdprintf(nullptr, "\n  %d. %s", RetIndex(items[i], items, n), kNames[items[i] - 1]);
        sdprintf(nullptr, "\n  ?. Help\n  e. Exit Menu\n  0. Exit Telnet");
        screenAlign1(n);
        char line[5];
        int r = selection(line, sizeof line);
        if (ended(r)) {
            if (exitMenu() == TELNET_MENU_END)
                return TELNET_MENU_END;
            continue;
        }
        if (r != TELNET_IN_OK || strlen(line) != 1) {
            if (strlen(line) == 0)
                invalid();
            continue;
        }
        char c = line[0];
        int result = 0;
        if (c >= '1' && c - '0' <= n) {
            result = RunMenuSwitch(items[c - '1']);
        } else if (c == '?') {
            if (console->tcpTelnetHelp(socket) != TELNET_IN_ENDED)
                result = TcpTelnetInput::return_to_continue(socket);
            else
                result = TELNET_IN_ENDED;
            if (result != TELNET_IN_CTRL_C && result != TELNET_IN_ENDED)
                result = 0;
        } else if (c == 'e' || c == 'E') {
            telnetinMenu = 0;
            return TELNET_MENU_PROMPT;
        } else if (c == '0') {
            if (exitMenu() == TELNET_MENU_END)
                return TELNET_MENU_END;
            continue;
        } else {
            invalid();
            continue;
        }
        if (result == TELNET_MENU_END && session == nullptr) {
            telnetinMenu = 0;
            return TELNET_MENU_END;
        }
        if (result == TELNET_IN_CTRL_C || result == TELNET_IN_ENDED) {
            if (exitMenu() == TELNET_MENU_END)
                return TELNET_MENU_END;
        }
    }
}

int TcpTelnetMenu::RunMenuSwitch(int item)
{
    switch (item) {
    case 2: return RunTcpMenu();
    case 3: return RunSnmpMenu();
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: return RunMenu(kMain[item - 1].group, kMain[item - 1].title, kMain[item - 1].lines);
    default: return 0;
    }
}

int TcpTelnetMenu::RunTcpMenu()
{
    for (;;) {
        int shown[6] = {1, qvUtilIsTCPPrint(), qvUtilIs9100Print() && !qvUtilIsSenwell(0), 1, 1, 1};
        static const char *const kNames[] = {"TCP/IP - Main Settings",   "TCP/IP - Print Options",
                                             "TCP/IP - Raw Print Ports", "TCP/IP - Access Control",
                                             "TCP/IP - Other Settings",  "TCP/IP - Diagnostics"};
        DisplayHeader();
        sdprintf(nullptr, "\n                TCP/IP MENU");
        sdprintf(nullptr, "\n  ----------------------------------------");
        int n = 0;
        for (int i = 0; i < 6; i++)
            if (shown[i])
                sdprintf(nullptr, "\n  %d. %s", ++n, kNames[i]);
        sdprintf(nullptr, "\n  0. Return to Main Menu");
        screenAlign1(n);
        char line[5];
        int r = selection(line, sizeof line);
        if (ended(r))
            return r;
        if (r != TELNET_IN_OK || strlen(line) != 1) {
            if (strlen(line) == 0)
                invalid();
            continue;
        }
        if (line[0] == '0')
            return 0;
        if (line[0] < '1' || line[0] - '0' > n) {
            invalid();
            continue;
        }
        r = RunTcpMenuSwitch(RetTcpIndex(line[0] - '0', shown));
        if (r == TELNET_IN_CTRL_C || r == TELNET_IN_ENDED)
            return r;
    }
}

int TcpTelnetMenu::RunTcpMenuSwitch(int item)
{
    if (item < 1 || item > 6)
        return 0;
    const Section &s = kTcp[item - 1];
    return item == 6 ? RunDiagnosticsMenu(s.group, s.title, s.lines) : RunMenu(s.group, s.title, s.lines);
}

int TcpTelnetMenu::RunSnmpMenu()
{
    for (;;) {
        DisplayHeader();
        for (const char *l : kSnmpMenu)
            sdprintf(nullptr, "\n%-*.*s", 50, 50, l);
        screenAlign1(2);
        char line[5];
        int r = selection(line, sizeof line);
        if (ended(r))
            return r;
        if (r != TELNET_IN_OK || strlen(line) != 1) {
            if (strlen(line) == 0)
                invalid();
            continue;
        }
        if (line[0] == '0')
            return 0;
        if (line[0] != '1' && line[0] != '2') {
            invalid();
            continue;
        }
        const Section &s = kSnmp[line[0] - '1'];
        r = RunMenu(s.group, s.title, s.lines);
        if (r == TELNET_IN_CTRL_C || r == TELNET_IN_ENDED)
            return r;
    }
}

int TcpTelnetMenu::RunMenu(int group, const char *title, int lines)
{
    for (;;) {
        DisplaySubHeader();
        sdprintf(nullptr, "\n%s", title);
        sdprintf(nullptr, "\n%s\n", kRule);
        int entries = console->tcpTelnetDisplay(socket, session, group, 0);
        int fill = lines;
        if (group == 9)
            fill += entries + 5;
        else if (group == 2)
            fill += entries + 7;
        else if (group == 8)
            fill += entries + 5;
        screenAlign(fill);
        int a = answer("  Change Settings ?", 0);
        if (a != 1)
            return ended(a) ? a : 0;
        DisplaySubHeader();
        sdprintf(nullptr, "\n%s", title);
        sdprintf(nullptr, "\n%s\n", kRule);
        sdprintf(nullptr, "%s\n\n", kEditHelp);
        if (!editSession())
            return TELNET_MENU_END;
        // Ctrl-C ends the menu's run; ESC shows the section again.
        if (console->tcpTelnetDisplay(socket, session, group, 1) == TELNET_IN_CTRL_C)
            return TELNET_IN_CTRL_C;
    }
}

int TcpTelnetMenu::RunDiagnosticsMenu(int group, const char *title, int lines)
{
    for (;;) {
        DisplaySubHeader();
        sdprintf(nullptr, "\n%s", title);
        sdprintf(nullptr, "\n%s\n", kRule);
        console->tcpTelnetDisplay(socket, session, group, 0);
        screenAlign(lines);
        int a = answer(" Would you like to exit from this Menu ?", 1);
        if (a != 0)
            return ended(a) ? a : 0;
    }
}

int TcpTelnetMenu::exitMenu()
{
    if (console->changed) {
        sdprintf(nullptr, "\n %s", TELNET_MSG_SAVE);
        int a = TcpTelnetInput::answer_y_n(socket);
        if (a == 1) {
            int saved = console->tcpTelnetSave(socket, session);
            // The commit released the session, whatever its result.
            session = nullptr;
            console->session = nullptr;
            if (saved == 0 || saved == 2) {
                console->changed = 0;
                telSyslogSec = telMDNSNameConfigured = telMDNSHPSConfigured = 0;
                bTelnetNovellConfigured = 0;
                telnetinMenu = 0;
                return TELNET_MENU_END;
            }
            // A failed save discarded the changes: the menu goes on in a new session.
            console->changed = 0;
            session = console->tcpTelnetReplaceTMSession(socket, nullptr, TELNET_SESSION_RO);
            console->session = session;
            if (session == nullptr) {
                telnetinMenu = 0;
                return TELNET_MENU_END;
            }
            int r = TcpTelnetInput::return_to_continue(socket);
            if (r == TELNET_IN_ENDED) {
                telnetinMenu = 0;
                return TELNET_MENU_END;
            }
            return saved;
        }
        // "No", or a visitor gone at the question: the changes are dropped.
        if (session != nullptr)
            tmAbort(session);
        session = nullptr;
        console->session = nullptr;
        console->sessionType = TELNET_SESSION_NONE;
        telnetinMenu = 0;
        bTelnetNovellConfigured = 0;
        telSyslogSec = telMDNSNameConfigured = telMDNSHPSConfigured = 0;
        sdprintf(nullptr, "\n %s\n", TELNET_MSG_DISCARD);
        return TELNET_MENU_END;
    }
    telnetinMenu = 0;
    return TELNET_MENU_END;
}
