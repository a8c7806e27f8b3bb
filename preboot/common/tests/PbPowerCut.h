// The model of the variable stores' power-cut tests: what a store must hold after random sets,
// replaces and deletes, some of them cut part-way.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pbtest {

typedef std::vector<unsigned char> CutBytes;

class CutModel {
public:
    // An operation that ran to its end: committed when it succeeded.
    void finished(const std::string &name, bool remove, const CutBytes &value, bool succeeded)
    {
        if (!succeeded)
            return;
        if (remove)
            values.erase(name);
        else
            values[name] = value;
    }
    // After a cut: the store holds the value from before the operation or the one after it;
    // the model takes what it holds.
    ::testing::AssertionResult settled(const std::string &name, bool remove, const CutBytes &value,
                                       const std::optional<CutBytes> &now)
    {
        std::optional<CutBytes> before = values.count(name) ? std::optional<CutBytes>(values[name]) : std::nullopt;
        std::optional<CutBytes> after = remove ? std::nullopt : std::optional<CutBytes>(value);
        if (now != before && now != after)
            return ::testing::AssertionFailure() << name << " holds neither the old nor the new value";
        if (now)
            values[name] = *now;
        else
            values.erase(name);
        return ::testing::AssertionSuccess();
    }
    std::map<std::string, CutBytes> values;
};

} // namespace pbtest
