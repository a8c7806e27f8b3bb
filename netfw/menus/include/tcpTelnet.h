/* The telnet configuration console: one visit speaks the line-command language inside a
 * transaction session of its own; the daemon "mirlTD" serves TCP port 23, one visitor at a
 * time, and sends the console's output ring to it. */
#ifndef TCP_TELNET_H
#define TCP_TELNET_H

#include <stdint.h>

#include "qvUtilLine.h"

#define TELNET_PORT 23
#define TELNET_KEY_ENABLE 0x88012007u
#define TELNET_PROMPT "> "
#define TELNET_MSG_SAVE "Save settings?"
#define TELNET_MSG_DISCARD "Settings will be discarded."
#define TELNET_MSG_EXISTS "This entry already exists, please try again"
#define TELNET_MSG_EXCEEDED \
    "Exceeded allowable number of entries. To add a new entry you must first delete an existing entry."
#define TELNET_MSG_QUEUE_TYPES "Valid queue processing types are RAW, TEXT, AUTO or BINPS"
#define TELNET_MSG_MENU "The menu system is not available on this console."
/* What the display and the export show in place of a secret value. */
#define TELNET_HIDDEN "<hidden>"

#ifdef __cplusplus
class TcpTelnet {
public:
    /* Reads one line of at most QVL_LINE_MAX characters into line (NUL-terminated): its
     * length, or -1 once the visitor is gone. */
    typedef int (*ReadLine)(void *context, char *line, int size);

    TcpTelnet(ReadLine reader, void *context, int administrator);
    /* One visit: 1 when it ended with a commit, 0 when the session was aborted. */
    int tcpTelnetProcess();

private:
    bool readLine(char *line);
    bool writable();
    void refuse();
    void lpdMessage(int status);
    int leave(bool ask);
    int finish(bool commit);

    ReadLine reader;
    void *context;
    int administrator;
    int advanced;
    bool changed;
    bool readWrite;
    void *session;
    TcpTrapWork trapWork;
};

extern "C" {
#endif

/* The walks of the command table: the help list, the "/" display and the exported
 * configuration file, printed on the console's output ring through sdprintf. The display
 * and the export read through the session (null: the stored values). */
void telnetShowHelp(int advanced, int administrator);
void telnetShowValues(void *session, int advanced);
void telnetExport(void *session, int advanced);

/* Telnet wire bytes to console lines: option requests are refused, IAC IAC is one 255, a line
 * ends at CR or LF (CR LF and CR NUL count once), backspace and delete take back one
 * character, and a line is cut at QVL_LINE_MAX characters. */
typedef struct TelnetLineReader {
    int state;
    int length;
    int lastWasCr;
    unsigned char option;
    char line[QVL_LINE_MAX + 1];
} TelnetLineReader;
void telnetLineReaderInit(TelnetLineReader *r);
/* Feeds one byte: 1 when it completed a line (r->line), 0 otherwise. The refusals to send
 * back are appended to reply (at most 3 bytes per byte fed) and counted in *replyLength. */
int telnetLineReaderFeed(TelnetLineReader *r, unsigned char byte, unsigned char *reply, int *replyLength);

int telnetShell_init(void);
int telnetShell_activate(void);
/* Test hook: the daemon's listening port (0 until it listens). */
int telnetListenPort(void);

#ifdef __cplusplus
}
#endif

#endif
