// Bundles pushed with nc to the install manager's TCP source, in a network namespace of the
// test's own (the station is 127.0.0.1, port 8816).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string.h>
#include <thread>

#include "FimFixture.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"
#include "TcpStreamInternal.h"
#include "UefiSimNet.h"

using namespace pbtest;
namespace bm = bundlemaker;

extern "C" EFI_STATUS FimEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

const UINT16 kPort = 8816;

bm::Recipe recipe(const std::string &version, uint8_t flags)
{
    bm::Recipe s;
    s.paks = {{"Sys", "Boot", version, {{"kernel.bin", std::string(300000, 'k')}, {"cfg.txt", "abc"}}},
              {"Sys", "App", version, {{"app.bin", std::string(5 << 20, 'a')}}}};
    s.fingerprintFlags = flags;
    return s;
}

// True once the namespace has a TCP listener on the port (/proc/net/tcp, state 0A).
bool listening(UINT16 port)
{
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[32];
    snprintf(want, sizeof want, ":%04X 00000000:0000 0A", port);
    while (std::getline(f, line))
        if (line.find(want) != std::string::npos)
            return true;
    return false;
}

class FimTcp : public FimTest {
protected:
    void SetUp() override
    {
        FimTest::SetUp();
        UefiSimNic n = {{127, 0, 0, 1}, {255, 0, 0, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
        ASSERT_EQ(EFI_SUCCESS, TcpStreamInstall());
        setVar(u"ProductFamily", PvProductIdentityVendor, "6D6670-0005");
    }
    // Runs Process with the TCP source while nc pushes the bytes (the first Cut of them).
    EFI_STATUS push(const std::string &bundle, size_t cut = std::string::npos)
    {
        std::string file = tmp.file("b.bdl");
        {
            std::ofstream o(file, std::ios::binary);
            o << bundle.substr(0, cut);
        }
        ncStatus = -1;
        std::thread peer([&] {
            // the listener appears while Process runs in this test's thread
            for (int i = 0; i < 200000 && !listening(kPort); ++i)
                std::this_thread::yield();
            ncOut = run("nc -N 127.0.0.1 " + std::to_string(kPort) + " < " + quote(file), &ncStatus);
        });
        UINT16 port = kPort;
        EFI_STATUS s = FimProcess(nullptr, disk, FIM_SOURCE_TCP, &port);
        peer.join();
        return s;
    }
    // A shell line run while nc pushes the bundle (empty: nothing pushed).
    EFI_STATUS shell(const std::string &line, const std::string &bundle, std::string *out)
    {
        std::string file = tmp.file("b.bdl");
        {
            std::ofstream o(file, std::ios::binary);
            o << bundle;
        }
        std::thread peer([&] {
            for (int i = 0; i < 200000 && !bundle.empty() && !listening(kPort); ++i)
                std::this_thread::yield();
            if (!bundle.empty())
                ncOut = run("nc -N 127.0.0.1 " + std::to_string(kPort) + " < " + quote(file), &ncStatus);
        });
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        peer.join();
        return s;
    }
    void startShell()
    {
        ASSERT_EQ(EFI_SUCCESS, FimEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    int ncStatus = -1;
    std::string ncOut;
};

TEST_F(FimTcp, SignedBundleInstallsInProduction)
{
    mode(nullptr);
    std::string b = sign(bm::build(recipe("v1", 0x03)), 0x03, SIGNING_KEY);
    ASSERT_EQ(EFI_SUCCESS, push(b)) << UefiSimTakeConsole();
    EXPECT_EQ(0, ncStatus) << ncOut;
    EXPECT_EQ(std::string(300000, 'k'), repoFile("Repository/Sys/Boot/v1/kernel.bin"));
    EXPECT_EQ(std::string(5 << 20, 'a'), repoFile("Repository/Sys/App/v1/app.bin"));
    EXPECT_TRUE(repoHas("Repository/0/packages"));
    EXPECT_FALSE(repoHas("Repository/Download.st"));
    std::string console = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, console.find("Waiting for connection at 127.0.0.1 on port 8816")) << console;
    EXPECT_EQ(0u, UefiSimNetChildren()) << "the connection is closed";
}

TEST_F(FimTcp, RefusedPushesLeaveTheGenerations)
{
    mode("Development");
    ASSERT_EQ(EFI_SUCCESS, push(bm::build(recipe("v0", 0x01))));
    const auto before = snapshot();
    ASSERT_TRUE(before.count("Repository/0/packages"));
    std::string good = sign(bm::build(recipe("v1", 0x03)), 0x03, SIGNING_KEY);
    bm::Recipe flippedRecipe = recipe("v1", 0x03);
    flippedRecipe.paks[1].files[0].data[4000] ^= 1;
    std::string body = bm::build(flippedRecipe);
    std::string flipped = body + good.substr(body.size());
    struct Case {
        const char *what;
        const char *mode;
        std::string bundle;
        size_t cut;
        EFI_STATUS want;
    } cases[] = {
        {"a 1-bit flip under the signature", "Production", flipped, std::string::npos, EFI_SECURITY_VIOLATION},
        {"unsigned in production", "Production", bm::build(recipe("v1", 0x01)), std::string::npos,
         EFI_SECURITY_VIOLATION},
        {"cut halfway", "Development", bm::build(recipe("v1", 0x01)), 3 << 20, EFI_TIMEOUT},
        {"cut inside the header", "Development", bm::build(recipe("v1", 0x01)), 1000, EFI_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        mode(c.mode);
        EXPECT_EQ(c.want, push(c.bundle, c.cut)) << c.what;
        EXPECT_EQ(before, snapshot()) << c.what;
        EXPECT_FALSE(repoHas("Repository/Temp")) << c.what;
        EXPECT_EQ(0u, UefiSimNetChildren()) << c.what;
    }
}

TEST_F(FimTcp, FimdlOverTcpAndItsRefusals)
{
    mode("Development");
    startShell();
    std::string out;
    const std::string name = "blk1"; // the thumbdrive is attached first, the disk second
    UefiSimTakeConsole();
    ASSERT_EQ(EFI_SUCCESS, shell("fimdl " + name + " tcp", bm::build(recipe("v1", 0x01)), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Starting TCP download on port 8816")) << out;
    EXPECT_EQ(std::string(300000, 'k'), repoFile("Repository/Sys/Boot/v1/kernel.bin"));
    const auto before = snapshot();

    struct Case {
        std::string line;
        EFI_STATUS want;
        const char *text;
    } cases[] = {
        {"fimdl", EFI_SUCCESS, "[blkdev] <path> [args]"},
        {"fimdl " + name, EFI_SUCCESS, "tcp - receive on tcp stream"},
        {"fimdl TCP", EFI_NO_MAPPING, "Error, no mapping for TCP"},
        {"fimdl " + name + " tftp 10.0.0.1 b.bdl", EFI_INVALID_PARAMETER, "tftp not yet supported"},
        {"fimdl " + name + " fs", EFI_INVALID_PARAMETER, "Error File System:  Please check for all parameters"},
        {"fimdl " + name + " fs fs9:\\none.bdl", EFI_NOT_FOUND, "Unable to find bundle file"},
        {"fimdl tcp", EFI_NOT_FOUND, "Error, no drive found"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, shell(c.line, "", &out)) << c.line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(c.text)) << c.line << "\n" << out;
    }
    // a signature missing in production: the error line, the generations kept
    mode("Production");
    EXPECT_EQ(EFI_SECURITY_VIOLATION, shell("fimdl " + name + " tcp", bm::build(recipe("v2", 0x01)), &out));
    EXPECT_NE(std::string::npos, out.find("Error: Security Violation")) << out;
    EXPECT_EQ(before, snapshot());
}

// in.tftpd (tftpd-hpa) serving a folder of the test on 10.1.1.1:69 (an address of the
// namespace's loopback).
class FimTftp : public FimTcp {
protected:
    void SetUp() override
    {
        int st = 0;
        std::string ip = run("ip addr replace 10.1.1.1/24 dev lo", &st);
        ASSERT_EQ(0, st) << ip << " (the test runs in a network namespace of its own)";
        FimTcp::SetUp();
        served = tmp.file("tftp");
        mkdir(served.c_str(), 0777);
        server = fork();
        if (server == 0) {
            execlp("in.tftpd", "in.tftpd", "-L", "-s", "-a", "10.1.1.1:69", served.c_str(), (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200000 && !udpBound(69); ++i)
            std::this_thread::yield();
    }
    void TearDown() override
    {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        FimTcp::TearDown();
    }
    static bool udpBound(UINT16 port)
    {
        std::ifstream f("/proc/net/udp");
        std::string line;
        char want[32];
        snprintf(want, sizeof want, ":%04X 00000000:0000", port);
        while (std::getline(f, line))
            if (line.find(want) != std::string::npos)
                return true;
        return false;
    }
    void serve(const std::string &name, const std::string &data)
    {
        std::ofstream o(served + "/" + name, std::ios::binary);
        o << data;
    }
    std::string served;
    pid_t server = -1;
};

TEST_F(FimTftp, GetThenInstallFromTheFile)
{
    mode("Development");
    startShell();
    std::string b = bm::build(recipe("v1", 0x01)), out;
    serve("b.bdl", b);
    ASSERT_EQ(EFI_SUCCESS, shell("tftp 10.1.1.1 get b.bdl -b 16384 -d fs0:\\b.bdl", "", &out)) << out;
    EXPECT_NE(std::string::npos, out.find(std::to_string(b.size()) + " bytes transferred")) << out;
    EFI_FILE_PROTOCOL *root = openRoot(thumbVolume);
    std::string got;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "b.bdl", &got));
    root->Close(root);
    EXPECT_TRUE(got == b) << got.size();
    ASSERT_EQ(EFI_SUCCESS, shell("fimdl blk1 fs fs0:\\b.bdl", "", &out)) << out;
    EXPECT_EQ(std::string(300000, 'k'), repoFile("Repository/Sys/Boot/v1/kernel.bin"));

    // a shorter file replaces the contents; a missing one is the server's error
    serve("s.bin", "short");
    ASSERT_EQ(EFI_SUCCESS, shell("tftp 10.1.1.1 get s.bin -d fs0:\\b.bdl", "", &out)) << out;
    root = openRoot(thumbVolume);
    getFile(root, "b.bdl", &got);
    root->Close(root);
    EXPECT_EQ("short", got);
    EXPECT_EQ(EFI_TFTP_ERROR, shell("tftp 10.1.1.1 get none.bin -d NUL", "", &out)) << out;
}

TEST_F(FimTftp, MoreThan65535BlocksIntoNul)
{
    startShell();
    std::string big(70000 * 8 + 3, 'z'), out;
    for (size_t i = 0; i < big.size(); i += 8)
        big[i] = (char)(i / 8);
    serve("big.bin", big);
    ASSERT_EQ(EFI_SUCCESS, shell("tftp 10.1.1.1 get big.bin -b 8 -d NUL", "", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Using NUL file")) << out;
    EXPECT_NE(std::string::npos, out.find(std::to_string(big.size()) + " bytes transferred")) << out;
}

TEST_F(FimTftp, Refusals)
{
    startShell();
    struct Case {
        const char *line;
        EFI_STATUS want;
        const char *text;
    } cases[] = {
        {"tftp 10.1.1.1 get", EFI_INVALID_PARAMETER, "Usage: tftp host-ip <get | put> file"},
        {"tftp 10.1.1.1 fetch b.bdl", EFI_INVALID_PARAMETER, "Usage:"},
        {"tftp 127.0.0.300 get b.bdl", EFI_INVALID_PARAMETER, "Invalid numeric IP address"},
        {"tftp 10.1.1.1 get b.bdl -b", EFI_INVALID_PARAMETER, "Usage:"},
        {"tftp 10.1.1.1 put b.bdl -d NUL", EFI_UNSUPPORTED, "Sorry, put not supported yet"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(c.want, shell(c.line, "", &out)) << c.line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(c.text)) << c.line << "\n" << out;
    }
}

// A partition image: header, sparse table, the ranges' data.
struct Range {
    uint64_t offset;
    std::string data;
};

std::string partitionImage(const std::vector<Range> &ranges, uint32_t headerSize = 36)
{
    std::string h(36, '\0');
    memcpy(&h[0], "qvrt", 4);
    uint32_t version = 0x10000, count = (uint32_t)ranges.size();
    memcpy(&h[4], &version, 4);
    memcpy(&h[8], &headerSize, 4);
    memcpy(&h[32], &count, 4);
    std::string t, d;
    for (const Range &r : ranges) {
        uint64_t len = r.data.size();
        t.append(reinterpret_cast<const char *>(&r.offset), 8);
        t.append(reinterpret_cast<const char *>(&len), 8);
        d += r.data;
    }
    return h + t + d;
}

// A partition package carrying the image as "partimg.sbi".
std::string partitionPak(const std::string &image, bool partstager = true)
{
    bm::Recipe r;
    r.paks = {{"Disk", "Part", "v1", {{"readme.txt", "x"}, {"partimg.sbi", image}}}};
    r.paks[0].installer = partstager
                              ? EFI_GUID{0x5301A1CF, 0xCF26, 0x4C9C, {0x97, 0x11, 0x24, 0x29, 0x63, 0x42, 0xB0, 0x96}}
                              : EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    bm::Layout l = bm::layout(r);
    return bm::build(r).substr(l.pakOffset[0], l.pakLength[0]);
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    std::mt19937 g(seed);
    for (auto &c : s)
        c = (char)g();
    return s;
}

class NetImage : public FimTcp {
protected:
    void SetUp() override
    {
        FimTcp::SetUp();
        startShell();
    }
    std::string disk(uint64_t offset, size_t n)
    {
        std::vector<unsigned char> v = readFile(img, offset, n);
        return std::string(v.begin(), v.end());
    }
    // A shell line run while nc reads what the card sends on the port into a file.
    EFI_STATUS pull(const std::string &line, UINT16 port, std::string *got, std::string *out)
    {
        std::string file = tmp.file("out.sbi");
        std::thread peer([&] {
            for (int i = 0; i < 200000 && !listening(port); ++i)
                std::this_thread::yield();
            ncOut = run("nc -d 127.0.0.1 " + std::to_string(port) + " > " + quote(file), &ncStatus);
        });
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        peer.join();
        std::ifstream f(file, std::ios::binary);
        got->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return s;
    }
};

TEST_F(NetImage, RawDownloadIsTheDiskByteForByte)
{
    std::string data = pattern((3 << 20) + 123, 1), out;
    ASSERT_EQ(EFI_SUCCESS, shell("netdl blk1", data, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Performing raw download...")) << out;
    EXPECT_TRUE(disk(0, data.size()) == data);
}

TEST_F(NetImage, PakDownloadWritesItsRanges)
{
    std::vector<Range> ranges = {{1 << 20, pattern(300000, 2)}, {5 << 20, ""}, {40 << 20, pattern(25 << 20, 3)}};
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, shell("netdl blk1", partitionPak(partitionImage(ranges)), &out)) << out.substr(0, 2000);
    EXPECT_NE(std::string::npos, out.find("Writing Disk\\Part")) << out.substr(0, 2000);
    EXPECT_NE(std::string::npos, out.find("Writing offset 0x500000 with 0x0 bytes")) << "an empty range";
    for (const Range &r : ranges)
        EXPECT_TRUE(disk(r.offset, r.data.size()) == r.data) << r.offset;
    EXPECT_EQ(std::string(1000, '\0'), disk((1 << 20) + 300000, 1000)) << "nothing outside the ranges";
}

TEST_F(NetImage, RefusedImages)
{
    std::string whole = partitionPak(partitionImage({{1 << 20, pattern(100000, 4)}}));
    struct Case {
        const char *what;
        std::string data;
        EFI_STATUS want;
        const char *text;
    } cases[] = {
        {"cut inside the data", whole.substr(0, whole.size() - 5000), EFI_ABORTED, "Error: premature end of data"},
        {"another installer", partitionPak(partitionImage({{0, "abc"}}), false), EFI_UNSUPPORTED,
         "Unsupported package type"},
        {"a header size of 40", partitionPak(partitionImage({{0, "abc"}}, 40)), EFI_UNSUPPORTED,
         "Invalid partition header"},
        {"a range past the disk", partitionPak(partitionImage({{(1ull << 30) - 2, "abc"}})), EFI_UNSUPPORTED,
         "Invalid partition header"},
        {"a range wrapping 64 bits", partitionPak(partitionImage({{~0ull - 1, "abc"}})), EFI_UNSUPPORTED,
         "Invalid partition header"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(c.want, shell("netdl blk1", c.data, &out)) << c.what;
        EXPECT_NE(std::string::npos, out.find(c.text)) << c.what << "\n" << out.substr(0, 1500);
    }
    EXPECT_EQ(std::string(100, '\0'), disk(0, 100)) << "nothing written before the refusals";
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, shell("netdl blk1 0", "", &out));
    EXPECT_NE(std::string::npos, out.find("(<blkdev> | -f <fileName>) [<port>]")) << out;
}

TEST_F(NetImage, FileDownloadReplacesTheFile)
{
    std::string data = pattern(100000, 5), out;
    ASSERT_EQ(EFI_SUCCESS, shell("netdl -f fs0:\\img.bin", data, &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, shell("netdl -f fs0:\\img.bin", "short", &out)) << out;
    EFI_FILE_PROTOCOL *root = openRoot(thumbVolume);
    std::string got;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "img.bin", &got));
    root->Close(root);
    EXPECT_EQ("short", got);
}

TEST_F(NetImage, UploadSendsTheRanges)
{
    std::vector<Range> ranges = {{1 << 20, pattern(300000, 6)}, {20 << 20, pattern(11 << 20, 7)}};
    std::string out, got;
    ASSERT_EQ(EFI_SUCCESS, shell("netdl blk1", partitionPak(partitionImage(ranges)), &out));
    std::string image = partitionImage(ranges);
    std::string psi = image.substr(0, 36 + 16 * ranges.size());
    EFI_FILE_PROTOCOL *root = openRoot(thumbVolume);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "d.psi", psi));
    ASSERT_EQ(EFI_SUCCESS,
              putFile(root, "far.psi", partitionImage({{(1ull << 30) - 512, std::string(1024, 'a')}}).substr(0, 52)));
    root->Close(root);
    ASSERT_EQ(EFI_SUCCESS, pull("netul blk1 fs0:\\d.psi", 8817, &got, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Transmit complete, " + std::to_string(image.size()) + " bytes sent")) << out;
    EXPECT_TRUE(got == image) << got.size() << " of " << image.size();
    EXPECT_EQ(EFI_INVALID_PARAMETER, shell("netul blk1 fs0:\\far.psi", "", &out)) << out;
}

TEST_F(NetImage, NetexecStartsAnImageOnlyOutsideProduction)
{
    std::ifstream f(NETEXEC_PROBE, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), out;
    mode("Development");
    ASSERT_EQ(EFI_SUCCESS, shell("netexec", image, &out)) << out;
    for (const char *line :
         {"Waiting for connection at 127.0.0.1 on port 8816", "netexec: loading image...", "netexec probe ran",
          "netexec: image returned Security Violation (0x8000001a)", "Cannot send unsigned bundle in production mode."})
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    EFI_STATUS s = shell("netexec", "not an image", &out);
    EXPECT_TRUE(EFI_ERROR(s)) << out;
    EXPECT_NE(std::string::npos, out.find("Unable to load image")) << out;

    mode("Production");
    EXPECT_EQ(EFI_SECURITY_VIOLATION, shell("netexec", "", &out));
    EXPECT_NE(std::string::npos, out.find("refused, the printer is in production mode")) << out;
    EXPECT_EQ(std::string::npos, out.find("Opening TCP listener")) << "nothing is received";
    mode(nullptr);
    EXPECT_EQ(EFI_SECURITY_VIOLATION, shell("netexec", "", &out)) << "no ExecutionMode: production";
}

} // namespace
