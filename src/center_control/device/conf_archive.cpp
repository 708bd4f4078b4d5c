/*
 * Packs the live configuration folder into a gzip-compressed tar archive, unpacks such an archive
 * within fixed limits, and looks after the folders both jobs work in. For unpacking,
 * conf_archive_unpack opens the file and unpack_stream walks it header by header, drawing every
 * inflated byte through one gz_reader, which keeps the count against the size limit. Member names
 * pass member_path before anything is created, so files land only under conf/ in the destination.
 * Packing works on a copy in a work folder, made by conf_work_folder and removed by
 * conf_work_remove; conf_work_sweep clears those left behind. conf_live_restore puts the backup
 * folder back when the live one is gone.
 */
#include "device/conf_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_root.h"
#include "device/cloud.h"
#include "device/device.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"

// These are paths as on the board; the code passes them through board_path before it touches the
// disk.
#define CONF_LIVE_PATH "/userdata/iot/conf"
#define CONF_BAK_PATH "/userdata/iot/conf_bak"
#define CONF_FACTORY_CUSTOM_PATH "/usr/process/etc/iot/default/custom_file.json"
#define TAR_BLOCK 512
// A long name or extended header bigger than this is not a project file's.
#define TAR_META_MAX (64u * 1024u)

namespace {

// Reads one archive and counts what it inflates to. conf_archive_unpack opens and closes fp; the
// reader does not own it.
struct gz_reader {
  gzFile fp = nullptr;
  bool b_failed = false;
  bool b_over = false;  // the bound on inflated bytes was reached
  uint64_t n_read = 0;
  std::vector<char> buf = std::vector<char>(65536);  // shared by every member's data

  // Whether n more inflated bytes stay within the bound.
  bool room(uint64_t n) {
    // n_read never exceeds the limit, so the subtraction cannot wrap, while n_read + n could for a
    // huge n. With a limit of 100 and 90 read, 20 more is refused as 20 > 10. Once set, b_over
    // stays set and every later call fails.
    if (n > CONF_UNPACK_BYTES_MAX - n_read) b_over = true;
    return !b_over;
  }

  // Exactly n bytes, or false (a cut or damaged stream, or over the bound).
  bool read(void* p_buf, size_t n) {
    if (!room(n)) return false;
    char* p = static_cast<char*>(p_buf);
    while (n > 0) {
      // gzread takes an unsigned count and returns an int, so larger requests are split into steps
      // of 1 MiB.
      const unsigned n_step = n > (1u << 20) ? (1u << 20) : static_cast<unsigned>(n);
      const int n_got = gzread(fp, p, n_step);
      // 0 is the end of the stream; as bytes are still wanted here, it is as much a failure as -1.
      if (n_got <= 0) {
        b_failed = true;
        return false;
      }
      n_read += static_cast<uint64_t>(n_got);
      p += n_got;
      n -= static_cast<size_t>(n_got);
    }
    return true;
  }

  // Reads on to the end of the gzip stream, whose trailer (CRC and length)
  // zlib checks there. False for a cut or damaged end, or over the bound.
  bool read_to_end() {
    for (;;) {
      // The bytes after the end marker are thrown away but still count against the limit, so a
      // long tail cannot inflate without end.
      const int n_got = gzread(fp, buf.data(), static_cast<unsigned>(buf.size()));
      if (n_got < 0) return false;
      if (n_got == 0) break;
      if (!room(static_cast<uint64_t>(n_got))) return false;
      n_read += static_cast<uint64_t>(n_got);
    }
    // A stream cut short ends as a read of 0 with Z_BUF_ERROR.
    int n_err = Z_OK;
    gzerror(fp, &n_err);
    return n_err == Z_OK;
  }
};

// Rounds up to whole tar blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024. A size field has
// at most 12 octal digits, thus stays below 2^36, and the sum cannot overflow.
uint64_t padded(uint64_t n_size) { return (n_size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK; }

// -2 when the reader stopped at its bound, else -1 (a cut or damaged stream).
int32_t stream_failed(const gz_reader& rd) {
  if (rd.b_over) {
    LOGE(LOG_DEVICE, "archive unpacks to more than %llu bytes", static_cast<unsigned long long>(CONF_UNPACK_BYTES_MAX));
    return -2;
  }
  LOGE(LOG_DEVICE, "archive cut short");
  return -1;
}

// Reads a tar number: leading spaces, octal digits, then nothing but spaces or NULs. "00000001750"
// gives 512 + 448 + 40 = 1000. *p_ok is only ever set to false, so the caller starts it as true.
// Sizes in the binary form some tar programs write have no digits here and are refused.
uint64_t octal_field(const char* p, size_t n, bool* p_ok) {
  uint64_t n_val = 0;
  size_t i = 0;
  while (i < n && p[i] == ' ') i++;
  bool b_digit = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; i++) {
    n_val = (n_val << 3) | static_cast<uint64_t>(p[i] - '0');
    b_digit = true;
  }
  for (; i < n; i++)
    if (p[i] != ' ' && p[i] != '\0') *p_ok = false;
  if (!b_digit) *p_ok = false;
  return n_val;
}

bool checksum_ok(const unsigned char* p_hdr) {
  bool b_ok = true;
  const uint64_t n_want = octal_field(reinterpret_cast<const char*>(p_hdr) + 148, 8, &b_ok);
  if (!b_ok) return false;
  uint64_t n_sum = 0;
  // The checksum was computed with its own eight bytes taken as spaces, so they are added as
  // spaces here too. The bytes are summed as unsigned.
  for (int i = 0; i < TAR_BLOCK; i++) n_sum += (i >= 148 && i < 156) ? ' ' : p_hdr[i];
  return n_sum == n_want;
}

// A tar field that is filled to its end has no NUL, so the length is bounded by n.
std::string field_text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// "path" of a pax extended header ("<len> key=value\n" records); "" if none.
std::string pax_path(const std::string& str_data) {
  std::string str_path;
  size_t i = 0;
  while (i < str_data.size()) {
    size_t n_sp = str_data.find(' ', i);
    if (n_sp == std::string::npos) break;
    const unsigned long n_len = strtoul(str_data.c_str() + i, nullptr, 10);
    if (n_len == 0 || i + n_len > str_data.size()) break;
    // The length counts the whole record, itself and the newline included. For "16 path=conf/ab\n"
    // the space is at 2, so 13 characters from 3 on are taken: "path=conf/ab\n". If "path" occurs
    // twice, the last one counts.
    const std::string str_rec = str_data.substr(n_sp + 1, i + n_len - n_sp - 1);
    if (str_rec.compare(0, 5, "path=") == 0) {
      str_path = str_rec.substr(5);
      if (!str_path.empty() && str_path.back() == '\n') str_path.pop_back();
    }
    i += n_len;
  }
  return str_path;
}

// The member's name as a path below the destination: "" when it is left out.
std::string member_path(std::string str_name, std::string* p_why) {
  while (str_name.compare(0, 2, "./") == 0) str_name.erase(0, 2);
  while (!str_name.empty() && str_name.back() == '/') str_name.pop_back();
  // By now "./conf/a/" has become "conf/a". A name that was only "./" is empty and is left out
  // here.
  if (str_name.empty() || str_name[0] == '/') {
    *p_why = "absolute or empty name";
    return "";
  }
  size_t i = 0;
  bool b_first = true;
  while (i <= str_name.size()) {
    size_t n_end = str_name.find('/', i);
    if (n_end == std::string::npos) n_end = str_name.size();
    const std::string str_part = str_name.substr(i, n_end - i);
    // Every part is checked, not just the first: "conf/../x" begins well but would climb out of
    // the folder.
    if (str_part.empty() || str_part == "." || str_part == "..") {
      *p_why = "empty, \".\" or \"..\" in the name";
      return "";
    }
    if (b_first && str_part != "conf") {
      *p_why = "outside conf/";
      return "";
    }
    b_first = false;
    i = n_end + 1;
  }
  return str_name;
}

// Creates every folder of str_rel below str_dest (the last part too when
// b_last). False when one exists as something else.
bool make_folders(const std::string& str_dest, const std::string& str_rel, bool b_last) {
  // Works from the top down, as mkdir makes one level at a time. For "conf/a/b" without b_last it
  // makes conf and conf/a and leaves b to the caller.
  size_t i = 0;
  for (;;) {
    size_t n_end = str_rel.find('/', i);
    if (n_end == std::string::npos) {
      if (!b_last) return true;
      n_end = str_rel.size();
    }
    const std::string str_dir = str_dest + "/" + str_rel.substr(0, n_end);
    if (mkdir(str_dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st;
    // An existing entry passes only if it is a real folder. lstat does not follow links, so a
    // symbolic link in its place gives false and nothing is written through it.
    if (lstat(str_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (n_end >= str_rel.size()) return true;
    i = n_end + 1;
  }
}

// Copies n_size member bytes (and the block padding) to fp, or skips them
// when fp is null. -1 for a cut stream, -2 for a failed write.
int copy_data(gz_reader& rd, uint64_t n_size, FILE* fp) {
  std::vector<char>& buf = rd.buf;
  // Padding is read along with the data, which leaves the stream at the next header. A member of
  // 700 bytes reads 1024 and writes 700.
  uint64_t n_left = padded(n_size);
  uint64_t n_data = n_size;
  while (n_left > 0) {
    const size_t n_step = n_left > buf.size() ? buf.size() : static_cast<size_t>(n_left);
    if (!rd.read(buf.data(), n_step)) return -1;
    const size_t n_keep = n_data > n_step ? n_step : static_cast<size_t>(n_data);
    if (fp && n_keep > 0 && fwrite(buf.data(), 1, n_keep, fp) != n_keep) return -2;
    n_data -= n_keep;
    n_left -= n_step;
  }
  return 0;
}

bool read_meta(gz_reader& rd, uint64_t n_size, std::string* p_out) {
  // Checked before the buffer is allocated, so the size in the header cannot ask for more memory
  // than this.
  if (n_size > TAR_META_MAX) return false;
  std::string str_buf(static_cast<size_t>(padded(n_size)), '\0');
  if (!rd.read(&str_buf[0], str_buf.size())) return false;
  str_buf.resize(static_cast<size_t>(n_size));
  *p_out = str_buf;
  return true;
}

// Returns 0 for a whole archive, -1 for a damaged one or a failed write, -2 when a limit is
// exceeded. Members left out are listed in p_res->skipped and do not fail the call. Files written
// before a failure stay in str_dest, so the caller has to deal with a partly filled folder.
int32_t unpack_stream(gz_reader& rd, const std::string& str_dest, conf_unpack_result_t* p_res) {
  unsigned char hdr[TAR_BLOCK];
  std::string str_long_name;
  std::string str_pax_name;
  bool b_first = true;
  uint32_t n_members = 0;
  for (;;) {
    if (!rd.read(hdr, sizeof hdr)) return stream_failed(rd);
    // A plain file read through gzread is passed as it is: refuse it.
    if (b_first && gzdirect(rd.fp)) {
      LOGE(LOG_DEVICE, "archive is not gzip");
      return -1;
    }
    b_first = false;
    bool b_zero = true;
    for (unsigned char c : hdr)
      if (c) b_zero = false;
    if (b_zero) {  // end of archive: the rest of the stream must be whole too
      if (rd.read_to_end()) return 0;
      if (rd.b_over) return stream_failed(rd);
      LOGE(LOG_DEVICE, "archive's gzip end cut short or damaged");
      return -1;
    }
    // Counts headers, not files: a file with a long name takes two, one for the name and one for
    // itself.
    if (++n_members > CONF_UNPACK_MEMBERS_MAX) {
      LOGE(LOG_DEVICE, "archive has more than %u members", CONF_UNPACK_MEMBERS_MAX);
      return -2;
    }
    if (!checksum_ok(hdr)) {
      LOGE(LOG_DEVICE, "archive header checksum wrong");
      return -1;
    }
    const char* p = reinterpret_cast<const char*>(hdr);
    bool b_ok = true;
    const uint64_t n_size = octal_field(p + 124, 12, &b_ok);
    if (!b_ok) {
      LOGE(LOG_DEVICE, "archive size field unreadable");
      return -1;
    }
    // Refused before a byte of it is written.
    if (!rd.room(padded(n_size))) return stream_failed(rd);
    const char c_type = p[156];
    // These two carry the name of the member that follows: 'L' is the GNU long name, 'x' a pax
    // extended header. The name is kept until that member's own header is read.
    if (c_type == 'L' || c_type == 'x') {
      std::string str_meta;
      if (!read_meta(rd, n_size, &str_meta)) return -1;
      if (c_type == 'L')
        str_long_name = field_text(str_meta.data(), str_meta.size());
      else
        str_pax_name = pax_path(str_meta);
      continue;
    }
    // A global pax header and a GNU long link name have no use here, but their data must still be
    // read past.
    if (c_type == 'g' || c_type == 'K') {
      if (copy_data(rd, n_size, nullptr) != 0) return -1;
      continue;
    }
    std::string str_name;
    // A pax name goes before a GNU long name, and both before the header's 100-byte field, which
    // may hold only a shortened form. In a ustar header prefix "conf/a" and name "b.json" make
    // "conf/a/b.json".
    if (!str_pax_name.empty()) {
      str_name = str_pax_name;
    } else if (!str_long_name.empty()) {
      str_name = str_long_name;
    } else {
      str_name = field_text(p, 100);
      const std::string str_prefix = field_text(p + 345, 155);
      if (memcmp(p + 257, "ustar", 5) == 0 && !str_prefix.empty()) str_name = str_prefix + "/" + str_name;
    }
    // Each of these names belongs to one member only; kept any longer, it would rename the next
    // one.
    str_long_name.clear();
    str_pax_name.clear();

    std::string str_why;
    std::string str_rel = member_path(str_name, &str_why);
    // '\0' is the regular file of old tar formats, and '7' is a contiguous file, treated as a
    // regular one.
    const bool b_file = c_type == '0' || c_type == '\0' || c_type == '7';
    const bool b_dir = c_type == '5';
    // Links, devices and pipes stop here, so unpacking never creates one.
    if (!str_rel.empty() && !b_file && !b_dir) {
      str_why = "neither a regular file nor a folder";
      str_rel.clear();
    }
    if (str_rel.empty()) {
      LOGI(LOG_DEVICE, "archive member %s left out: %s", str_name.c_str(), str_why.c_str());
      p_res->skipped.push_back(str_name + ": " + str_why);
      // A member that is left out must still have its data read, or its bytes would be taken for
      // the next header.
      if (copy_data(rd, n_size, nullptr) != 0) return -1;
      continue;
    }
    if (b_dir) {
      if (!make_folders(str_dest, str_rel, true)) {
        LOGI(LOG_DEVICE, "archive member %s left out: a file is in the way", str_name.c_str());
        p_res->skipped.push_back(str_name + ": a file is in the way");
      }
      if (copy_data(rd, n_size, nullptr) != 0) return -1;
      continue;
    }
    int fd = -1;
    if (make_folders(str_dest, str_rel, false)) {
      const std::string str_path = str_dest + "/" + str_rel;
      // O_NOFOLLOW makes the open fail if the last part is a symbolic link. O_TRUNC lets a later
      // member of the same name replace an earlier one.
      fd = open(str_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    FILE* fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp) {
      // Until fdopen succeeds the descriptor has to be closed here; afterwards fclose does it.
      if (fd >= 0) close(fd);
      LOGI(LOG_DEVICE, "archive member %s left out: cannot be created", str_name.c_str());
      p_res->skipped.push_back(str_name + ": cannot be created");
      if (copy_data(rd, n_size, nullptr) != 0) return -1;
      continue;
    }
    const int n_copy = copy_data(rd, n_size, fp);
    // Buffered data may reach the disk only at fclose, so a full disk can show up here first; a
    // failed close therefore counts as a failed write.
    const bool b_closed = fclose(fp) == 0;
    if (n_copy != 0 || !b_closed) {
      LOGE(LOG_DEVICE, "archive member %s: %s", str_name.c_str(), n_copy == -1 ? "cut short" : "write failed");
      return -1;
    }
    p_res->n_written++;
  }
}

// Returns the command's status unchanged and logs the full command line if it is not 0.
int run_logged(const std::vector<std::string>& argv, const std::string& str_cwd = "") {
  const int n_status = shell_run(argv, str_cwd);
  if (n_status != 0) {
    std::string str_line;
    for (const auto& s : argv) str_line += (str_line.empty() ? "" : " ") + s;
    LOGE(LOG_DEVICE, "[%s] exit status %d", str_line.c_str(), n_status);
  }
  return n_status;
}

}  // namespace

// p_result may be null if the details are not wanted. It is not cleared here: counts and skipped
// names are added to what it holds.
int32_t conf_archive_unpack(const char* p_archive, const char* p_dest, conf_unpack_result_t* p_result) {
  conf_unpack_result_t st_local;
  conf_unpack_result_t* p_res = p_result ? p_result : &st_local;
  if (!p_archive || !p_dest) return -1;
  const int fd = open(p_archive, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  gz_reader rd;
  // On success the descriptor belongs to the gzFile and gzclose_r closes it; on failure it is
  // still ours to close.
  rd.fp = gzdopen(fd, "rb");
  if (!rd.fp) {
    close(fd);
    return -1;
  }
  const int32_t n_ret = unpack_stream(rd, p_dest, p_res);
  gzclose_r(rd.fp);
  return n_ret;
}

// True only if device/device.json holds a whole number "modelid" equal to this build's
// DEVICE_MODEL_ID; a missing or unreadable file gives false.
bool conf_folder_of_model(const std::string& str_conf) {
  mio_json_ptr p_dev(mio_json_fromfile((str_conf + "/device/device.json").c_str()));
  cJSON* p_id = p_dev ? cJSON_GetObjectItemCaseSensitive(p_dev.get(), "modelid") : nullptr;
  return cJSON_IsNumber(p_id) && mio_json_isinteger_in(p_id, DEVICE_MODEL_ID, DEVICE_MODEL_ID);
}

bool conf_live_restore() {
  const std::string str_conf = board_path(CONF_LIVE_PATH);
  const std::string str_bak = board_path(CONF_BAK_PATH);
  struct stat st;
  // Goes on only if the live folder is certainly absent. Any entry of that name, even a dangling
  // link, or an error other than ENOENT leaves everything alone.
  if (lstat(str_conf.c_str(), &st) == 0 || errno != ENOENT) return false;
  if (lstat(str_bak.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!conf_folder_of_model(str_bak)) {
    LOGE(LOG_DEVICE, "no %s, and %s is not a configuration of this model: left as it is", CONF_LIVE_PATH,
         CONF_BAK_PATH);
    return false;
  }
  if (rename(str_bak.c_str(), str_conf.c_str()) != 0) {
    LOGE(LOG_DEVICE, "%s not put back: %s", CONF_BAK_PATH, strerror(errno));
    return false;
  }
  // Flushes the rename to storage, so that a power cut soon after does not undo it.
  shell_run({"sync"});
  LOGE(LOG_DEVICE, "no %s (an install cut short): %s put back", CONF_LIVE_PATH, CONF_BAK_PATH);
  return true;
}

// mkdtemp replaces the six X in place with characters that make the name unique and creates the
// folder. The caller owns it and removes it with conf_work_remove; "" means none was made.
std::string conf_work_folder(const std::string& str_prefix) {
  std::string str_path = str_prefix + ".XXXXXX";
  if (!mkdtemp(&str_path[0])) {
    LOGE(LOG_DEVICE, "no work folder %s: %s", str_path.c_str(), strerror(errno));
    return "";
  }
  return str_path;
}

int32_t conf_work_remove(const std::string& str_folder) {
  // An empty name is what a failed conf_work_folder returns; it is refused before rm is run.
  if (str_folder.empty()) return -1;
  return run_logged({"rm", "-rf", str_folder}) == 0 ? 0 : -1;
}

namespace {

// "<prefix>XXXXXX" of mkdtemp or mkstemp.
bool is_work_name(const std::string& str_name, const std::string& str_prefix) {
  // The prefix must be followed by exactly six letters or digits: ".copy.a1B2c3" matches ".copy.",
  // while ".copy.a1B2" and ".copy.a1B2c3.json" do not.
  if (str_name.size() != str_prefix.size() + 6 || str_name.compare(0, str_prefix.size(), str_prefix) != 0)
    return false;
  for (size_t i = str_prefix.size(); i < str_name.size(); i++)
    if (!isalnum(static_cast<unsigned char>(str_name[i]))) return false;
  return true;
}

// p_keep: the one name never removed (asked only for a work file's name).
int32_t sweep_names(const std::string& str_folder, const std::string& str_prefix,
                    cached_file_once* p_keep = nullptr) {
  // A folder that cannot be opened counts as nothing to remove, not as an error.
  DIR* p_dir = opendir(str_folder.c_str());
  if (!p_dir) return 0;
  // The names are gathered first and removed after closedir, so the folder does not change while
  // it is being read.
  std::vector<std::string> names;
  while (struct dirent* p_ent = readdir(p_dir))
    if (is_work_name(p_ent->d_name, str_prefix) && !(p_keep && p_keep->name() == p_ent->d_name))
      names.push_back(p_ent->d_name);
  closedir(p_dir);
  int32_t n_removed = 0;
  for (const auto& str_name : names) {
    // A name that cannot be removed is not counted, and the sweep goes on with the others.
    if (conf_work_remove(str_folder + "/" + str_name) == 0) {
      LOGI(LOG_DEVICE, "removed stale %s/%s", str_folder.c_str(), str_name.c_str());
      n_removed++;
    }
  }
  return n_removed;
}

}  // namespace

// Returns how many entries were removed. It goes by name alone and cannot tell a stale folder from
// one in use, so it must not run during an import, export or copy.
int32_t conf_work_sweep(cached_file_once& cached) {
  // The cached project file may carry a work file's name.
  return sweep_names(board_path("/userdata"), "iot_export.") + sweep_names(board_path("/userdata/iot"), "conf_import.") +
         sweep_names(board_path("/userdata/iot"), ".copy.") +
         sweep_names(board_path("/userdata/iot/tmpfile"), ".copy.", &cached) +
         sweep_names(board_path("/userdata/iot/tmpfile"), ".import.", &cached);
}

// Leaves the archive as conf.iot in str_work and returns 0, or -1 at the first step that fails.
// What was made by then stays in str_work for the caller to remove.
int32_t conf_archive_pack(const std::string& str_work, bool b_portable) {
  const std::string str_conf = str_work + "/conf";
  // Works on a copy, so the removals below never touch the live folder. str_work must not hold a
  // conf yet, as cp would then put the copy inside it.
  if (run_logged({"cp", "-r", board_path(CONF_LIVE_PATH), str_conf}) != 0) return -1;
  if (b_portable) {
    // The unit's own customisation and logo and the staged file stay here.
    if (run_logged({"rm", "-rf", str_conf + "/file/file", str_conf + "/custom"}) != 0) return -1;
    if (mio_createdirectory((str_conf + "/custom").c_str()) != 0) return -1;
    const std::string str_factory = board_path(CONF_FACTORY_CUSTOM_PATH);
    // A board without the factory file exports an empty customisation folder.
    if (!mio_fileexist(str_factory.c_str())) {
      LOGE(LOG_DEVICE, "no %s", CONF_FACTORY_CUSTOM_PATH);
    } else if (mio_copyfile(str_factory.c_str(), (str_conf + "/custom/custom_file.json").c_str()) != 0) {
      LOGE(LOG_DEVICE, "factory customisation file not copied");
      return -1;
    }
  }
  // Run from within str_work so that the member names start with "conf/", the only ones
  // member_path lets through when unpacking.
  if (run_logged({"tar", "-czf", "conf.iot", "conf"}, str_work) != 0) return -1;
  return mio_fileexist((str_work + "/conf.iot").c_str()) ? 0 : -1;
}
