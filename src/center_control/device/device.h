// Device: the process-wide device-state object.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "control_module.h"

// Redundancy state; the SDK link reads the three members without a lock.
typedef struct device_mode_data_stru_t {
  std::atomic<uint8_t> n_mode_flag{0};          // 1: redundancy enabled
  std::atomic<uint8_t> n_device_mode{0};        // configured: 0 master, 1 backup
  std::atomic<uint8_t> n_current_real_mode{0};  // the mode the unit acts in now
} device_mode_data_t;

class Device : public Control_Module {
 public:
  static Device* get_instance();

  // Report handlers of the SDK link (data: serialized message, its length).
  static int32_t deivce_subcard_state_change(int8_t* p_data, uint32_t n_len);
  static int32_t deivce_net_change(int8_t* p_data, uint32_t n_len);
  static int32_t deivce_net_link_change(int8_t* p_data, uint32_t n_len);
  static int32_t device_upgd_rate(int8_t* p_data, uint32_t n_len);
  static int32_t order_report_process(int8_t* p_data, uint32_t n_len);
  static int32_t key_report_process(int8_t* p_data, uint32_t n_len);

  device_mode_data_t st_mode_data;
  // Initialised by start-up, not by the constructor.
  pthread_mutex_t st_subcard_info_lock;
  pthread_mutex_t http_process_lock;
  pthread_mutex_t http_report_lock;

 private:
  Device() = default;
};
