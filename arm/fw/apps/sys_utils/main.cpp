// detect_app: the detection server of the ARM side (TCP 9333) and its log (TCP 9444).
#include "detectApp.h"

#include <cstdio>

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (detectServerStart() != 0) return -1;
  detectServerRun();
}
