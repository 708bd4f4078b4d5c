// Tests that lay out network namespaces with a veth pair: the kernel marks a
// link up a moment after "ip link set ... up" (once both ends are up). A
// datagram sent before that may be lost, and the address lookup then asks
// again only after a second, longer than the service's short waits.
#pragma once
#include <unistd.h>

#include <chrono>
#include <string>

#include "shell_run.h"

namespace nettest {

// True once dev, in the calling thread's namespace, reads "state UP".
inline bool link_up(const std::string& dev, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string out;
    if (shell_run({"ip", "-o", "link", "show", "dev", dev}, "", &out) == 0 && out.find(" state UP ") != std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(10 * 1000);
  }
}

}  // namespace nettest
