// The console: standard output written whole, standard input byte by byte.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "ceInternal.h"
#include "ceconsole.h"

namespace {
// Held for a whole text, so that texts from several threads do not mix when write takes them in
// pieces.
std::mutex consoleLock;
} // namespace

BOOL CeConsoleWrite(const WCHAR *text, DWORD len)
{
    std::string out = cesim::utf8(text, len);
    // With SIGPIPE ignored, a closed reader makes write fail and the caller gets
    // ERROR_WRITE_FAULT; otherwise the signal could end the process.
    static const bool pipeIgnored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipeIgnored;
    std::lock_guard<std::mutex> hold(consoleLock);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = write(1, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            cesim::setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += size_t(n);
    }
    return TRUE;
}

// Gives 0 to 255, or -1 at the end of input or on an error.
int CeConsoleReadByte(void)
{
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}
