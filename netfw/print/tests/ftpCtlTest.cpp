// The FTP print server's argument parsers and directory tree, on tables of inputs.
#include <arpa/inet.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "ftpCtl.h"

namespace {

TEST(FtpCtl, PortArguments)
{
    // The last two numbers make the port, high byte first: 4,1 gives 4 * 256 + 1 = 1025. Two
    // refused rows would pass if a number were cut before its range check: 383 is 256 + 127, and
    // 4294967423 is 2^32 + 127, so both would turn into 127.
    struct Case {
        const char *arg;
        int result;
        const char *address;
        uint16_t port;
    } cases[] = {
        {"10,77,0,2,4,1", 0, "10.77.0.2", 1025},
        {"127,0,0,1,255,255", 0, "127.0.0.1", 65535},
        {"127,0,0,1,256,5", -1, "", 0},
        {"383,0,0,1,4,5", -1, "", 0},
        {"127,0,0,1,4", -1, "", 0},
        {"127,0,0,1,4,5,6", -1, "", 0},
        {"127,0,0,1,4,5 ", -1, "", 0},
        {"127,,0,1,4,5", -1, "", 0},
        {"-1,0,0,1,4,5", -1, "", 0},
        {"4294967423,0,0,1,4,5", -1, "", 0},
        {"", -1, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        uint32_t v4 = 0;
        uint16_t port = 0;
        ASSERT_EQ(ftpParsePort(c.arg, &v4, &port), c.result);
        if (c.result == 0) {
            // The address is compared in network order, as inet_addr gives it, but the port as a
            // plain number in host order.
            EXPECT_EQ(v4, inet_addr(c.address));
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpCtl, EprtArguments)
{
    // The first character is the delimiter, so '!' serves as well as '|', and the closing one is
    // required with nothing after it. Port 65536 would become 0 in 16 bits.
    struct Case {
        const char *arg;
        int result, protocol;
        const char *address;
        uint16_t port;
    } cases[] = {
        {"|1|10.77.0.2|1029|", 0, 1, "10.77.0.2", 1029},
        {"!2!fd00::2!80!", 0, 2, "fd00::2", 80},
        {"|3|10.77.0.2|1029|", -1, 0, "", 0},
        {"|1|10.77.0.2|0|", -1, 0, "", 0},
        {"|1|10.77.0.2|65536|", -1, 0, "", 0},
        {"|1|10.77.0.2|1029", -1, 0, "", 0},
        {"|1|10.77.0.2|1029|x", -1, 0, "", 0},
        {"", -1, 0, "", 0},
        {"|1|", -1, 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        int protocol = 0;
        char address[64] = "x";
        uint16_t port = 0;
        ASSERT_EQ(ftpParseEprt(c.arg, &protocol, address, sizeof address, &port), c.result);
        if (c.result == 0) {
            EXPECT_EQ(protocol, c.protocol);
            EXPECT_STREQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
    // An address longer than the buffer is refused, not cut.
    std::string longer = "|2|" + std::string(80, 'a') + "|80|";
    int protocol;
    char address[16];
    uint16_t port;
    EXPECT_EQ(ftpParseEprt(longer.c_str(), &protocol, address, sizeof address, &port), -1);
}

TEST(FtpCtl, DirectoryTree)
{
    // A refused name must leave the directory as it was, so those rows repeat "from" in "after".
    struct Case {
        const char *from, *name;
        int result;
        const char *after;
    } cases[] = {
        {"/", "PORT1", 0, "/PORT1"},       {"/", "port", 0, "/port"},     {"/PORT1", "..", 0, "/"},
        {"/PORT", "..", 0, "/"},           {"/", "DOWNLOAD", -1, "/"},    {"/", "\\PORT1\\", 0, "/PORT1/"},
        {"/PORT1", "PORT1", -1, "/PORT1"}, {"/", "ABCDEFGHIJK", -1, "/"}, {"/PORT1/", "/", 0, "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.name);
        char dir[FTP_DIR_SIZE];
        // ftp_set_directory changes its buffer in place, so each row works on a writable copy.
        strcpy(dir, c.from);
        EXPECT_EQ(ftp_set_directory(dir, c.name), c.result);
        EXPECT_STREQ(dir, c.after);
    }
    // Eight bytes hold "/PORT1/" and its terminator exactly, so nothing of the file name fits: a
    // long path is cut here, not refused.
    char path[8];
    ftp_build_path("/PORT1", "a-long-file-name.txt", path, sizeof path);
    EXPECT_STREQ(path, "/PORT1/");
}

} // namespace
