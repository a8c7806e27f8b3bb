// The ARM side's run folder on a PC.
//
// Stand-ins of the ARM drivers keep their settings and the state they share between
// processes (the cpbsys board, the scanner's script, the two ends of a shared-memory channel)
// in one folder, so programs started side by side meet there and tests run apart.
//
// Contract
// --------
// armRunFolder()
//   The folder named by the environment setting ARMDRV_RUN_DIR (`./run scanner --root DIR`
//   sets it to DIR/arm), or "./run-state/arm" when it is unset or empty. The folder is made
//   (with its parents) at the first call; the name never ends in '/'. Thread-safe; the
//   setting is read once per process.
// armRunPath(name)
//   armRunFolder() + "/" + name. `name` is a plain relative name chosen by the stand-in
//   (never outside input).
#pragma once

#include <string>

namespace armdev {

const std::string& armRunFolder();
std::string armRunPath(const std::string& name);

}  // namespace armdev
