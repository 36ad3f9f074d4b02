#pragma once
// Calls into parts of the game that are still to come (server sync, attribution, haptics) are
// made by their names through here; until those parts exist each call is kept in this list,
// where tests can see that it was made and with what.

#include <string>
#include <vector>

namespace progress {

class LaterCalls {
 public:
  static void Record(std::string call) { Calls().push_back(std::move(call)); }
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }
  static int Count(const std::string& call) {
    int n = 0;
    for (const auto& c : Calls()) n += c == call ? 1 : 0;
    return n;
  }
  static void Clear() { Calls().clear(); }
};

}  // namespace progress
