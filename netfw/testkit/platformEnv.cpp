// Linked into a test binary: the platform comes up before its first test.
#include <gtest/gtest.h>

#include "platformUp.h"

namespace {

class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { vslTestPlatformUp(); }
};

const auto *const registered = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

} // namespace
