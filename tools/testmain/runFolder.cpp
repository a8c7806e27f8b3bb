// Run folders of tests: made under the temporary folder, removed unless kept after a failure.
#include "runFolder.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

bool keepFailedRuns()
{
    const char *keep = getenv("ZVK_KEEP_RUN_FOLDERS");
    return keep != nullptr && *keep != '\0' && strcmp(keep, "0") != 0;
}

// A failure of the binary's tests so far, the running test's among them.
bool testsFailed() { return testing::UnitTest::GetInstance()->Failed() || testing::Test::HasFailure(); }

} // namespace

RunFolder::RunFolder(const char *name, int (*init)(const char *root))
{
    const char *top = getenv("TMPDIR");
    std::string pattern = std::string(top != nullptr && *top != '\0' ? top : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        return;
    path_ = pattern;
    ready_ = init == nullptr || init(path_.c_str()) == 0;
}

RunFolder::~RunFolder()
{
    if (path_.empty())
        return;
    if (keepFailedRuns() && (failed_ || testsFailed())) {
        fprintf(stderr, "run folder kept: %s\n", path_.c_str());
        return;
    }
    int saved = errno;
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    errno = saved;
}
