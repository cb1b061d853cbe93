#pragma once
// The host of the integration tests: the test host in its re-entrant mode, which calls back
// into the plug-in from inside its callbacks as real hosts do. Whatever it asks from there must
// be answered, and answered with current values; the destructor fails the test otherwise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondrel/host/host.hpp"

namespace prismel::testing {

inline ondrel::host::HostOptions reentrant() {
  ondrel::host::HostOptions options;
  options.reentrant = true;
  return options;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line + "\n";
  }
  return out;
}

class CheckedHost : public ondrel::host::Host {
 public:
  CheckedHost() : Host(reentrant()) {}
  ~CheckedHost() { EXPECT_TRUE(reentry_failures().empty()) << joined(reentry_failures()); }
  CheckedHost(const CheckedHost&) = delete;
  CheckedHost& operator=(const CheckedHost&) = delete;
};

}  // namespace prismel::testing
