// The syslog client's entry for C callers, in an object of its own: a caller that only posts
// messages needs nothing else of the client's file.
#include "tcpSyslog.h"

extern "C" int tcpSyslogFormatC(int port, int number, const char *a1, const char *a2, const char *a3, const char *a4)
{
    return TcpSyslog::tcpSyslogFormat(port, number, a1, a2, a3, a4, nullptr, 0);
}
