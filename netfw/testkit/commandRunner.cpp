// The test's command helper: a python3 process reading one command a line, answering
// "<status> <length>\n" and the output's bytes.
#include "commandRunner.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kHelper[] =
    "import subprocess, sys\n"
    "i, o = sys.stdin.buffer, sys.stdout.buffer\n"
    "for line in i:\n"
    "    r = subprocess.run(line.decode().rstrip('\\n'), shell=True, stdin=subprocess.DEVNULL,\n"
    "                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)\n"
    "    o.write(b'%d %d\\n' % (r.returncode if r.returncode >= 0 else -1, len(r.stdout)))\n"
    "    o.write(r.stdout)\n"
    "    o.flush()\n";

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
FILE *g_to = nullptr, *g_from = nullptr;

CommandOutput viaPopen(const std::string &command)
{
    CommandOutput r = {-1, {}};
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.text.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace

bool commandRunnerStart()
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execlp("python3", "python3", "-c", kHelper, (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    pthread_mutex_lock(&g_lock);
    g_to = fdopen(in[1], "w");
    g_from = fdopen(out[0], "r");
    pthread_mutex_unlock(&g_lock);
    return g_to != nullptr && g_from != nullptr;
}

CommandOutput commandRun(const std::string &command)
{
    pthread_mutex_lock(&g_lock);
    if (g_to == nullptr || g_from == nullptr) {
        pthread_mutex_unlock(&g_lock);
        return viaPopen(command);
    }
    CommandOutput r = {-1, {}};
    char head[64];
    long length = 0;
    if (fprintf(g_to, "%s\n", command.c_str()) > 0 && fflush(g_to) == 0 &&
        fgets(head, sizeof head, g_from) != nullptr && sscanf(head, "%d %ld", &r.status, &length) == 2 && length >= 0) {
        r.text.resize((size_t)length);
        if (length > 0 && fread(&r.text[0], 1, (size_t)length, g_from) != (size_t)length) {
            r.status = -1;
            r.text.clear();
        }
    } else {
        r.status = -1;
    }
    pthread_mutex_unlock(&g_lock);
    return r;
}
