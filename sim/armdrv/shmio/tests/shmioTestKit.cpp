// The test binary's run folder (see shmioTestKit.h).
#include "shmioTestKit.h"

namespace {

::testing::Environment* const runFolder = ::testing::AddGlobalTestEnvironment(new shmiotest::RunFolder);

}  // namespace
