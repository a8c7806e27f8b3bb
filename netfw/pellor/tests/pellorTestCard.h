// The cloud connector's tests: the data manager with the connector's keys and the keys of other
// modules that it reads, and a printer whose PML objects a table answers.
#ifndef PELLOR_TEST_CARD_H
#define PELLOR_TEST_CARD_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"

// The printer's PML objects: integers (type 8) and texts (type 16, sent with the two-byte
// symbol-set prefix). A missing object fails as an unknown one does.
struct PmlTable {
    std::map<std::vector<uint32_t>, std::vector<uint8_t>> objects;
    void text(std::vector<uint32_t> oid, const std::string &value);
    void integer(std::vector<uint32_t> oid, int32_t value);
    void clear()
    {
        objects.clear();
        sets.clear();
    }
    // The sets the card made, in order: the object's last arc and the value (an integer's
    // decimal text, or the text).
    std::vector<std::pair<uint32_t, std::string>> sets;
};
extern PmlTable g_pml;

// The printer of the identity fixture: model "QV LaserPrinter 4100", serial "CN12345678",
// model number "CQ999A", firmware revision "20261201.1", localisation index 3 with country
// "GB" and language "en"; MAC 00:11:22:33:44:AA.
void pmlFixturePrinter();

// The data manager (and what the level adds), the connector's keys and the records (once per
// binary).
testing::AssertionResult pellorCardUp(CardLevel level = CardLevel::DataManager);

#endif
