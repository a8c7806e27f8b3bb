// The IPP utilities on tables of cases: the UTF-8 check, the strings, the names, the media
// dimensions and size names, the PJL wrapper and the readers of the printer's PJL replies.
// Outside input sits in heap blocks of exactly its length.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ippMedia.h"
#include "ippUtil.h"

class IppPrinter {};

namespace {

struct Exact {
    explicit Exact(const std::string &text) : length((int)text.size()), bytes(new char[text.size()])
    {
        memcpy(bytes.get(), text.data(), text.size());
    }
    const char *data() const { return bytes.get(); }
    const unsigned char *udata() const { return (const unsigned char *)bytes.get(); }
    int length;
    std::unique_ptr<char[]> bytes;
};

const std::string kUel = "\x1b%-12345X";

TEST(IppUtil, Utf8Check)
{
    struct Case {
        const char *what;
        std::string bytes;
        int result;
    } cases[] = {
        {"empty", "", 1},
        {"ascii", "abc", 1},
        {"two bytes at the very end", "ab\xC3\xA9", 1},
        {"a lead byte as the last byte", "ab\xC3", 0},
        {"a lone continuation byte", "\xA9", 0},
        {"0xFE", "a\xFE", 0},
        {"0xFF", "\xFF", 0},
        {"three bytes", "\xE2\x82\xAC", 1},
        {"three bytes cut", "\xE2\x82", 0},
        {"four bytes", "\xF0\x9F\x98\x80", 1},
        {"five bytes", "\xF8\x88\x80\x80\x80", 1},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", 1},
        {"six bytes cut", "\xFD\x84\x80\x80\x80", 0},
        {"a continuation byte that is not one", "\xC3\x28", 0},
        {"overlong forms pass", "\xC0\x80", 1},
        {"surrogates pass", "\xED\xA0\x80", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.bytes);
        EXPECT_EQ(ipp_Chk_Utf8_Value(b.udata(), b.length), c.result);
    }
}

TEST(IppUtil, Strings)
{
    EXPECT_EQ(ipp_Strncmp("abc", 3, "abc", 3), 0);
    EXPECT_EQ(ipp_Strncmp("abc", 3, "abd", 3), 1);
    EXPECT_EQ(ipp_Strncmp("abc", 3, "abc", 2), 1);
    EXPECT_EQ(ipp_Strncmp("", 0, "x", 0), 0) << "two empty values";
    EXPECT_EQ(ipp_strcmp("abc", "abc"), 0);
    EXPECT_EQ(ipp_strcmp("abc", "ab"), 1);

    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(ipp_Strncpy(out, "abcdef", 3), out);
    EXPECT_EQ(std::string(out, sizeof out), "abc#####") << "exactly n bytes, no terminator";

    memset(out, '#', sizeof out);
    EXPECT_EQ(ippAppendStringToBuf(out, "xyz"), out + 3);
    EXPECT_EQ(std::string(out, sizeof out), "xyz#####");
    std::string huge(65537, 'h');
    EXPECT_EQ(ippAppendStringToBuf(out, huge.c_str()), out + 1) << "the length modulo 65536";

    struct Case {
        const char *text;
        long at;
    } uris[] = {{"ipp://printer:631/ipp/print", 17}, {"/ipp", 0}, {"http://printer/x", -1}, {"abc", -1}};
    for (const Case &c : uris) {
        SCOPED_TRACE(c.text);
        const char *at = startOfIppUri(c.text);
        EXPECT_EQ(at == nullptr ? -1 : at - c.text, c.at);
    }
    EXPECT_EQ(startOfIppUri(nullptr), nullptr);
}

TEST(IppUtil, Names)
{
    struct Case {
        int code;
        const char *op, *state, *charset;
    } cases[] = {
        {1, "UNKNOWN_IPP", "cJobStateUndefined", "utf-8"},
        {2, "PRINT_JOB_OP", "cJobStateUndefined", "us-ascii"},
        {3, "PRINT_URI_OP", "cJobPending", "unknown-charset"},
        {4, "VALIDATE_JOB_OP", "cJobPendingHeld", "unknown-charset"},
        {5, "CREATE_JOB_OP", "cJobProcessing", "unknown-charset"},
        {6, "SEND_DOC_OP", "cJobProcessingStopped", "unknown-charset"},
        {7, "SEND_URI_OP", "cJobCanceled", "unknown-charset"},
        {8, "CANCEL_JOB_OP", "cJobAborted", "unknown-charset"},
        {9, "GET_JOB_ATTRIB_OP", "cJobComplete", "unknown-charset"},
        {10, "GET_JOBS_OP", "cJobStateUndefined", "unknown-charset"},
        {11, "GET_PRNT_ATTRIB_OP", "cJobStateUndefined", "unknown-charset"},
        {12, "UNKNOWN_IPP", "cJobStateUndefined", "unknown-charset"},
        {0x3C, "IDENTIFY_PRINTER_OP", "cJobStateUndefined", "unknown-charset"},
        {0x4029, "QV_PRIORITY_PRINT_ENTER_OP", "cJobStateUndefined", "unknown-charset"},
        {0x402A, "QV_PRIORITY_PRINT_EXIT_OP", "cJobStateUndefined", "unknown-charset"},
        {-1, "UNKNOWN_IPP", "cJobStateUndefined", "unknown-charset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(ipp_get_op_str(c.code), c.op);
        EXPECT_STREQ(ipp_get_job_state_str(c.code), c.state);
        EXPECT_STREQ(ipp_get_charset_str(c.code), c.charset);
    }
    const char *const *kinds = getPrinterKind();
    ASSERT_EQ(cPrinterKindCount, 3);
    EXPECT_STREQ(kinds[0], "document");
    EXPECT_STREQ(kinds[1], "envelope");
    EXPECT_STREQ(kinds[2], "photo");
}

TEST(IppUtil, UnitConversions)
{
    struct Case {
        const char *text;
        uint32_t inches, millimetres;
    } cases[] = {
        {"8.5", 21590, 800},
        {"0.25", 635, 0},
        {"11", 27940, 1100},
        {"3.875", 9842, 300},
        {"0.10", 254, 0},
        {"8.105", 20586, 800},
        {"210", 533400, 21000},
        {"1.0000000000001", 2540, 100}, // digits past the ninth do not change the result
        {"abc", 0, 0},
        {"", 0, 0},
        {"42949673", 0xFFFFFFFFu, 0xFFFFFFFFu}, // saturates instead of wrapping
        {"99999999999999999999999", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"1690932.99", 0xFFFFFFFFu, 169093200}, // the fraction carries it past 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convertInToDim(c.text), c.inches);
        EXPECT_EQ(convertMmToDim(c.text), c.millimetres);
    }
}

TEST(IppUtil, MediaSizeNames)
{
    const uint32_t unset = 0xDEADBEEF;
    struct Case {
        std::string name;
        int result;
        uint32_t x, y;
    } cases[] = {
        {"custom_max_8.5x14in", 0, 21590, 35560},
        {"custom_x_100x200mm", 0, 10000, 20000},
        {"custom_min_3.5x5in", 0, 8890, 12700},
        {"na_index-3x5_3x5in", 0, 7620, 12700}, // the dimensions start behind the second "_"
        {"custom_8x10in", -1, unset, unset},
        {"custom_min_3.5x5cm", -1, unset, unset},
        {"custom_min_3.5x5inch", -1, unset, unset},
        {"custom_min_3.5x5", -1, unset, unset},
        {"custom_min_3.5-5in", -1, unset, unset},
        {"a_b_", -1, unset, unset},
        {"", -1, unset, unset},
        {"custom_x_99999999999x1mm", -1, unset, unset},
        {"custom_x_1x1690933in", -1, unset, unset},
        {"custom_x_" + std::string(50, '1') + "x1mm", -1, unset, unset}, // 63 octets
        {"custom_" + std::string(300, 'a') + "_1x1mm", -1, unset, unset}, // longer than any size name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t x = unset, y = unset;
        std::vector<char> name(c.name.begin(), c.name.end());
        name.push_back('\0');
        EXPECT_EQ(getDimFromMediaSizeName(name.data(), &x, &y), c.result);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    EXPECT_EQ(getDimFromMediaSizeName(nullptr, nullptr, nullptr), -1);
}

// The size table's own names describe its own dimensions.
TEST(IppUtil, SizeTableNamesParseToTheirDimensions)
{
    IppPrinter printer;
    IppMedia media(printer);
    for (int row = 2; row < IppMedia::cMediaSizeRows; row++) {
        SCOPED_TRACE(media.getIppMediaSizeName(row));
        uint32_t x = 0, y = 0;
        ASSERT_EQ(getDimFromMediaSizeName(media.getIppMediaSizeName(row), &x, &y), 0);
        EXPECT_EQ(x, media.getMediaWidth(row));
        EXPECT_EQ(y, media.getMediaHight(row));
    }
}

TEST(IppUtil, PjlJobWrapper)
{
    struct Case {
        const char *what;
        const char *prefix, *name, *name2;
        int mode;
        std::string bytes;
    } cases[] = {
        {"the header", "@PJL JOB NAME=", "NWQS00000001", nullptr, 1,
         kUel + "@PJL USTATUS JOB=ON\r\n@PJL SET JOBID=ON\r\n@PJL JOB NAME=\"NWQS00000001\"\r\n"},
        {"the trailer", "@PJL EOJ NAME=", "NWQS00000001", nullptr, 2,
         kUel + "@PJL EOJ NAME=\"NWQS00000001\"\r\n" + kUel},
        {"two names", "@PJL JOB NAME=", "A", "B", 0, kUel + "@PJL JOB NAME=\"A\"\r\n@PJL JOB NAME=\"B\"\r\n"},
        {"the second name only", "@PJL JOB NAME=", nullptr, "B", 0, kUel + "@PJL JOB NAME=\"B\"\r\n"},
        {"no prefix", nullptr, "A", "B", 2, kUel + kUel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char out[256];
        memset(out, '#', sizeof out);
        char *end = ippAppendPjlJobToBuf(out, c.prefix, c.name, c.name2, c.mode);
        EXPECT_EQ(std::string(out, (size_t)(end - out)), c.bytes);
        EXPECT_EQ(*end, '#') << "no terminator";
    }
    EXPECT_EQ(ippAppendPjlJobToBuf(nullptr, "@PJL JOB NAME=", "A", nullptr, 1), nullptr);
}

TEST(IppUtil, JobNameInAReply)
{
    const std::string reply = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"NWQS12345678-01\"\r\nPAGES=1\r\n\f";
    struct Case {
        const char *what;
        std::string reply;
        const char *name;
        int result;
    } cases[] = {
        {"twelve characters", reply, "NWQS12345678", 0},
        {"fifteen characters", reply, "NWQS12345678-01", 0},
        {"another job", reply, "NWQS12345679", -1},
        {"no NAME", "@PJL USTATUS JOB\r\nEND\r\n\f", "NWQS12345678", -1},
        {"the name cut by the reply's end", "NAME=\"NWQS1234", "NWQS12345678", -1},
        {"the name exactly at the end", "NAME=\"NWQS12345678", "NWQS12345678", 0},
        {"NAME= at the very end", "NAME=", "NWQS12345678", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.reply);
        EXPECT_EQ(ipp_check_printer_job_name(b.data(), b.length, c.name), c.result);
    }
    // Names of another length are refused before the reply is read.
    Exact empty("");
    for (const char *name : {"NWQS123456789", "NWQS1234567", "", (const char *)nullptr})
        EXPECT_EQ(ipp_check_printer_job_name(empty.data(), 4096, name), -1);
}

TEST(IppUtil, NumbersInAReply)
{
    struct Case {
        const char *what;
        std::string reply;
        const char *keyword;
        int value, jobId;
    } cases[] = {
        {"a job status", "@PJL USTATUS JOB\r\nSTART\r\nID=17\r\nNAME=\"x\"\r\n\f", "ID", 17, 17},
        {"hexadecimal", "@PJL USTATUS JOB\r\nID = 0x1A\r\n\f", "ID", 26, 26},
        {"octal", "@PJL USTATUS JOB\r\nID=017\r\n\f", "ID", 15, 15},
        {"no number behind the =", "@PJL USTATUS JOB\r\nID=\r\n\f", "ID", 0, 0},
        {"the = only behind the form feed", "@PJL USTATUS JOB\r\nID\r\n\f@PJL ECHO =5\r\n\f", "ID", -1, -1},
        {"no ID", "@PJL USTATUS JOB\r\nEND\r\n\f", "ID", -1, -1},
        {"ID only in the next reply", "@PJL USTATUS JOB\r\nEND\r\n\f@PJL ECHO ID=5\r\n\f", "PAGES", -1, -1},
        {"the number ends the text", "@PJL USTATUS JOB\f ID=12", "ID", 12, -1},
        {"no job status", "@PJL ECHO ID=5\r\n\f", "ID", 5, -1},
        {"an open job status", "@PJL USTATUS JOB\r\nID=5\r\n", "ID", 5, -1},
        {"a count after its keyword", "@PJL USTATUS JOB\r\nPAGES=3\r\nID=8\r\n\f", "PAGES", 3, 8},
        {"saturated", "@PJL USTATUS JOB\r\nID=99999999999\r\n\f", "ID", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.reply);
        EXPECT_EQ(ipp_get_pjl_numeric_value(b.data(), b.length, c.keyword), c.value);
        EXPECT_EQ(ipp_get_job_id_from_pjl(b.data(), b.length), c.jobId);
    }
}

} // namespace
