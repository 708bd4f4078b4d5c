// Small helpers of the driver tests: a tree printed unformatted and the
// lines of a captured log that hold a text.
#pragma once
#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"

namespace drivertest {

inline std::string print(const cJSON* j) {
  mio_json_text t(cJSON_PrintUnformatted(j));
  return t ? t.get() : "";
}

inline std::vector<std::string> lines_with(const std::string& log, const std::string& what) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.find(what) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace drivertest
