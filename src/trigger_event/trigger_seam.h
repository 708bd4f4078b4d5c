// Record of the calls the port reports make into the rules, kept only while
// test hooks are on, so end-to-end tests can check what each report handed
// over and in which order.
#pragma once
#include <cstdint>
#include <string>

struct trigger_peripheral_data_stru_t;

void trigger_seam_peripheral(const trigger_peripheral_data_stru_t& st_data);
void trigger_seam_io(uint32_t n_port_id, int32_t n_kind);
void trigger_seam_can(uint32_t n_port_id, int32_t n_format, int32_t n_type, uint32_t n_ident,
                      const std::string& str_data);
// A record the vi time loop queued for a due time item.
void trigger_seam_time_record(const std::string& str_trigger_id, const std::string& str_logic_id);
// The calls recorded since the last take, as a JSON array text; clears them.
std::string trigger_seam_take();
