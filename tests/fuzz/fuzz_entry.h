// What the libFuzzer entry points share: a fault found by the checks ends
// the run like a crash, so that libFuzzer keeps the input that found it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Standard error as it was at start: run with -close_fd_mask=3, the code
// under test writes into /dev/null, but a fault must still be seen.
inline int fault_report_fd() {
  static const int fd = dup(2);
  return fd;
}

inline void abort_on_fault(const std::string& fault) {
  if (fault.empty()) return;
  dprintf(fault_report_fd(), "fuzz check failed: %s\n", fault.c_str());
  std::abort();
}

#define LODRIN_FUZZ_ENTRY(one_input)                                       \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                     \
    fault_report_fd();                                                     \
    return 0;                                                              \
  }                                                                        \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    abort_on_fault(one_input(data, size));                                 \
    return 0;                                                              \
  }
