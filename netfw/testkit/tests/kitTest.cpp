// The test kit's run folders and its teardown check.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardHoldings.h"
#include "fwTestDevices.h"
#include "platformTestSupport.h"
#include "runFolder.h"
#include "vslMemLib.h"

namespace {

// Tests RunFolder and the check that compares the card's holdings before and after a test. The
// RunFolders fixture points TMPDIR at a folder of its own, and its tests look a folder up by path
// after its object has gone out of scope. The TeardownCheck test takes one resource at a time,
// expects cardBackTo to refuse and name it, then gives it back and expects agreement. Variable
// puts the environment back, so one case does not affect the next.
bool exists(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// An environment variable set (or, with null, unset) for a scope.
class Variable {
public:
    Variable(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        // Copied, because a later setenv may invalidate the pointer getenv gave.
        if (had_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Variable()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, not copied: the name must outlive the object, as the literals used here
    // do.
    const char *name_;
    bool had_;
    std::string old_;
};

// Each test's folders go under a folder of its own.
class RunFolders : public ::testing::Test {
protected:
    // Declared before tmp_, whose initializer reads its path; destruction runs the other way, so
    // TMPDIR is restored before this folder goes.
    RunFolder top_{"kit"};
    Variable tmp_{"TMPDIR", top_.c_str()};
};

TEST_F(RunFolders, AreMadeUnderTheTemporaryFolderAndGoWithTheirContents)
{
    ASSERT_TRUE(top_.ready());
    std::string path;
    {
        RunFolder f("made");
        ASSERT_TRUE(f.ready());
        path = f.path();
        // A backward search from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(path.rfind(top_.path() + "/made-", 0), 0u) << path;
        std::ofstream(f / "file") << "bytes";
        ASSERT_EQ(mkdir((f / "sub").c_str(), 0755), 0);
        std::ofstream(f / "sub/file") << "bytes";
        EXPECT_TRUE(exists(f / "sub/file"));
    }
    EXPECT_FALSE(exists(path));
}

TEST_F(RunFolders, AreReadyOnceTheirInitAnswersZero)
{
    // Static, so that the lambda can write it without a capture.
    static std::string given;
    RunFolder ok("init", [](const char *root) {
        given = root;
        return 0;
    });
    EXPECT_TRUE(ok.ready());
    EXPECT_EQ(given, ok.path());
    RunFolder refused("init", [](const char *) { return -1; });
    EXPECT_FALSE(refused.ready());
}

TEST_F(RunFolders, StayAfterAFailedRunOnlyWhenAsked)
{
    struct Case {
        const char *keep; // ZVK_KEEP_RUN_FOLDERS
        bool failed;
        bool stays;
    } cases[] = {
        {nullptr, true, false},
        {"0", true, false},
        {"1", false, false},
        {"1", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keep != nullptr ? c.keep : "unset") + (c.failed ? ", failed" : ", passed"));
        // Declared outside f's block, so it is still set when f's destructor runs.
        Variable keep("ZVK_KEEP_RUN_FOLDERS", c.keep);
        std::string path;
        {
            RunFolder f("case");
            path = f.path();
            if (c.failed)
                f.failed();
        }
        EXPECT_EQ(exists(path), c.stays);
    }
}

// What a test may take of the card and give back.
struct Taking {
    const char *what; // in the check's report
    std::function<void()> take, giveBack;
};

const char kDevice[] = "/kit/bare";

class TeardownCheck : public ::testing::Test {
protected:
    // Before the tests (and the check's count): the device, and a first task, which makes the
    // task library's hook semaphores (they stay).
    static void SetUpTestSuite()
    {
        ASSERT_NE(fwBareDeviceCreate(kDevice), nullptr);
        std::function<void()> body = [] {};
        int tid = spawnTask("tKitFirst", 100, &body);
        ASSERT_TRUE(eventually([&] { return taskGone(tid); }));
    }
};

TEST_F(TeardownCheck, NamesWhatATestKeptAndLetsGoWhatItGaveBack)
{
    // Shared by the heap and DMA pool rows, which do not overlap: each gives back before the next
    // takes.
    void *block = nullptr;
    int fd = -1, tid = -1;
    // Written by the test and read by the held task, hence atomic.
    std::atomic<bool> release{false};
    std::function<void()> body = [&] {
        while (!release.load())
            taskDelay(1);
    };
    const Taking takings[] = {
        {"heap", [&] { block = VANTOR_malloc(100); }, [&] { VANTOR_free(block); }},
        {"DMA pool", [&] { block = cacheDmaMalloc(100); }, [&] { cacheDmaFree(block); }},
        {"descriptors: ", [&] { fd = zvk_open(kDevice, 2, 0); }, [&] { zvk_close(fd); }},
        {"new tKitHeld",
         [&] {
             // Reset before the task starts, since a true left from an earlier release would end
             // its loop at once.
             release = false;
             tid = spawnTask("tKitHeld", 100, &body);
         },
         [&] {
             release = true;
             ASSERT_TRUE(eventually([&] { return taskGone(tid); }));
         }},
    };
    for (const Taking &t : takings) {
        SCOPED_TRACE(t.what);
        CardHoldings before = cardHoldings();
        t.take();
        testing::AssertionResult kept = cardBackTo(before, 20);
        EXPECT_FALSE(kept);
        EXPECT_THAT(kept.message(), testing::HasSubstr(t.what));
        // Counted while the resource is still held, to check below that holding less than at the
        // start passes too.
        CardHoldings taken = cardHoldings();
        t.giveBack();
        EXPECT_TRUE(cardBackTo(before));
        EXPECT_TRUE(cardBackTo(taken, 0)) << "what a test gives back is no fault of it";
    }
}

} // namespace
