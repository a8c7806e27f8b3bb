// The objects of the printer's trap datagrams, each datagram in a buffer of exactly its length:
// what the card makes of the printer alert and the engine error mask, and the single-object
// datagrams it forwards.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "pmlTrapWalk.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Seen {
    int kind;
    std::vector<uint32_t> id;
    uint8_t type;
    bool valid;
    uint32_t mask;
    PmlPrinterAlert alert;
    Bytes single;
};

int keep(const PmlTrapObject *o, void *cookie)
{
    auto *seen = (std::vector<Seen> *)cookie;
    Seen s{o->kind,
           std::vector<uint32_t>(o->record.oid, o->record.oid + o->record.oidLength),
           o->record.type,
           o->kind == PML_TRAP_ENGINE_MASK ? o->maskValid != 0 : o->alertValid != 0,
           o->mask,
           o->alert,
           Bytes(o->single, o->single + o->singleLength)};
    seen->push_back(s);
    return 0;
}

std::vector<Seen> walk(const Bytes &datagram)
{
    std::vector<Seen> seen;
    std::vector<uint8_t> exact(datagram); // exactly its length
    pmlTrapWalk(exact.data(), (int)exact.size(), keep, &seen);
    return seen;
}

Bytes alertObject(size_t valueBytes)
{
    Bytes b = {0x00, 0x03, 0x01, 0x06, 0x02, 0x20, (uint8_t)valueBytes};
    const uint32_t fields[6] = {7, 3, 6, 0x10002, 10003, 3};
    for (size_t k = 0; k < valueBytes; k++)
        b.push_back((uint8_t)(fields[k / 4] >> (24 - 8 * (k % 4))));
    return b;
}

Bytes maskObject(const Bytes &mask)
{
    Bytes b = {0x00, 0x05, 0x01, 0x04, 0x01, 0x02, 0x01, 0x14, (uint8_t)mask.size()};
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
}

Bytes trap(std::initializer_list<Bytes> objects)
{
    Bytes d = {0x07};
    for (const Bytes &o : objects)
        d.insert(d.end(), o.begin(), o.end());
    return d;
}

TEST(PmlTrapWalk, TheAlertFirstThenAnotherObjectAlone)
{
    Bytes cover = {0x00, 0x07, 0x02, 0x06, 0x01, 0x01, 0x03, 0x01, 0x01, 0x08, 0x04, 0, 0, 0, 3};
    Bytes d = trap({alertObject(24), cover});
    std::vector<Seen> seen = walk(d);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, PML_TRAP_PRINTER_ALERT);
    ASSERT_TRUE(seen[0].valid);
    const PmlPrinterAlert &a = seen[0].alert;
    EXPECT_EQ(a.index, 7);
    EXPECT_EQ(a.severity, 3);
    EXPECT_EQ(a.group, 6);
    EXPECT_EQ(a.groupIndex, 0x10002u) << "the group index keeps all 32 bits";
    EXPECT_EQ(a.location, 10003);
    EXPECT_EQ(a.code, 3);
    EXPECT_EQ(seen[0].single, trap({alertObject(24)})) << "the first object: the datagram up to the next";
    EXPECT_EQ(seen[1].kind, PML_TRAP_OTHER);
    EXPECT_EQ(seen[1].id, (std::vector<uint32_t>{2, 6, 1, 1, 3, 1, 1}));
    EXPECT_EQ(seen[1].single, trap({cover})) << "a later object is led by 0x07";
}

TEST(PmlTrapWalk, EngineMasksOfOneToFourBytes)
{
    struct Case {
        Bytes mask;
        bool valid;
        uint32_t value;
    } cases[] = {
        {{0x40, 0x01}, true, 0x4001},
        {{0x01}, true, 1},
        {{0x80, 0, 0, 1}, true, 0x80000001},
        {{1, 0, 0, 0, 0}, false, 0}, // longer than 32 bits: passed over
        {{}, false, 0},
    };
    for (const Case &c : cases) {
        std::vector<Seen> seen = walk(trap({maskObject(c.mask)}));
        ASSERT_EQ(seen.size(), 1u) << c.mask.size();
        EXPECT_EQ(seen[0].kind, PML_TRAP_ENGINE_MASK);
        EXPECT_EQ(seen[0].valid, c.valid) << c.mask.size();
        if (c.valid) {
            EXPECT_EQ(seen[0].mask, c.value);
        }
    }
}

TEST(PmlTrapWalk, AnAlertWithoutItsSixNumbersAndBrokenDatagrams)
{
    Bytes shortAlert = trap({alertObject(23)});
    ASSERT_EQ(shortAlert.size(), 31u);
    std::vector<Seen> seen = walk(shortAlert);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].valid);
    // the alert's fields come from its own value, not from the datagram's first bytes
    Bytes later = trap({maskObject({1}), alertObject(24)});
    seen = walk(later);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].valid);
    EXPECT_EQ(seen[1].alert.location, 10003);
    // a datagram that does not decode, one cut short, one too long, no trap
    Bytes cut = trap({alertObject(24)});
    cut.resize(cut.size() - 3);
    Bytes big(PML_TRAP_MAX_DATAGRAM + 1, 0);
    big[0] = 0x07;
    for (const Bytes &bad : {Bytes{0x07}, Bytes{0x07, 0x00}, cut, big, Bytes{0x80, 0x00, 0x03, 1, 6, 2}})
        EXPECT_TRUE(walk(bad).empty()) << bad.size();
    // objects before the broken one are served
    Bytes tail = trap({maskObject({1})});
    tail.push_back(0x00);
    tail.push_back(0x09);
    EXPECT_EQ(walk(tail).size(), 1u);
}

} // namespace
