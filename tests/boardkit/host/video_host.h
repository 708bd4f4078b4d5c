// The host's video-chip drivers in the tests: the four registration
// functions fill the chosen slots with recorders (the rest keep the
// library's defaults) and keep the hooks and device table they were given.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_nodes.h"
#include "hal_video_ic.h"

namespace bkfake {

enum Vic_kind { vk_gsv2001, vk_gsv2002, vk_gsv20xx, vk_it6264, vk_count };

struct Vic_call {
  int kind;
  int slot;
  std::vector<uintptr_t> args;  // pointers as numbers
  bool operator==(const Vic_call& o) const {
    return kind == o.kind && slot == o.slot && args == o.args;
  }
};

class Vic_host {
 public:
  static Vic_host& get();
  // Slots the registrations fill: 0, 1, 3, 6, 8, 17, 18, 20 and 34 at start.
  std::set<int> fill = {0, 1, 3, 6, 8, 17, 18, 20, 34};
  std::set<uint32_t> init_fails;  // devices whose InitFunc gives 4
  video_ic_platform_t* hooks[vk_count] = {};
  video_ic_dev_cfg_t* table[vk_count] = {};
  int registrations[vk_count] = {};

  void record(Vic_call c);
  std::vector<Vic_call> calls();
  // Calls other than the loops' periodic slot 1.
  std::vector<Vic_call> bring_up_calls();
  int count(int kind, int slot, const std::vector<uintptr_t>& args);
  Signal signal;

 private:
  std::mutex m_;
  std::vector<Vic_call> calls_;
};

}  // namespace bkfake
