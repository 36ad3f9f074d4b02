#pragma once
// Runs a command line for a test and keeps what it printed.

#include <cstdio>
#include <string>

namespace testing_support {

struct Finished {
  int status = -1;     // as waitpid gives it
  std::string output;  // stdout and stderr together
};

// exec: the shell gives way to the command, so a signal that ends it is seen as one.
inline Finished RunCommand(const std::string& cmd) {
  Finished r;
  FILE* p = popen(("exec " + cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  r.status = pclose(p);
  return r;
}

}  // namespace testing_support
