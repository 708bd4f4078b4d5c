// The web libraries' access logs write to std::cout. While this lives,
// std::cout goes to nowhere and a benchmark writes its results to out(),
// the real standard output.
#pragma once
#include <fstream>
#include <iostream>

namespace bench {

class results_stdout {
 public:
  results_stdout() : m_out(std::cout.rdbuf()) {
    m_null.open("/dev/null", std::ios::out);
    std::cout.rdbuf(&m_null);
  }
  results_stdout(const results_stdout&) = delete;
  results_stdout& operator=(const results_stdout&) = delete;
  std::ostream& out() { return m_out; }

 private:
  std::ostream m_out;
  std::filebuf m_null;
};

}  // namespace bench
