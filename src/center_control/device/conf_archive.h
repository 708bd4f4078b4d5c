// The project file "conf.iot": a gzip-compressed tar archive whose members
// lie under "conf/". Packing runs tar on a copy of the configuration in a
// folder of the caller's own; unpacking is ours, so that what lands on disk
// is decided from each member's name and type before anything is written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class cached_file_once;

// What an unpack did: members written, and members left out with the reason.
struct conf_unpack_result_t {
  uint32_t n_written = 0;
  std::vector<std::string> skipped;  // "<name>: <reason>"
};

// Bounds of one unpack, far above what a real configuration needs: bytes
// inflated (tar headers, data and padding, and what follows the end
// blocks up to the end of the gzip stream) and tar headers read.
#define CONF_UNPACK_BYTES_MAX (256ull << 20)
#define CONF_UNPACK_MEMBERS_MAX 10000u

// Unpacks the gzip tar at p_archive into p_dest (a folder that exists and
// is the caller's alone). Only folders and regular files whose normalised
// name is "conf" or lies under "conf/" are written (a leading "./" is
// dropped; absolute names, empty, "." and ".." components, links, devices
// and any other member type are left out). Files get mode 0644, folders
// 0755. The stream is read to its end, so the gzip trailer's CRC and
// length are checked. 0; -1 when the file is not a gzip tar (not gzip, a
// damaged or cut stream, a bad header checksum) or a write failed; -2 when
// it goes past a bound above (a member that would is not written). Nothing
// is removed on failure: the caller drops the folder.
int32_t conf_archive_unpack(const char* p_archive, const char* p_dest, conf_unpack_result_t* p_result);

// Whether p_conf is a configuration folder of this model: its
// "device/device.json" carries "modelid" 29214.
bool conf_folder_of_model(const std::string& str_conf);

// A fresh folder "<p_prefix>.XXXXXX" (a board path prefix), mode 0700: its
// path, or "" when it cannot be made.
std::string conf_work_folder(const std::string& str_prefix);
// Removes a work folder and everything in it (rm -rf, the path one
// argument). 0 or -1.
int32_t conf_work_remove(const std::string& str_folder);

// Start-up, before anything reads the configuration: an install cut
// between its two renames left "conf_bak" and no "conf"; a "conf_bak" of
// this model is put back. True when it was.
bool conf_live_restore();

// Start-up: removes the work folders and temporary copies that transfers
// cut short by a stop left behind, but for the cached project file named by
// cached. The count removed.
int32_t conf_work_sweep(cached_file_once& cached);

// Copies the live configuration folder into p_work ("<work>/conf") and
// packs it as "<work>/conf.iot". b_portable: leave out "conf/file/file" and
// give "conf/custom/" only the factory customisation file (what travels to
// another unit). 0, or -1 when a step failed.
int32_t conf_archive_pack(const std::string& str_work, bool b_portable);
