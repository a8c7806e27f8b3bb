#include "filepost.h"

int main(int argc, char** argv) {
  if (filepost_options(argc, argv) != FP_OPTS_OK) filepost_usage();
  filepost_prepare();
  int status = FP_EXIT_DONE;
  while (filepost_cycle(&status)) {
  }
  return status;
}
