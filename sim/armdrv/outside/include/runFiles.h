// Files of the ARM run folder that the stand-ins share with tests: settings read line by line
// and traces appended line by line.
#pragma once

#include <string>

namespace armdrv {

// True when the run folder's file `name` holds this whole line.
bool runFileHasLine(const std::string& name, const std::string& line);
// Appends the line (and a line end) to the run folder's file `name`; nothing when it cannot.
void runFileAppend(const std::string& name, const std::string& line);

}  // namespace armdrv
