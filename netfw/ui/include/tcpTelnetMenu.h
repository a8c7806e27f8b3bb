/* The telnet menu console behind "menu": numbered full-screen menus over the console's
 * connection, the card's settings by section, each section edited value by value through the
 * same line interface and transaction session as typed commands. */
#ifndef TCP_TELNET_MENU_H
#define TCP_TELNET_MENU_H

#include "tcpTelnet.h"

/* Results of the menus: back to the command prompt, the connection is to end. */
#define TELNET_MENU_PROMPT 2
#define TELNET_MENU_END 4

/* The alias code of "menu". */
#define TELNET_MENU_CODE 168

#define TELNET_MSG_INVALID_SELECTION "Invalid value, please try again"

class TcpTelnetMenu {
public:
    /* One menu run over the console's connection and its current session (the console's
     * flags are those of the one console object unless another is given). */
    TcpTelnetMenu(int socket, void *session, TcpTelnet *console = nullptr);
    ~TcpTelnetMenu();

    /* The main menu: 2 back to the command prompt ("e"), 4 when the connection is to end. */
    int RunMainMenu();
    /* The session after the menu ran (read-write once a value was set; none after a save or an
     * abandon). */
    void *getTMSession();
    /* A main-menu item (1 general ... 8 support). */
    int RunMenuSwitch(int item);
    int RunTcpMenu();
    /* A TCP/IP menu item (1 main ... 6 diagnostics). */
    int RunTcpMenuSwitch(int item);
    int RunSnmpMenu();
    /* A section: listed, then edited while the answer to "Change Settings ?" is yes. */
    int RunMenu(int group, const char *title, int lines);
    int RunDiagnosticsMenu(int group, const char *title, int lines);
    /* Leaving the menu: the save question when values were set; 4 when the connection is to
     * end. */
    int exitMenu();

    /* The screen's headers; the lines they wrote. */
    int DisplayHeader();
    int DisplaySubHeader();
    /* Line feeds until 12 (16) lines are filled. */
    static void screenAlign1(int lines);
    static void screenAlign(int lines);
    /* The position of the selection among the item numbers shown, or the selection. */
    static int RetIndex(int selection, const int *shown, int count);
    /* The position of the n-th shown TCP/IP item (shown: 6 flags), or the selection. */
    static int RetTcpIndex(int selection, const int *shown);

private:
    int answer(const char *prompt, int defaultAnswer);
    int selection(char *line, int size);
    bool editSession();

    int socket;
    void *session;
    TcpTelnet *console;
};

#endif
