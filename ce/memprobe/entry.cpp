// Program entry of memprobe (formatter build): options, version line, main menu.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ceMemprobe.h"

namespace {

enum class Number { Read, NotANumber, Blank };

// A decimal number after white space, as "%d" reads it: Blank when nothing but white space
// follows, NotANumber when something else does.
Number readDecimal(const char *text, int *value)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '\0')
        return Number::Blank;
    const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return Number::NotANumber;
    *value = static_cast<int>(strtol(p, nullptr, 10));
    return Number::Read;
}

// The log file as a stream for the dialogue: every write goes through dev_write.
ssize_t logCookieWrite(void *cookie, const char *buf, size_t size)
{
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    int n = dev_write(fd, buf, static_cast<uint32_t>(size));
    // A failed write loses that message only: the stream goes on with the next one.
    return n < 0 ? static_cast<ssize_t>(size) : n;
}

int logCookieClose(void *cookie) { return dev_close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

FILE *openLog(const char *name)
{
    int fd = dev_open(name, DEV_WRONLY | DEV_CREAT | DEV_TRUNC, 0x1ff);
    if (fd < 0)
        return nullptr;
    cookie_io_functions_t io = {};
    io.write = logCookieWrite;
    io.close = logCookieClose;
    FILE *f = fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), "w", io);
    if (f == nullptr) {
        dev_close(fd);
        return nullptr;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

} // namespace

int parse_options(int argc, char **argv, MemprobeOptions *opts)
{
    for (int a = 1; a < argc; a++) {
        const char *arg = argv[a];
        if (arg[0] != '-' && arg[0] != '/') {
            out_printf("Invalid argument\n");
            return OPTS_USAGE;
        }
        const char *value = arg[1] != '\0' ? arg + 2 : arg + 1;
        switch (tolower(static_cast<unsigned char>(arg[1]))) {
        case 'a': snprintf(opts->basename, sizeof opts->basename, "%s", "\\$device\\SHD"); break;
        case 'b': snprintf(opts->basename, sizeof opts->basename, "%s", "\\$device\\SHB"); break;
        case 'e': snprintf(opts->basename, sizeof opts->basename, "%s", "\\$device\\SHC"); break;
        case 'c':
            if (readDecimal(value, &opts->channel) == Number::Blank) {
                out_printf("Error parsing shmio channel\n");
                return OPTS_USAGE;
            }
            break;
        case 'm': {
            int mb = opts->memsize;
            Number r = readDecimal(value, &mb);
            if (r == Number::Blank || (r == Number::Read && (mb < 0 || mb > MEMPROBE_MAX_MB))) {
                out_printf("Error parsing shmio size\n");
                return OPTS_USAGE;
            }
            opts->memsize = mb;
            break;
        }
        case 'd': opts->devreport = true; break;
        case 'i':
            if (*value != '\0')
                dialogue_set_runstring(value);
            break;
        case 'l':
            if (logfd != nullptr)
                fclose(logfd);
            logfd = openLog(value);
            break;
        case 'q': quietlog = 1; break;
        default: return OPTS_USAGE;
        }
    }
    if (logfd == nullptr)
        quietlog = 0;
    return OPTS_OK;
}

void print_options()
{
    out_printf("usage: memprobe [options]\n");
    out_printf(" valid options\n");
    out_printf(" -cchan    : Use shmio channel chan\n");
    out_printf(" -b        : Use shmiob (formatter) instead of shmio\n");
    out_printf(" -e        : Use shmioc (engine) insead of shmio\n");
    out_printf(" -a        : Use shmiod (auxilliary CPB) insead of shmio\n");
    out_printf(" -msize    : Use size MB of memory for shmio menu\n");
    dialogue_exit(1);
}

int memprobe_run(int argc, char **argv)
{
    MemprobeOptions opts;
    if (parse_options(argc, argv, &opts) != OPTS_OK) {
        print_options();
        return 1;
    }
    out_printf("memprobe v%04X.%04X\n", MEMPROBE_VERSION_MAJOR, MEMPROBE_VERSION_MINOR);
    if (opts.devreport) {
        devreport();
    } else {
        mainmenu(opts.channel, opts.basename, opts.memsize << 20);
    }
    if (logfd != nullptr) {
        fclose(logfd);
        logfd = nullptr;
    }
    return 1;
}

int memprobe_main(int argc, char **argv)
{
    dialogue_start(ce_dialogue_settings());
    return memprobe_run(argc, argv);
}
