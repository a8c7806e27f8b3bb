// The clock's control socket: a test that runs the zvkhost program holds and steps the card's
// clock through it (zvkhost.h says the requests).
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "ezvHost.h"
#include "hostInternal.h"
#include "zvkhost.h"

namespace {

// Serves a line-based text protocol on a Unix stream socket. zvkhostClockControlOpen binds the
// socket and starts a detached accept thread, which gives every connection a detached thread of
// its own. That thread cuts the byte stream into lines, passes each to answer and sends the reply
// before it takes the next. Descriptors travel to the threads by value inside the pointer
// argument, so no caller's stack variable has to outlive the call.
long long clockMs() { return (long long)(hostClockNs() / 1000000); }

// Carries out one request line; writes the answer line into out.
void answer(char *line, char *out, size_t size)
{
    char *end = line + strlen(line);
    while (end > line && (end[-1] == '\r' || end[-1] == ' '))
        *--end = '\0';
    // Nothing to do here: every request that succeeds falls through to the shared "ok" reply,
    // which reads the clock after the change.
    if (strcmp(line, "now") == 0) {
    } else if (strcmp(line, "hold") == 0) {
        struct timeval now;
        ezvgettimeofday(&now, nullptr);
        zvkhostClockFreeze((uint32_t)now.tv_sec, (uint32_t)now.tv_usec);
        zvkhostClockAdvance(0, 0);
    } else if (strcmp(line, "run") == 0) {
        zvkhostClockRun();
    } else if (strncmp(line, "step ", 5) == 0) {
        char *rest = nullptr;
        // strtoul reports overflow only through errno, so an old value has to be cleared first.
        errno = 0;
        unsigned long ms = strtoul(line + 5, &rest, 10);
        // The first character must be a digit because strtoul itself would accept leading spaces
        // and a sign.
        if (line[5] < '0' || line[5] > '9' || *rest != '\0' || errno != 0 || ms > 86400000UL) {
            snprintf(out, size, "error step wants milliseconds (0 to 86400000)\n");
            return;
        }
        // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
        zvkhostClockAdvance((uint32_t)(ms / 1000), (uint32_t)(ms % 1000) * 1000u);
    } else {
        snprintf(out, size, "error unknown request (now, hold, run, step MS)\n");
        return;
    }
    snprintf(out, size, "ok %lld\n", clockMs());
}

bool writeAll(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0) {
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t n = send(fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        left -= (size_t)n;
    }
    return true;
}

void *serveClient(void *arg)
{
    int fd = (int)(intptr_t)arg;
    char line[128];
    size_t used = 0;
    for (;;) {
        // One byte stays free for the terminator that strchr relies on.
        ssize_t n = recv(fd, line + used, sizeof line - 1 - used, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += (size_t)n;
        line[used] = '\0';
        char *newline;
        bool ok = true;
        while (ok && (newline = strchr(line, '\n')) != nullptr) {
            *newline = '\0';
            char reply[96];
            answer(line, reply, sizeof reply);
            ok = writeAll(fd, reply);
            // With "now\nrun\n" read at once, used drops from 8 to 4 and the move takes 5 bytes,
            // terminator included.
            used -= (size_t)(newline + 1 - line);
            memmove(line, newline + 1, used + 1);
        }
        // A line longer than any request: the client is not one of ours.
        if (!ok || used == sizeof line - 1) {
            writeAll(fd, "error request too long\n");
            break;
        }
    }
    close(fd);
    return nullptr;
}

void *acceptClients(void *arg)
{
    int listener = (int)(intptr_t)arg;
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return nullptr;
        }
        pthread_t client;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // On success the client thread owns fd and closes it; on failure it is still ours.
        if (pthread_create(&client, &attr, serveClient, (void *)(intptr_t)fd) != 0)
            close(fd);
        pthread_attr_destroy(&attr);
    }
}

} // namespace

extern "C" int zvkhostControlSocket(const char *path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    size_t n = strnlen(path, sizeof address.sun_path);
    // A result equal to the array size means no room for the terminating zero.
    if (n >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path, n);
    // A socket left by an earlier run of this folder (the folder's lock keeps out a live one).
    struct stat st;
    // Only a socket is removed; any other file at the path stays and makes bind fail.
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    // The mode is narrowed before listen, since no client can connect until then.
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || chmod(path, 0600) != 0 ||
        listen(listener, 8) != 0) {
        // close may overwrite the errno the caller is to see.
        int saved = errno;
        close(listener);
        errno = saved;
        return -1;
    }
    return listener;
}

extern "C" int zvkhostClockControlOpen(const char *path)
{
    int listener = zvkhostControlSocket(path);
    if (listener < 0)
        return -1;
    pthread_t acceptor;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&acceptor, &attr, acceptClients, (void *)(intptr_t)listener);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        close(listener);
        unlink(path);
        // pthread_create returns its error code rather than setting errno.
        errno = rc;
        return -1;
    }
    return 0;
}
