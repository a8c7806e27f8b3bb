// ftp against real servers in the test's network namespace: pyftpdlib and vsftpd (run per
// connection from inetd mode) on listening sockets the test made, files on a FAT volume of the
// stand-in compared with the server's copies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "PbTestEnv.h"
#include "ShellCmdExt.h"
#include "UefiSimNet.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

// 10 MiB, far more than one network buffer, so the transfers have to go through many reads and
// writes.
const UINT32 kBig = 10u << 20;

// Makes the test data. i * 31 repeats every 256 bytes, so i >> 12 is added to tell neighbouring
// 4096-byte blocks apart: byte 0 is 0 and byte 4096 is 1. A block that is lost or written twice
// then changes the comparison.
std::string pattern(UINT32 size)
{
    std::string d(size, 0);
    for (UINT32 i = 0; i < size; ++i)
        d[i] = (char)(i * 31 + (i >> 12));
    return d;
}

// Opens a listener on the loopback address and returns its descriptor, or -1 if bind or listen
// fails. Port 0 lets the kernel pick a free port, which getsockname reads back into chosen. As the
// socket listens before any server process runs, an early connection waits in the queue instead of
// being refused.
int listenOn(UINT16 port, UINT16 *chosen)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 8) != 0)
        return -1;
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    *chosen = ntohs(a.sin_port);
    return fd;
}

// Gives each test two FAT volumes, a loopback network interface and the shell. Scripts and uploads
// are on fs0, and "!fs1:" sends downloads to the other volume, so a file fetched back can't be
// confused with its source.
class FtpCmd : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        for (const char *name : {"fat0.img", "fat1.img"}) {
            std::string img = makeImage(tmp, name, 64ull << 20);
            int st = 0;
            std::string o = run("mkfs.fat -F 32 " + quote(img), &st);
            ASSERT_EQ(0, st) << o;
            EFI_HANDLE disk = attach(img);
            gBS->ConnectController(disk, nullptr, nullptr, TRUE);
        }
        ASSERT_EQ(2u, volumes().size());
        for (int i = 0; i < 2; ++i) {
            roots[i] = openRoot(volumes()[i]);
            ASSERT_NE(nullptr, roots[i]);
        }
        UefiSimNic n = {{127, 0, 0, 1}, {255, 0, 0, 0}, 0};
        EFI_HANDLE nic = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &nic));
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
        // which volume the shell calls fs0: a script there runs
        const std::string quit("\xFF\xFEQ\0U\0I\0T\0", 10);
        ASSERT_EQ(EFI_SUCCESS, putFile(roots[0], "probe.txt", quit));
        // The order of volumes() need not be the shell's. If the script isn't found on fs0, it was
        // written to the other volume, and the swap makes roots[0] stand for fs0.
        if (UefiSimShellLine("ftp -f fs0:\\probe.txt") != EFI_SUCCESS)
            std::swap(roots[0], roots[1]);
        UefiSimTakeConsole();
        root = roots[0];
        serverDir = tmp.file("srv");
        mkdir(serverDir.c_str(), 0755);
    }
    void TearDown() override
    {
        // The volumes are closed while the simulator still runs. The base class's TearDown() comes
        // last.
        for (EFI_FILE_PROTOCOL *r : roots)
            if (r)
                r->Close(r);
        stopServer();
        UefiTest::TearDown();
    }
    void startPyftpdlib()
    {
        lfd = listenOn(0, &port);
        ASSERT_GE(lfd, 0);
        // The child becomes the server, and the parent keeps its pid for stopServer().
        pid_t p = fork();
        if (p == 0) {
            // Has the kernel kill the server if the test dies before it can stop it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The script finds the listener as descriptor 3. A copy made by dup2 doesn't carry the
            // close-on-exec flag, so it survives execl.
            dup2(lfd, 3);
            execl("/usr/bin/python3", "python3", FTP_SERVER_SCRIPT, serverDir.c_str(), "tester", "s3cret-pw",
                  (char *)nullptr);
            // Reached only when execl fails. _exit ends the child at once, without running the
            // test program's exit handlers a second time.
            _exit(127);
        }
        pids.push_back(p);
    }
    // vsftpd in inetd mode: one process per connection on the test's listener.
    void startVsftpd()
    {
        std::string anon = serverDir + "/anon";
        mkdir(anon.c_str(), 0755);
        mkdir((anon + "/pub").c_str(), 0777);
        // mkdir's mode is cut down by the umask, so chmod sets the full 0777 that lets the
        // server's anonymous user write here.
        chmod((anon + "/pub").c_str(), 0777);
        conf = tmp.file("vsftpd.conf");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a server reads it. With pasv_enable=NO the client has to use PORT, and the server
        // opens the data connections.
        std::ofstream(conf) << "listen=NO\nlisten_ipv6=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                               "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
                               "anon_mkdir_write_enable=YES\nanon_umask=022\nno_anon_password=YES\n"
                               "anon_root="
                            << anon
                            << "\nport_enable=YES\nconnect_from_port_20=NO\npasv_enable=NO\n"
                               "secure_chroot_dir=/var/run/vsftpd/empty\nseccomp_sandbox=NO\n"
                               "xferlog_enable=NO\nsyslog_enable=NO\nvsftpd_log_file=/dev/null\n";
        lfd = listenOn(0, &port);
        ASSERT_GE(lfd, 0);
        // Takes the place of inetd: it starts one vsftpd for each connection until accept4 fails,
        // which stopServer() brings about.
        acceptor = std::thread([this] {
            for (;;) {
                int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                pid_t p = fork();
                if (p == 0) {
                    // The signal follows the thread that forked, so these servers are also killed
                    // when the acceptor thread ends.
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    // In inetd mode the server talks to the client over its standard input and
                    // output.
                    dup2(c, 0);
                    dup2(c, 1);
                    execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), (char *)nullptr);
                    _exit(127);
                }
                // The child has its own copy. If the parent kept this one open, the client
                // wouldn't see the connection end when vsftpd exits.
                close(c);
                // Guards the list on this thread. stopServer() reads it without the lock, which
                // works because it has joined the thread by then.
                std::lock_guard<std::mutex> g(lock);
                pids.push_back(p);
            }
        });
    }
    void stopServer()
    {
        if (lfd >= 0) {
            // Wakes the accept4 that the acceptor is blocked in. The descriptor is closed only
            // after the join, so its number can't be reused while the thread still accepts on it.
            shutdown(lfd, SHUT_RDWR);
            if (acceptor.joinable())
                acceptor.join();
            close(lfd);
            // Marks the listener as gone, so a second call skips this part.
            lfd = -1;
        }
        for (pid_t p : pids) {
            kill(p, SIGTERM);
            // Collects the ended child, so that no zombie is left behind.
            waitpid(p, nullptr, 0);
        }
        pids.clear();
    }
    // Runs "ftp -f" on a script of these lines; the console's text.
    std::string ftp(const std::vector<std::string> &lines, EFI_STATUS *status = nullptr)
    {
        // The script is UTF-16LE with a byte order mark and CR LF line ends. Each character
        // becomes itself and a zero byte, which is right for ASCII only.
        std::string u = "\xFF\xFE";
        for (const std::string &l : lines)
            for (char c : l + "\r\n") {
                u += c;
                u += '\0';
            }
        EXPECT_EQ(EFI_SUCCESS, putFile(root, "script.txt", u));
        UefiSimTakeConsole();
        // The whole script runs inside this one shell line, so the console text read afterwards
        // covers every command in it.
        EFI_STATUS s = UefiSimShellLine("ftp -f fs0:\\script.txt");
        if (status)
            *status = s;
        return UefiSimTakeConsole();
    }
    std::string open() { return "OPEN 127.0.0.1 " + std::to_string(port); }
    std::string hostFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    EFI_FILE_PROTOCOL *roots[2] = {nullptr, nullptr};
    EFI_FILE_PROTOCOL *root = nullptr; // fs0, the shell's current volume
    std::string serverDir, conf;
    int lfd = -1;
    UINT16 port = 0;
    std::thread acceptor;
    std::mutex lock;
    std::vector<pid_t> pids;
};

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// Drives one long session, with errors put between good commands: a bad parameter, a second open,
// a missing file and an unknown command must not end the script. Only QUIT does, so the PWD after
// it must not run.
TEST_F(FtpCmd, PyftpdlibSession)
{
    startPyftpdlib();
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "big.bin", pattern(kBig)));
    EFI_STATUS s = EFI_NOT_STARTED;
    std::string out = ftp({"# a comment line",
                           "open 127.0.0.1 x",
                           open(),
                           open(),
                           "USER tester",
                           "PASS s3cret-pw",
                           "PUT big.bin",
                           "!fs1:",
                           "GET big.bin",
                           "GET missing.bin",
                           "SET BLOCKSIZE 4096",
                           "SET FILESIZE 300000",
                           "SET TESTPATTERN 1",
                           "PUTTEST t.bin",
                           "GETTEST t.bin",
                           "SET MAXSYNBACKLOG 3",
                           "SET MAXSYNBACKLOG",
                           "FROB",
                           "QUIT",
                           "PWD"},
                          &s);
    EXPECT_EQ(EFI_SUCCESS, s);
    // the greeting's two lines and its last, the inner one without a code
    EXPECT_TRUE(has(out, ". 220-test server ready")) << out.substr(0, 2000);
    EXPECT_TRUE(has(out, ".    a continuation line without a code\n")) << out.substr(0, 2000);
    EXPECT_TRUE(has(out, ". 220 \n")) << out.substr(0, 2000);
    EXPECT_TRUE(has(out, "Execute command>open 127.0.0.1 x\nInvalid parameter.\n")) << out.substr(0, 2000);
    EXPECT_TRUE(has(out, "WARNING: Already connected to server\n"));
    EXPECT_TRUE(has(out, ". 230 ")) << out.substr(0, 3000);
    // The password must not appear in either place where the command is shown, the script echo and
    // the line sent to the server. The next two checks expect a bare PASS in both.
    EXPECT_FALSE(has(out, "s3cret-pw")) << "the password is not shown";
    EXPECT_TRUE(has(out, "Execute command>PASS\n"));
    EXPECT_TRUE(has(out, ". PASS\n"));
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not 10 MiB of data.
    EXPECT_TRUE(pattern(kBig) == hostFile(serverDir + "/big.bin")) << hostFile(serverDir + "/big.bin").size();
    std::string back;
    // The script changed to fs1 before GET, so the download is on the second volume and the
    // original on fs0 is untouched.
    ASSERT_EQ(EFI_SUCCESS, getFile(roots[1], "big.bin", &back));
    EXPECT_TRUE(back == pattern(kBig)) << "the download differs: " << back.size() << " bytes";
    // The local file is created before the server answers 550, so a refused GET leaves an empty
    // file.
    ASSERT_EQ(EFI_SUCCESS, getFile(roots[1], "missing.bin", &back)) << "made before the server refused";
    EXPECT_EQ("", back);
    EXPECT_TRUE(has(out, ". 550 ")) << out;
    EXPECT_FALSE(has(out, "Error: The test data is wrong.")) << out;
    EXPECT_FALSE(has(out, "ERROR: Upload file error.")) << out;
    EXPECT_FALSE(has(out, "is wrong. It should be")) << out;
    EXPECT_TRUE(has(out, "Download: File size 300000 bytes in ")) << out;
    // 300000 is 73 blocks of 4096 and 992 bytes more, so a short last block is covered too.
    EXPECT_EQ(300000u, hostFile(serverDir + "/t.bin").size());
    // The bare SET prints 10, although 3 was asked for just before.
    EXPECT_TRUE(has(out, "MAXSYNBACKLOG:  10\n"));
    EXPECT_TRUE(has(out, "Execute command>FROB\nInvalid command.\n"));
    EXPECT_FALSE(has(out, "Execute command>PWD")) << "QUIT ends the script";
}

// Two sessions in one script, each served by its own vsftpd process: the first uploads, the second
// fetches the file back. This shows that the command can close a connection and open a new one. As
// passive mode is off, the transfers and the listing arrive over connections the server makes.
TEST_F(FtpCmd, VsftpdRoundTrip)
{
    startVsftpd();
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "big.bin", pattern(kBig)));
    // PASS without a word sends no password, which no_anon_password=YES allows for. "CD pub" comes
    // before the uploads because pub is the directory opened for writing.
    std::string out = ftp({open(), "USER anonymous", "PASS", "CD pub", "PUT big.bin", "CLOSE", open(), "USER anonymous",
                           "PASS", "CD pub", "!fs1:", "GET big.bin", "GET nothere.bin", "SET FILESIZE 200000",
                           "PUTTEST t.bin", "GETTEST t.bin", "DIR", "QUIT"});
    EXPECT_TRUE(pattern(kBig) == hostFile(serverDir + "/anon/pub/big.bin"))
        << hostFile(serverDir + "/anon/pub/big.bin").size() << out.substr(0, 3000);
    std::string back;
    ASSERT_EQ(EFI_SUCCESS, getFile(roots[1], "big.bin", &back));
    EXPECT_TRUE(back == pattern(kBig)) << "the second session's download differs: " << back.size() << " bytes";
    EXPECT_TRUE(has(out, ". 550 ")) << out;
    EXPECT_FALSE(has(out, "Error: The test data is wrong.")) << out;
    EXPECT_FALSE(has(out, "ERROR: Upload file error.")) << out;
    EXPECT_TRUE(has(out, "Download: File size 200000 bytes in ")) << out;
    EXPECT_TRUE(has(out, "t.bin")) << "the listing names the upload\n" << out;
}

// A server of the test's own that makes the data connection of a RETR first from another
// address of the host (127.0.0.2), then from its own: only its own is taken.
TEST_F(FtpCmd, ADataConnectionFromAnotherAddressIsRefused)
{
    // TearDown() closes this listener through stopServer(). No acceptor thread is started, as the
    // server below accepts for itself.
    lfd = listenOn(0, &port);
    ASSERT_GE(lfd, 0);
    // Written by the server thread and read only after the join, so it needs no lock.
    struct Seen {
        bool foreignClosed = false, ownTaken = false;
    } seen;
    std::thread server([this, &seen] {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        // Limits each read to 20 seconds. A client that goes quiet then ends the server thread
        // instead of blocking the join.
        timeval bound = {20, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        auto say = [c](const std::string &l) { (void)!write(c, l.data(), l.size()); };
        say("220 ready\r\n");
        std::string in;
        UINT16 dataPort = 0;
        char buf[512];
        for (;;) {
            size_t eol;
            // TCP doesn't keep line boundaries: a read may bring half a command or several. What
            // follows the first CR LF stays in the buffer for the next round.
            while ((eol = in.find("\r\n")) == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) {
                    close(c);
                    return;
                }
                in.append(buf, (size_t)n);
            }
            std::string line = in.substr(0, eol);
            in.erase(0, eol + 2);
            unsigned h[6];
            // The last two numbers are the high and low byte of the port: 4,1 means 4 x 256 + 1 =
            // 1025. The address in the first four is not used.
            if (sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) == 6) {
                dataPort = (UINT16)(h[4] << 8 | h[5]);
                say("200 PORT ok\r\n");
            } else if (line.rfind("RETR", 0) == 0) {
                say("150 opening\r\n");
                // Opens a data connection with a chosen source address. The bind leaves the port
                // at 0, so the kernel picks one, and the same structure is then refilled with the
                // client's address and port. Returns -1 if the connect fails.
                auto connectFrom = [dataPort, &bound](const char *from) {
                    int d = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    setsockopt(d, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
                    sockaddr_in a = {};
                    a.sin_family = AF_INET;
                    inet_pton(AF_INET, from, &a.sin_addr);
                    bind(d, (sockaddr *)&a, sizeof a);
                    a.sin_port = htons(dataPort);
                    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
                    if (connect(d, (sockaddr *)&a, sizeof a) != 0) {
                        close(d);
                        return -1;
                    }
                    return d;
                };
                int f = connectFrom("127.0.0.2");
                // If this connection can't be made, foreignClosed stays false and the test fails:
                // the client is expected to take the connection and then drop it.
                if (f >= 0) {
                    (void)!write(f, "FOREIGN", 7);
                    char x;
                    seen.foreignClosed = read(f, &x, 1) <= 0 && errno != EAGAIN; // closed, not timed out
                    close(f);
                }
                // Goes to the same port, so the client must still be listening after it has turned
                // the first connection away.
                int d = connectFrom("127.0.0.1");
                if (d >= 0) {
                    // Closing the connection after these 8 bytes is what marks the end of the
                    // file.
                    seen.ownTaken = write(d, "the file", 8) == 8;
                    close(d);
                }
                say("226 done\r\n");
            } else if (line == "QUIT") {
                say("221 bye\r\n");
                close(c);
                return;
            } else {
                // Codes the client can go on with: 331 asks for the password, 230 accepts the
                // login, 200 covers everything else.
                say(line.rfind("USER", 0) == 0   ? "331 password\r\n"
                    : line.rfind("PASS", 0) == 0 ? "230 in\r\n"
                                                 : "200 ok\r\n");
            }
        }
    });
    std::string out = ftp({open(), "USER u", "PASS p", "GET got.bin", "QUIT"});
    // QUIT makes the server thread return. Only after the join may its findings be read.
    server.join();
    EXPECT_TRUE(seen.foreignClosed) << "the connection from 127.0.0.2 is closed untaken";
    EXPECT_TRUE(seen.ownTaken);
    std::string got;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "got.bin", &got));
    // The exact contents show that none of the bytes from the first connection reached the file.
    EXPECT_EQ("the file", got) << out;
}

} // namespace
