// The last listener request (SOCKET_NET_SET) the simulator received.
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "support/sim_process.h"
#include "unix/unix_socket.h"

namespace simtest {

// False when none was received or it does not parse.
inline bool last_net_set(Sim& sim, ApiNetInfoPb* p_msg) {
  json_t log = sim.entries(SOCKET_NET_SET);
  cJSON* p_last = nullptr;
  cJSON* it;
  cJSON_ArrayForEach(it, log.get("entries")) p_last = it;
  if (p_last == nullptr) return false;
  const std::string s = str(p_last, "data");
  std::vector<uint8_t> data;
  for (size_t i = 0; i + 1 < s.size(); i += 2) data.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return p_msg->ParseFromArray(data.data(), static_cast<int>(data.size()));
}

}  // namespace simtest
