/* The telnet server and its command console: one administrator at a time on TCP port 23. The
 * server owns the listener, the protocol layer, the input and output rings and the three
 * per-connection tasks; the console logs the visitor in and speaks the line-command language
 * inside a transaction session of its own. */
#ifndef TCP_TELNET_H
#define TCP_TELNET_H

#include <stdint.h>

#include "qvUtilLine.h"
#include "tmLib.h"

#define TELNET_PORT 23
#define TELNET_APP_NUMBER 5

/* Session configurators of the console. */
#define TELNET_SESSION_NONE 1
#define TELNET_SESSION_RO 0x204
#define TELNET_SESSION_RW 0x202

/* Input results of the line routines. */
#define TELNET_IN_OK 0
#define TELNET_IN_CTRL_C 3
#define TELNET_IN_ENDED 4
#define TELNET_IN_ESC 27
#define TELNET_IN_EMPTY 255

#define TELNET_MSG_SAVE "Save settings?"
#define TELNET_MSG_DISCARD "Settings will be discarded."
#define TELNET_MSG_SAVING "Settings will be saved."
#define TELNET_MSG_SAVE_DEFERRED                                                                            \
    "The settings are in use; they are written to flash once a save credit comes back (one every 4 hours) " \
    "or when the printer is stopped in order."
#define TELNET_MSG_SAVE_FAILED "Failed to save parameters, make sure interdependencies are resolved"
#define TELNET_MSG_EXISTS "This entry already exists, please try again"
#define TELNET_MSG_EXCEEDED \
    "Exceeded allowable number of entries. To add a new entry you must first delete an existing entry."
#define TELNET_MSG_QUEUE_TYPES "Valid queue processing types are RAW, TEXT, AUTO or BINPS"
#define TELNET_MSG_BUSY "\r\nAnother telnet session is in progress.\r\n"
// Followed by the seconds a source still waits after failed logins, " s." and a line end.
#define TELNET_MSG_LOGIN_WAIT "Too many failed logins from this address: try again in"
#define TELNET_MSG_OTHER_METHOD "\n\rAnother configuration method in use.  Please try again later.\n\r"
#define TELNET_MSG_CONTINUE "Press RETURN to continue:"

#ifdef __cplusplus
/* The console's input routines over the server's input ring. */
class TcpTelnetInput {
public:
    static int readline(int socket, char *buffer, int size, int start, int mode, int unused);
    static int enter_password(int socket);
    static int lookup_yn(int socket, int defaultAnswer, const char *prompt);
    static int answer_y_n_w_default(int socket, int defaultAnswer);
    static int answer_y_n(int socket);
    static int return_to_continue(int socket);
    static int get_words(char *line, char **words, int maximum, int *second);
};

class TcpTelnet {
public:
    TcpTelnet();
    virtual ~TcpTelnet();

    /* Body of the console task "mirlTelnet": access check, login, command loop, disconnect. */
    int tcpTelnet(int socket);
    int tcpTelnetLogin(int socket);
    /* The command loop: 4 when the connection is to end. */
    int tcpTelnetProcess(int socket);
    void *tcpTelnetReplaceTMSession(int socket, void *current, int configurator);
    int tcpTelnetHelp(int socket);
    int tcpTelnetDisplay(int socket, void *session);
    /* One menu section (a group of the command table): edit 0 lists it and returns the number of
     * table entries it showed; edit 1 edits it value by value and returns 0, or the key that
     * ended the editing (ESC, Ctrl-C). */
    int tcpTelnetDisplay(int socket, void *session, int menu, int edit);
    /* The card's identity lines (part number, firmware, manufacturing id, hardware address, up
     * time) in a listing's format; the first count of them. */
    void tcpTelnetCardInfo(void *session, const char *format, int columns, int count);
    int tcpTelnetAutoConfig(int socket, void *session);
    int tcpTelnetSave(int socket, void *session);
    const char *tcpTelnetRoMsg(int valueFlag, const CommandLineEntry *row, const char *text, int column);
    int incrementLine(int socket, int *lines);
    void tcpTelnetDisconnect(int socket);
    void tcpTelnetExit();

    int state;
    int errors;
    int connections;
    int ports;
    int administrator;
    int advanced;
    int changed;
    void *session;
    int sessionType;

private:
    bool saveEnds(int socket);
    void listValue(const CommandLineEntry *row, int socket, void *session, int *lines, int *stop);
    int sectionTable(void *session, const CommandLineEntry *row);
    int editRow(int socket, void *session, const CommandLineEntry *row, TcpTrapWork *trapWork);
    int editTable(int socket, void *session, const CommandLineEntry *row, TcpTrapWork *trapWork);
    int applyLine(int socket, void *session, const char *line, const CommandLineEntry *row, TcpTrapWork *trapWork);
};

extern "C" {
#endif

/* Server state the console reads: the session is going down, the last save changed the
 * network configuration, the live per-connection tasks. */
extern int tsDown;
extern int telnetReconfig;
extern int tsThreadCount;

int telnetShell_init(void);
int tsInit(void);
int telnetShell_activate(void);
int tsActivate(void);
int telnetShell_deactivate(void);
int tsDeactivate(void);
int telnetShell_destroy(void);
int tsDestroy(void);
int telnetShell_enable(void);
int telnetShell_disable(void);
int tsValidate(void *context, tmSessionObject_t *object);
int remoteEcho(void);
/* Teardown from the console's side. */
void tsClose2(void);

/* Telnet wire bytes as the receive task parses them: returns 0, or -1 on a failing command.
 * Input bytes go to the input ring; option answers are sent on the socket. */
int tsParseCL(int socket);
/* The option table's flags of an option: 0, or -1 when the option is not in the table. */
int telnetOptionFlags(int option, int *local, int *peer);

#ifdef __cplusplus
}
/* The input ring (the output ring oBuffer is declared with the line language) and the one
 * console object. */
extern cIOBuffer iBuffer;
extern TcpTelnet *tcpTelnetObject;
#endif

#endif
