// in.tftpd (tftpd-hpa) on 127.0.0.1 of a test's own network namespace, serving a run folder of
// the test's: for the tests of the card's TFTP client and of what runs over it.
#ifndef TFTPD_SERVER_H
#define TFTPD_SERVER_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "commandRunner.h"
#include "eventually.h"
#include "runFolder.h"

class TftpdServer {
public:
    // puts: clients may also create files in the folder.
    TftpdServer(const char *folder, int port, bool puts) : served_(folder), port_(port), puts_(puts) {}
    ~TftpdServer() { stop(); }
    TftpdServer(const TftpdServer &) = delete;
    TftpdServer &operator=(const TftpdServer &) = delete;

    // Starts the server and waits until it listens.
    testing::AssertionResult start()
    {
        if (!commandRunnerStart())
            return testing::AssertionFailure() << "no command runner";
        // tftpd-hpa binds only where the namespace has an address besides the loopback's.
        CommandOutput o = commandRun("ip addr add 10.69.0.1/24 dev lo");
        if (o.status != 0)
            return testing::AssertionFailure() << o.text << " (the test runs in a network namespace of its own)";
        if (!served_.ready())
            return testing::AssertionFailure() << "no run folder";
        chmod(served_.c_str(), puts_ ? 0777 : 0755);
        std::string address = "127.0.0.1:" + std::to_string(port_);
        pid_ = fork();
        if (pid_ == 0) {
            if (puts_)
                execlp("in.tftpd", "in.tftpd", "-4", "-L", "-s", "-c", "-U", "000", "-a", address.c_str(),
                       served_.c_str(), (char *)nullptr);
            else
                execlp("in.tftpd", "in.tftpd", "-4", "-L", "-s", "-a", address.c_str(), served_.c_str(),
                       (char *)nullptr);
            _exit(127);
        }
        std::string listening = "ss -uanH | grep -q " + address;
        if (!eventually([&] { return commandRun(listening).status == 0; }, 20000))
            return testing::AssertionFailure() << "in.tftpd did not start";
        return testing::AssertionSuccess();
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    RunFolder &folder() { return served_; }

private:
    RunFolder served_;
    int port_;
    bool puts_;
    pid_t pid_ = -1;
};

#endif
