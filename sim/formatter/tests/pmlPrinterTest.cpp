// The printer's PML table: request bytes in, reply bytes out, as tables; the fixture text.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "pmlPrinter.h"

namespace {

using formatter::PmlPrinter;
using Bytes = std::vector<uint8_t>;

// Feeds raw request bytes to a PmlPrinter and compares the replies, mostly whole and byte for
// byte, so the tables pin the wire format as well as the values. The Printer tests can share one
// printer, which SetUp refills from this text; tests of built-in objects, bad fixtures and the
// stored UUID build printers of their own. A reply opens with the request's code plus 0x80 and a
// status byte; the object's name and a value follow unless the request was malformed or the object
// unknown. Case tables run top to bottom on one printer, so a set is visible to later gets.
const char kFixture[] = R"(# a comment
1.1.3.6 string "Rev 1" # a "#" in a comment
2.5.1.1.1.1 int -2
2.10.2.1.4.1.1 int 300   # 300 takes two bytes
3.2.2 enum 254
3.3.2.1.2.1 oid 1.3.200
4.1 binary 0x0aff
4.2 binary "a # in \"text\""
)";

PmlPrinter &printer()
{
    // Built on first use and kept for the whole run, so a test's writes outlive that test unless
    // the table is reset.
    static PmlPrinter p;
    return p;
}

class Printer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before loading because load() can also add to a filled table, as the supply
        // level test below does; objects set by an earlier test must not mix with the fixture. If
        // the load fails, the ASSERT keeps the test body from running.
        printer().clear();
        std::string error;
        ASSERT_TRUE(printer().load(kFixture, &error)) << error;
    }
    // For an empty request data() may be null, so answer() has to go by the size of 0 before it
    // reads a byte.
    Bytes ask(const Bytes &request) { return printer().answer(request.data(), request.size()); }
};

TEST_F(Printer, AnswersAsThePrinterDoes)
{
    struct Case {
        const char *name;
        Bytes request, reply;
    };
    // Name and value both carry a length byte. "Rev 1" comes back as type 0x10 with length 7: the
    // two prefix bytes 0x01 0x15 and five characters. An int is four bytes, high byte first, so -2
    // is FF FF FF FE. In an object id, 200 goes out as 0x81 followed by the byte 200. Get-next
    // after 2.10.2.1.4.1.1 must reach 3.2.2, not 2.5.1.1.1.1, which holds only if components are
    // compared as numbers and not as text. Refusals 0x85 and 0x86 still name the object, with the
    // empty value 0x1C 0x00.
    const Case cases[] = {
        {"get of a string keeps its prefix",
         {0x00, 0x00, 0x04, 1, 1, 3, 6},
         {0x80, 0x00, 0x00, 0x04, 1, 1, 3, 6, 0x10, 0x07, 0x01, 0x15, 'R', 'e', 'v', ' ', '1'}},
        {"get of a signed integer",
         {0x00, 0x00, 0x06, 2, 5, 1, 1, 1, 1},
         {0x80, 0x00, 0x00, 0x06, 2, 5, 1, 1, 1, 1, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"get of an object-id value",
         {0x00, 0x00, 0x06, 3, 3, 2, 1, 2, 1},
         {0x80, 0x00, 0x00, 0x06, 3, 3, 2, 1, 2, 1, 0x00, 0x04, 1, 3, 0x81, 200}},
        {"get of an unknown object", {0x00, 0x00, 0x02, 2, 5}, {0x80, 0x83}},
        {"get-next of a name between objects",
         {0x01, 0x00, 0x02, 2, 5},
         {0x81, 0x00, 0x00, 0x06, 2, 5, 1, 1, 1, 1, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"get-next goes on into the next namespace",
         {0x01, 0x00, 0x07, 2, 10, 2, 1, 4, 1, 1},
         {0x81, 0x00, 0x00, 0x03, 3, 2, 2, 0x04, 0x04, 0x00, 0x00, 0x00, 0xFE}},
        {"get-next past the last object", {0x01, 0x00, 0x02, 4, 2}, {0x81, 0x86, 0x00, 0x02, 4, 2, 0x1C, 0x00}},
        {"get-next of a multi-byte component",
         {0x01, 0x00, 0x05, 2, 10, 2, 0x81, 0x80},
         {0x81, 0x00, 0x00, 0x03, 3, 2, 2, 0x04, 0x04, 0x00, 0x00, 0x00, 0xFE}},
        {"set of another type is refused",
         {0x04, 0x00, 0x06, 2, 5, 1, 1, 1, 1, 0x04, 0x04, 0, 0, 0, 1},
         {0x84, 0x85, 0x00, 0x06, 2, 5, 1, 1, 1, 1, 0x1C, 0x00}},
        {"set of an unknown object", {0x04, 0x00, 0x02, 2, 7, 0x08, 0x04, 0, 0, 0, 1}, {0x84, 0x83}},
        {"set of the card's protocol table is kept",
         {0x04, 0x00, 0x06, 1, 6, 3, 1, 4, 2, 0x04, 0x04, 0, 0, 0, 3},
         {0x84, 0x00, 0x00, 0x06, 1, 6, 3, 1, 4, 2, 0x04, 0x04, 0, 0, 0, 3}},
        {"get of a text holding # and quotes",
         {0x00, 0x00, 0x02, 4, 2},
         {0x80, 0x00, 0x00, 0x02, 4, 2, 0x14, 0x0D, 'a', ' ', '#', ' ', 'i', 'n', ' ', '"', 't', 'e', 'x', 't', '"'}},
        {"enable trap", {0x05, 0x00, 0x02, 2, 5}, {0x85, 0x00, 0x00, 0x02, 2, 5, 0x1C, 0x00}},
        {"an object-id item past the end", {0x00, 0x00, 0x09, 2, 5}, {0x80, 0x80}},
        {"a bad lead byte", {0x00, 0x00, 0x02, 0x85, 1}, {0x80, 0x80}},
        {"bytes after a get", {0x00, 0x00, 0x01, 2, 0x1C}, {0x80, 0x80}},
        {"a set whose value runs past the end", {0x04, 0x00, 0x01, 2, 0x08, 0x04, 0}, {0x84, 0x80}},
        {"an empty request", {}, {0x80, 0x80}},
    };
    // The printer is not refilled between cases, so a new case that changes an object also changes
    // what the cases after it read.
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.name;
}

TEST_F(Printer, KeepsWhatIsWrittenAndScriptsNotNow)
{
    // 0x012C is 300, written over the fixture's -2. Index 1 is the status byte; the get that
    // follows proves the value was stored and not merely echoed.
    EXPECT_EQ(ask({0x04, 0x00, 0x06, 2, 5, 1, 1, 1, 1, 0x08, 0x04, 0, 0, 0x01, 0x2C})[1], 0x00);
    EXPECT_EQ(ask({0x00, 0x00, 0x06, 2, 5, 1, 1, 1, 1}),
              (Bytes{0x80, 0x00, 0x00, 0x06, 2, 5, 1, 1, 1, 1, 0x08, 0x04, 0, 0, 0x01, 0x2C}));
    // The script is put on 3.2.2, while the request names 3.2.1: a get-next is refused by the
    // object it lands on, and the reply names that object. The count of 1 is used up by the first
    // request, so the same request then succeeds.
    printer().notNow({3, 2, 2}, 1);
    EXPECT_EQ(ask({0x01, 0x00, 0x03, 3, 2, 1}), (Bytes{0x81, 0x87, 0x00, 0x03, 3, 2, 2, 0x1C, 0x00}));
    EXPECT_EQ(ask({0x01, 0x00, 0x03, 3, 2, 1})[1], 0x00) << "not now only as often as scripted";
}

TEST_F(Printer, RefusesABadFixtureWhole)
{
    // The first text has a good line before the bad one, so it shows that nothing read before an
    // error is kept. The others each break one rule, such as a negative enum, an empty id
    // component or half a byte of hex.
    const char *bad[] = {
        "2.1 int 1\n2.2 int x\n", "2.1 enum -1\n", "2.1 oid 1..2\n", "2.1 binary 0x0\n", "2.1 null 3\n",
        "2.1 float 3\n",          "2.x int 1\n",   "delay -5\n",     "silent 2\n",       "silent\n",
    };
    for (const char *text : bad) {
        // A new printer for each text, so the empty table checked below cannot owe anything to the
        // text before.
        PmlPrinter p;
        std::string error;
        EXPECT_FALSE(p.load(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_TRUE(p.objects().empty()) << text;
    }
    PmlPrinter p;
    EXPECT_TRUE(p.load(PmlPrinter::defaultObjects()));
    // A loose lower bound, so built-in objects can be added without touching this test.
    EXPECT_GT(p.objects().size(), 10u);
}

// The virtual printer's objects that the card's status pages read, as a get answers them.
TEST(DefaultPrinter, HoldsWhatTheStatusPagesRead)
{
    PmlPrinter p;
    ASSERT_TRUE(p.load(PmlPrinter::defaultObjects()));
    struct Case {
        const char *name;
        Bytes request, reply;
    };
    // The value lengths include the prefix: the serial number's 0x0C is 2 + 10 characters. The
    // page counter's 0x3039 is 12345.
    const Case cases[] = {
        {"serial number, a string", {0x00, 0x00, 0x04, 1, 1, 3, 3}, {0x80, 0x00, 0x00, 0x04, 1,   1,   3,   3,
                                                                     0x10, 0x0C, 0x01, 0x15, 'Q', 'V', '4', '1',
                                                                     '0',  '0',  '0',  '0',  '0', '1'}},
        {"product number",
         {0x00, 0x00, 0x04, 1, 1, 3, 1},
         {0x80, 0x00, 0x00, 0x04, 1, 1, 3, 1, 0x10, 0x09, 0x01, 0x15, 'C', 'B', '4', '1', '0', '0', 'A'}},
        {"engine page counter",
         {0x00, 0x00, 0x05, 1, 4, 1, 2, 5},
         {0x80, 0x00, 0x00, 0x05, 1, 4, 1, 2, 5, 0x08, 0x04, 0, 0, 0x30, 0x39}},
        {"duplex unit",
         {0x00, 0x00, 0x07, 2, 13, 4, 1, 9, 1, 2},
         {0x80, 0x00, 0x00, 0x07, 2, 13, 4, 1, 9, 1, 2, 0x04, 0x04, 0, 0, 0, 3}},
        {"network preference",
         {0x00, 0x00, 0x04, 1, 1, 25, 59},
         {0x80, 0x00, 0x00, 0x04, 1, 1, 25, 59, 0x08, 0x04, 0, 0, 0, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(p.answer(c.request.data(), c.request.size()), c.reply) << c.name;
    // A supply level a fault line sets, as the fault switch does.
    ASSERT_TRUE(p.load("2.11.1.1.9.1.1 int -3\nsilent 0\n"));
    // The object just loaded is read back over the wire: -3 as four bytes is FF FF FF FD.
    const Bytes level = {0x00, 0x00, 0x07, 2, 11, 1, 1, 9, 1, 1};
    EXPECT_EQ(p.answer(level.data(), level.size()),
              (Bytes{0x80, 0x00, 0x00, 0x07, 2, 11, 1, 1, 9, 1, 1, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xFD}));
}

// The cloud print service's objects as the card's cloud manager reads and writes them: none on
// the default printer, its support and the seven status objects with them (the texts the card
// sets read back with their symbol-set prefix, as the card's pages skip it), and the panel's
// localisation row whose texts carry their prefix.
TEST(CloudPrinter, AnswersWhatTheCloudManagerAsks)
{
    PmlPrinter plain, cloud;
    ASSERT_TRUE(plain.load(PmlPrinter::defaultObjects()));
    ASSERT_TRUE(cloud.load(PmlPrinter::defaultObjects()));
    std::string error;
    ASSERT_TRUE(cloud.offerCloud(&error)) << error;
    const Bytes support = {0x00, 0x00, 0x04, 1, 1, 25, 31};
    EXPECT_EQ(plain.answer(support.data(), support.size()), (Bytes{0x80, 0x83})) << "the default printer offers none";
    struct Case {
        const char *name;
        Bytes request, reply;
    };
    // Order matters here: the address is set before it is read back. The card writes 3 bytes and
    // the echo has 3, but the later get has 5, as the prefix is added. The localisation index
    // reads 2, and the language and country names end in that same 2.
    const Case cases[] = {
        {"support, 2 or more", support, {0x80, 0x00, 0x00, 0x04, 1, 1, 25, 31, 0x08, 0x04, 0, 0, 0, 2}},
        {"the e-mail address as the card writes it, without a prefix",
         {0x04, 0x00, 0x04, 1, 1, 25, 21, 0x10, 0x03, 'a', '@', 'b'},
         {0x84, 0x00, 0x00, 0x04, 1, 1, 25, 21, 0x10, 0x03, 'a', '@', 'b'}},
        {"read back as the printer's text, prefix first",
         {0x00, 0x00, 0x04, 1, 1, 25, 21},
         {0x80, 0x00, 0x00, 0x04, 1, 1, 25, 21, 0x10, 0x05, 0x01, 0x15, 'a', '@', 'b'}},
        {"the interface, an integer",
         {0x04, 0x00, 0x04, 1, 1, 25, 25, 0x08, 0x04, 0, 0, 0, 4},
         {0x84, 0x00, 0x00, 0x04, 1, 1, 25, 25, 0x08, 0x04, 0, 0, 0, 4}},
        {"the printer code is a text",
         {0x04, 0x00, 0x04, 1, 1, 25, 23, 0x08, 0x04, 0, 0, 0, 4},
         {0x84, 0x85, 0x00, 0x04, 1, 1, 25, 23, 0x1C, 0x00}},
        {"the localisation index",
         {0x00, 0x00, 0x06, 2, 5, 1, 1, 10, 1},
         {0x80, 0x00, 0x00, 0x06, 2, 5, 1, 1, 10, 1, 0x08, 0x04, 0, 0, 0, 2}},
        {"its language, prefix first",
         {0x00, 0x00, 0x07, 2, 7, 1, 1, 2, 1, 2},
         {0x80, 0x00, 0x00, 0x07, 2, 7, 1, 1, 2, 1, 2, 0x10, 0x04, 0x01, 0x15, 'e', 'n'}},
        {"its country",
         {0x00, 0x00, 0x07, 2, 7, 1, 1, 3, 1, 2},
         {0x80, 0x00, 0x00, 0x07, 2, 7, 1, 1, 3, 1, 2, 0x10, 0x04, 0x01, 0x15, 'U', 'S'}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cloud.answer(c.request.data(), c.request.size()), c.reply) << c.name;
    PmlPrinter::Object o;
    for (uint32_t object = 19; object <= 25; object++)
        EXPECT_TRUE(cloud.get({1, 1, 25, object}, &o)) << "status object 1.1.25." << object;
}

// The UUID of the run folder's file: made once, kept, a damaged file made anew, a fixture's
// object left as it is.
TEST_F(Printer, KeepsTheRunFoldersUuid)
{
    // A writable array, because mkdtemp() replaces the X's in place.
    char folder[] = "/tmp/pml-uuid-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/printer-uuid";
    // Opens the file anew on each call, so it sees what is on disk at that moment; a missing file
    // gives an empty string.
    auto stored = [&] {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    // A failed get yields a default object, so the comparisons below fail instead of seeing a
    // half-filled one.
    auto served = [](PmlPrinter &p) {
        PmlPrinter::Object o;
        return p.get({1, 1, 3, 24, 0}, &o) ? o : PmlPrinter::Object{};
    };
    PmlPrinter first, again, other;
    const std::string uuid = first.keepUuid(path);
    // An ASSERT, since the next line indexes into the text. 36 is 32 hex digits and 4 hyphens;
    // index 14 (8 + 1 + 4 + 1) opens the third group, where a random UUID has its version, 4.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_EQ(stored(), uuid);
    Bytes expect = {0x01, 0x15};
    expect.insert(expect.end(), uuid.begin(), uuid.end());
    EXPECT_EQ(served(first).value, expect);
    EXPECT_EQ(served(first).type, 0x10);
    // This printer has never seen the UUID, so it can only have come from the file.
    EXPECT_EQ(again.keepUuid(path), uuid) << "kept across a restart";

    {
        // The temporary stream truncates the file and is closed at the end of the statement, so
        // the text is on disk before keepUuid() reads it.
        std::ofstream(path) << "not-a-uuid\n";
    }
    const std::string made = other.keepUuid(path);
    EXPECT_EQ(made.size(), 36u);
    EXPECT_NE(made, uuid);
    EXPECT_EQ(stored(), made);

    PmlPrinter fixture;
    // The object is already loaded when keepUuid() runs, so its text wins over the file and comes
    // back without the prefix.
    ASSERT_TRUE(fixture.load("1.1.3.24.0 string \"given\"\n"));
    EXPECT_EQ(fixture.keepUuid(path), "given");
    EXPECT_EQ(stored(), made) << "the file is left alone";
    // The file goes first, as rmdir() removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
