// Recording chip drivers behind the host's registration functions.
#include "video_host.h"

#include <algorithm>

namespace bkfake {

Vic_host& Vic_host::get() {
  // Never destroyed: loop threads call in until the process ends.
  static Vic_host* h = new Vic_host;
  return *h;
}

// The list lock is released before the signal fires. A waiter runs its predicate under the
// signal's own mutex and may call calls(), which takes m_; notifying with m_ held would take the
// two locks in opposite order and could deadlock.
void Vic_host::record(Vic_call c) {
  {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back(std::move(c));
  }
  signal.notify();
}

std::vector<Vic_call> Vic_host::calls() {
  std::lock_guard<std::mutex> l(m_);
  return calls_;
}

std::vector<Vic_call> Vic_host::bring_up_calls() {
  std::vector<Vic_call> out;
  for (auto& c : calls())
    if (c.slot != 1) out.push_back(c);
  return out;
}

// Works on a snapshot and matches kind, slot and the whole argument list, so a call with one
// argument more or less is not counted.
int Vic_host::count(int kind, int slot, const std::vector<uintptr_t>& args) {
  auto all = calls();
  return static_cast<int>(std::count(all.begin(), all.end(), Vic_call{kind, slot, args}));
}

namespace {

// The chip kind is a template parameter because the slot functions receive no context pointer:
// each kind needs its own function address. The call is recorded before the result is chosen, so a
// failing init shows up too.
template <int K>
int op_init(uint32_t d) {
  Vic_host::get().record({K, 0, {d}});
  return Vic_host::get().init_fails.count(d) ? VIC_ERR_DEVICE : VIC_OK;
}
template <int K, int S>
int op_dv(uint32_t d, uint32_t v) {
  Vic_host::get().record({K, S, {d, v}});
  return VIC_OK;
}
template <int K, int S>
int op_dpv(uint32_t d, uint32_t p, uint32_t v) {
  Vic_host::get().record({K, S, {d, p, v}});
  return VIC_OK;
}
template <int K>
int op_edid(uint32_t d, uint32_t p, void* o, uint32_t v) {
  Vic_host::get().record({K, 3, {d, p, reinterpret_cast<uintptr_t>(o), v}});
  return VIC_OK;
}
template <int K>
int op_18(uint32_t d, uint32_t a, uint32_t b, uint32_t c) {
  Vic_host::get().record({K, 18, {d, a, b, c}});
  return VIC_OK;
}

// A null ops table is refused before anything is stored or counted.
template <int K>
int do_register(void* o, void* h, void* t) {
  Vic_host& host = Vic_host::get();
  auto* ops = static_cast<video_ic_ops_t*>(o);
  if (!ops) return VIC_ERR_NULL;
  host.hooks[K] = static_cast<video_ic_platform_t*>(h);
  host.table[K] = static_cast<video_ic_dev_cfg_t*>(t);
  host.registrations[K]++;
  // Each slot number stands here twice, as table index and, for the shared templates, as the
  // number recorded; the two must agree or calls are logged under the wrong slot.
  const std::pair<int, vic_fn> slots[] = {
      {0, (vic_fn)op_init<K>},        {1, (vic_fn)op_dv<K, 1>},      {3, (vic_fn)op_edid<K>},
      {6, (vic_fn)op_dpv<K, 6>},      {8, (vic_fn)op_dpv<K, 8>},     {17, (vic_fn)op_dv<K, 17>},
      {18, (vic_fn)op_18<K>},         {20, (vic_fn)op_dv<K, 20>},    {34, (vic_fn)op_dpv<K, 34>}};
  // Slots absent from fill keep what ops already held, so a test has to change fill before the
  // registration runs.
  for (auto& [n, fn] : slots)
    if (host.fill.count(n)) ops->slot[n] = fn;
  return 0;
}

}  // namespace
}  // namespace bkfake

extern "C" {
int gsv2001_IcRegister(void* o, void* h, void* t) { return bkfake::do_register<bkfake::vk_gsv2001>(o, h, t); }
int gsv2002_IcRegister(void* o, void* h, void* t) { return bkfake::do_register<bkfake::vk_gsv2002>(o, h, t); }
int gsv20xx_IcRegister(void* o, void* h, void* t) { return bkfake::do_register<bkfake::vk_gsv20xx>(o, h, t); }
int it6615_6264_IcRegister(void* o, void* h, void* t) {
  return bkfake::do_register<bkfake::vk_it6264>(o, h, t);
}
}
