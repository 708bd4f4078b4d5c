// Routes of the external devices: bind, unbind, list, command, monitor
// orders, online states, monitor data and the parameter file version.
// Route handlers (request JSON text, reply appended); each returns its code.
#pragma once
#include <cstdint>
#include <string>

// Longest wait of a synchronous ctl_topological command: it holds the HTTP
// lock, so every other HTTP request waits as long.
#define ORDER_SYNC_TIMEOUT_MAX_MS 60000u
#define ORDER_VERSION_FILE "/usr/process/etc/pexol7100/default/order_config_file/" "/parameter_enum_file/versions.conf"

int order_device_bind(const std::string& in_data, std::string& out_data);
int order_device_unbind(const std::string& in_data, std::string& out_data);
int get_order_device_bind_info(const std::string& in_data, std::string& out_data);
int order_device_send(const std::string& in_data, std::string& out_data);
int order_monitor_data_cache(const std::string& in_data, std::string& out_data);
int get_order_device_state(const std::string& in_data, std::string& out_data);
int get_order_device_init_data(const std::string& in_data, std::string& out_data);
int get_order_device_file_version(const std::string& in_data, std::string& out_data);
