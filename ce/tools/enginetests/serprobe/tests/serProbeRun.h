// A SerProbe run in the test's process: the program's entry on these arguments, its console text
// and exit code.
#pragma once

#include "SerProbe.h"
#include "harnessRun.h"

using SerProbeRun = HarnessRun;

inline SerProbeRun runSerProbe(const std::vector<std::string> &args)
{
    return runHarnessEntry(serprobe::SerProbeMain, u"SerProbe", args);
}
