// The syslog line of one message: header, port prefix, device name and the text with its
// arguments, bounded to one line of at most 1023 characters. Platform-free.
#ifndef SYSLOG_LINE_H
#define SYSLOG_LINE_H

#include <stddef.h>
#include <stdint.h>

enum {
    SYSLOG_MESSAGES = 79,
    SYSLOG_LINE_MAX = 1024 /* a line with its terminator */
};

struct SyslogEntry {
    uint16_t severity;
    uint16_t flags; // bit 15: also the latest message
    const char *format;
};
extern const SyslogEntry sSyslogMsg[79];
extern const char *const sSyslogDeviceType[8];
extern const char *const sSyslogDeviceAction[8];
extern const char *const sSyslogDeviceStat[8];

// Copies text into out (size bytes, terminated) with every control byte written as "\xHH",
// so that outside text stays one line. The result is the length written.
size_t syslogEscape(char *out, size_t size, const char *text, size_t length);

// Builds the line (SYSLOG_LINE_MAX bytes) of message number 0..78. Message 0 is the raw text
// args[0]. A "%s" takes the next argument as text (null as empty), a "%d" as a number word
// (null as 0). Facility 0..23. The result is the line's length; *body (when given) the
// length of its header.
int syslogBuildLine(char *line, uint32_t facility, const char *portPrefix, const char *deviceName, int number,
                    const char *const args[4], int *body = nullptr);

#endif
