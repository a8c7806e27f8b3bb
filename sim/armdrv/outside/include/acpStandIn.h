// What the detection accelerator "/tmp/acp" has been asked, for tests.
#pragma once

namespace armdrv {

// Grid searches carried out since the process started, and how many found the grid.
int acpDetects();
int acpFinds();

}  // namespace armdrv
