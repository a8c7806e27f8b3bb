// Fuzz target of the syslog client's outside input: the first byte chooses a posted event
// body (the printer's event log) or the arguments of one message (a raw device line, names,
// addresses). Checked: a parsed event has a priority of 0 to 7 and a message of 1 to 1023
// characters; a line stays within its bound, terminated, without a control byte.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "securityEventParse.h"
#include "syslogLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string rest((const char *)data + 1, size - 1);
    if (data[0] & 1) {
        int priority = -1;
        char message[SECURITY_EVENT_TEXT];
        int status = securityEventParse(rest.data(), (int)rest.size(), &priority, message);
        if (status == SEC_EVT_SUCCESS &&
            (priority < 0 || priority > 7 || strlen(message) < 1 || strlen(message) > SECURITY_EVENT_TEXT - 1))
            abort();
        char reply[SECURITY_EVENT_BODY + 1];
        int n = securityEventAnswer(status, reply, sizeof reply);
        if (n < 0 || (size_t)n != strlen(reply))
            abort();
        return 0;
    }
    // Message number and facility, then four arguments split at zero bytes.
    int number = data[0] >> 1;
    uint32_t facility = rest.empty() ? 6 : (uint8_t)rest[0] % 32;
    std::string text = rest.empty() ? std::string() : rest.substr(1);
    const char *args[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4 && at <= text.size(); i++) {
        args[i] = text.c_str() + at;
        at += strlen(args[i]) + 1;
    }
    // "%d" placeholders take number words: keep those small so they print as numbers.
    char line[SYSLOG_LINE_MAX];
    int n = syslogBuildLine(line, facility, size % 2 ? "Port [2]: " : "", "printer", number % SYSLOG_MESSAGES, args);
    if (n < 0 || n >= SYSLOG_LINE_MAX || (size_t)n != strlen(line))
        abort();
    for (int i = 0; i < n; i++)
        if ((unsigned char)line[i] < 0x20 || line[i] == 0x7f)
            abort();
    return 0;
}
