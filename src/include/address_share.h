// What each client address holds of a bounded resource (connections,
// client slots, body bytes): an address takes more only while it stays
// within its share, so one host cannot take all of it from the others.
#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class address_share {
 public:
  address_share() = default;
  address_share(const address_share&) = delete;
  address_share& operator=(const address_share&) = delete;

  // Takes n for str_addr when what it holds stays within n_share, else
  // takes nothing. *p_n_held gets what the address held before.
  bool take(const std::string& str_addr, size_t n, size_t n_share, size_t* p_n_held = nullptr) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_held.find(str_addr);
    const size_t n_held = it == m_held.end() ? 0 : it->second;
    if (p_n_held) *p_n_held = n_held;
    if (n_held > n_share || n > n_share - n_held) return false;
    if (n == 0) return true;
    if (it == m_held.end()) {
      m_held.emplace(str_addr, n);
    } else {
      it->second += n;
    }
    return true;
  }

  // Gives back n that str_addr took.
  void give_back(const std::string& str_addr, size_t n) {
    if (n == 0) return;
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_held.find(str_addr);
    if (it == m_held.end()) return;
    if (it->second <= n) {
      m_held.erase(it);
    } else {
      it->second -= n;
    }
  }

  size_t held(const std::string& str_addr) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_held.find(str_addr);
    return it == m_held.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex m_lock;
  std::map<std::string, size_t> m_held;  // addresses that hold something
};
