// Helpers of the platform tests: waiting for other tasks, capturing what code prints, and
// spawning a task that runs a test's lambda.
#ifndef PLATFORM_TEST_SUPPORT_H
#define PLATFORM_TEST_SUPPORT_H

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "eventually.h"
#include "printed.h"
#include "vslTaskLib.h"

// A task that runs body; the function object lives until the task has ended (the caller keeps
// it alive).
inline int lambdaEntry(int arg, int, int, int, int, int, int, int, int, int)
{
    (*(std::function<void()> *)arg)();
    return 0;
}

inline int spawnTask(const char *name, int priority, std::function<void()> *body)
{
    return taskSpawn(name, priority, 0, 8192, lambdaEntry, (int)body, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The task's thread has ended (or the id is no longer a task of the table).
inline bool taskGone(int tid) { return taskIdVerify(tid) == -1; }

#endif
