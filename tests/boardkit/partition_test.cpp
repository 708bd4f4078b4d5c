// Partition update, backup and the image check, over partitions laid out as
// regular files of the board root.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_log.h"
#include "hal_partitionupdate.h"
#include "log_sink.h"

using bkfake::board_file_text;
using bkfake::Fakes;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kByName = "/dev/block/by-name/";

// Returns the 16 raw digest bytes. The length is passed to the string explicitly, because a digest
// can contain zero bytes.
std::string md5_raw(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

std::string hex(const std::string& raw, bool upper = false) {
  std::string out;
  char b[3];
  // Iterates as unsigned char, because a negative char would be widened and print more than two
  // digits.
  for (unsigned char c : raw) {
    snprintf(b, sizeof b, upper ? "%02X" : "%02x", c);
    out += b;
  }
  return out;
}

// Adding i >> 8 keeps the data from repeating every 256 bytes, so a block copied from a wrong
// offset is noticed. With seed 1, byte 0 is 17 and byte 256 is 18.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return s;
}

// An update region: header with json_len bytes of JSON, then the payload.
std::string region(const std::string& payload, uint32_t json_len, const std::string& digest_hex,
                   const char* magic = "Trel") {
  // With a 32-digit digest the JSON is 42 characters long. It is filled up with spaces to
  // json_len, and a smaller json_len would cut it off.
  std::string json = "{\"md5\":\"" + digest_hex + "\"}";
  if (json.size() < json_len) json.append(json_len - json.size(), ' ');
  json.resize(json_len);
  std::string r(magic, 4);
  // The length is stored low byte first, so 100 becomes 64 00 00 00. With the magic, the header
  // takes 8 + json_len bytes.
  for (int i = 0; i < 4; i++) r += static_cast<char>((json_len >> (8 * i)) & 0xFF);
  return r + json + payload;
}

class Partition : public bkfake::Board_test {
 protected:
  void SetUp() override {
    bkfake::Board_test::SetUp();
    std::filesystem::remove_all(Fakes::get().root() + "/dev");
    std::filesystem::remove_all(Fakes::get().root() + "/img");
    boot_from("_a");
    // The 0xAA fill makes bytes that were not written recognisable. vbmeta_b and the custom
    // partitions are left out on purpose, as some tests need a missing target.
    for (const char* p : {"boot_a", "boot_b", "system_a", "system_b", "oem_a", "oem_b",
                          "vbmeta_a", "uboot", "misc"})
      put_board_file(kByName + p, std::string(20000, '\xAA'));
  }
  // The suffix none produces a command line without any slot argument, unlike _c, which names a
  // slot that does not exist.
  static void boot_from(const std::string& suffix) {
    put_board_file("/proc/cmdline",
                   suffix == "none" ? "console=ttyS2 root=PARTUUID=x rw\n"
                                    : "console=ttyS2 androidboot.slot_suffix=" + suffix +
                                          " rootwait\n");
  }
  static std::string part(const std::string& name) { return board_file_text(kByName + name); }
  // The image file: junk, the region at offset 300, junk after it.
  static std::string image(const std::string& reg) {
    // Junk on both sides makes a wrong offset or an over-long read change the digest. The returned
    // path is the one the library sees, without the fake root.
    put_board_file("/img/update.img", pattern(300, 9) + reg + pattern(77, 3));
    return "/img/update.img";
  }
};

TEST_F(Partition, SlotFromTheCommandLine) {
  const struct {
    const char* suffix;
    int slot;
  } cases[] = {{"_a", 0}, {"_b", 1}, {"none", 1}, {"_c", 2}};
  // A missing suffix counts as slot 1, while an unrecognised one gives 2, which the tests below
  // treat as no usable slot.
  for (const auto& c : cases) {
    boot_from(c.suffix);
    EXPECT_EQ(getNowSlot(), c.slot) << c.suffix;
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_WARN, "unknow boot from where\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "boot from slot_b.\n"));
}

TEST_F(Partition, TargetIsTheOtherSlot) {
  const struct {
    const char* suffix;
    const char* name;
    int found;
    const char* path;
  } cases[] = {
      {"_b", "vbmeta", 1, "/dev/block/by-name/vbmeta_a"},
      {"_a", "vbmeta", 0, ""},  // no vbmeta_b row
      {"_a", "uboot", 1, "/dev/block/by-name/uboot"},
      {"_b", "uboot", 1, "/dev/block/by-name/uboot"},
      {"_a", "boot", 1, "/dev/block/by-name/boot_b"},
      {"none", "system", 1, "/dev/block/by-name/system_a"},
      {"_c", "boot", 0, ""},
      {"_a", "nosuch", 0, ""},
  };
  for (const auto& c : cases) {
    boot_from(c.suffix);
    char path[PARTITION_PATH_MAX] = "";
    EXPECT_EQ(getPartitionType(c.name, path), c.found) << c.suffix << " " << c.name;
    // The path is compared on success alone. What a failed lookup leaves in the buffer is not part
    // of this check.
    if (c.found) {
      EXPECT_STREQ(path, c.path);
    }
  }
  char path[PARTITION_PATH_MAX];
  EXPECT_EQ(getPartitionType(std::string(98, 'b').c_str(), path), 0);
}

TEST_F(Partition, UpdateChecksThePayloadAndPadsTheLastChunk) {
  // 10000-byte region, json_len 100: the payload is 9892 bytes at 300 + 108.
  std::string payload = pattern(9892, 1);
  std::string img = image(region(payload, 100, hex(md5_raw(payload))));
  uint32_t hdr = 0;
  EXPECT_EQ(juOemMd5(img.c_str(), 300, 10000, &hdr), 1);
  // 8 bytes of magic and length plus 100 of JSON. The payload thus starts at 300 + 108 = 408, as
  // the log line shows.
  EXPECT_EQ(hdr, 108u);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "checkSize = 9892. offset=408 \n"));

  EXPECT_EQ(hal_partition_update(img.c_str(), "oem", 300, 10000), 1);
  std::string oem_b = part("oem_b");
  ASSERT_EQ(oem_b.size(), 20000u);  // written in place, never truncated
  EXPECT_TRUE(oem_b.substr(0, 9892) == payload);
  // Writing goes in chunks of 16384, so the 9892 payload bytes are followed by 6492 zeros. The
  // last 3616 bytes of the partition keep their old content.
  EXPECT_TRUE(oem_b.substr(9892, 16384 - 9892) == std::string(16384 - 9892, '\0'));
  EXPECT_TRUE(oem_b.substr(16384) == std::string(20000 - 16384, '\xAA'));
  // The running slot must stay bootable, so its copy is compared as well.
  EXPECT_TRUE(part("oem_a") == std::string(20000, '\xAA'));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "update partiton oem is ok! ERR_CODE = 0\n"));
}

TEST_F(Partition, HeaderLimits) {
  std::string payload = pattern(1000, 2);
  std::string good = hex(md5_raw(payload));
  const struct {
    const char* what;
    std::string reg;
    uint64_t len;  // 0: the whole region
    int result;
    uint32_t hdr;  // expected header length (99: left as it was)
  } cases[] = {
      {"json_len 511", region(payload, 511, good), 0, 1, 519},
      {"json_len 512", region(payload, 512, good), 0, -1, 99},
      {"region 108 of json_len 100", region("", 100, good), 108, -1, 99},
      {"region 107 of json_len 100", region("", 100, good), 107, -1, 99},
      {"wrong magic", region(payload, 100, good, "Trem"), 0, -1, 0},
      {"digest mismatch", region(payload, 100, hex(md5_raw("other"))), 0, -2, 99},
      {"31 digits", region(payload, 100, good.substr(0, 31)), 0, -2, 99},
      {"upper-case digits", region(payload, 100, hex(md5_raw(payload), true)), 0, 1, 108},
  };
  for (const auto& c : cases) {
    // An accepted case writes to boot_b, so the fill is restored before each one.
    put_board_file(kByName + "boot_b", std::string(20000, '\xAA'));
    std::string img = image(c.reg);
    uint64_t len = c.len ? c.len : c.reg.size();
    uint32_t hdr = 99;
    EXPECT_EQ(juOemMd5(img.c_str(), 300, len, &hdr), c.result) << c.what;
    EXPECT_EQ(hdr, c.hdr) << c.what;
    // A refused image never reaches a partition.
    EXPECT_EQ(hal_partition_update(img.c_str(), "boot", 300, static_cast<uint32_t>(len)),
              c.result == 1 ? 1 : -1)
        << c.what;
    if (c.result != 1) {
      EXPECT_TRUE(part("boot_b") == std::string(20000, '\xAA')) << c.what;
    }
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_WARN, "md5 const str not find : Trem\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "juOemMd5 failed!\n"));
  EXPECT_EQ(juOemMd5("/img/missing.img", 0, 100, nullptr), -1);
  EXPECT_EQ(hal_partition_update(nullptr, "boot", 0, 100), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "img_path is NULL, ERR_CODE = 3\n"));
  EXPECT_EQ(hal_partition_update("/img/update.img", nullptr, 0, 100), -1);
}

TEST_F(Partition, MissingTargetIsNeverCreated) {
  std::string payload = pattern(500, 4);
  std::string img = image(region(payload, 50, hex(md5_raw(payload))));
  std::filesystem::remove(Fakes::get().root() + kByName + "system_b");
  // The region is 8 + 50 + 500 = 558 bytes and its digest is right, so the failure comes from the
  // missing partition. Creating a plain file there would hide the error.
  EXPECT_EQ(hal_partition_update(img.c_str(), "system", 300, 558), -1);
  EXPECT_FALSE(std::filesystem::exists(Fakes::get().root() + kByName + "system_b"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "writeImageToPartition failed.\n"));
  // This function reports failure as 0, whereas hal_partition_update uses -1.
  EXPECT_EQ(writeImageToCustomPart(img.c_str(), "custom", 0, 0), 0);  // no custom_b file
  EXPECT_FALSE(std::filesystem::exists(Fakes::get().root() + kByName + "custom_b"));
  EXPECT_EQ(writeImageToCustomPart(img.c_str(), "nosuch", 0, 0), 0);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "nosuch partition not found, ERR_CODE = 6\n"));
}

TEST_F(Partition, DigestHelpers) {
  std::string data = pattern(3000, 5);
  put_board_file("/img/a.bin", data);
  put_board_file("/img/b.bin", "xyz" + data);
  uint8_t d[16];
  EXPECT_EQ(checkdata("/img/a.bin", d, 100, 2000), 1);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(d), 16) == md5_raw(data.substr(100, 2000)));
  // The digest output is optional: with null the range is read and the result still reported.
  EXPECT_EQ(checkdata("/img/a.bin", nullptr, 0, 3000), 1);
  // 2000 + 1001 is one byte more than the file has, and a short read has to fail rather than yield
  // a digest of less data.
  EXPECT_EQ(checkdata("/img/a.bin", d, 2000, 1001), 0);  // past the end
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "fread error.\n"));
  EXPECT_EQ(checkdata("/img/none.bin", d, 0, 1), 0);
  // The same data starts 3 bytes later in b.bin, so the files match only when each is read from
  // its own offset.
  EXPECT_EQ(comparefile("/img/a.bin", "/img/b.bin", 0, 3, 3000), 1);
  EXPECT_EQ(comparefile("/img/a.bin", "/img/b.bin", 0, 0, 3000), 0);
  std::string digest = md5_raw(data);
  EXPECT_EQ(compareMd5sum("/img/a.bin", hex(digest).c_str(), 0, 3000), 1);
  // The comparison here is case-sensitive, while get_md5_from_json below accepts upper-case
  // digits.
  EXPECT_EQ(compareMd5sum("/img/a.bin", hex(digest, true).c_str(), 0, 3000), 0);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "MD5Check is error of /img/a.bin\n"));

  uint8_t m[16];
  std::string json = "{\"md5\":\"" + hex(digest, true) + "\"}";
  EXPECT_EQ(get_md5_from_json(json.c_str(), m), 1);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(m), 16) == digest);
  const char* without[] = {"{}", "{\"md5\":\"0123\"}", "{\"md5\":\"", "{\"md5\": \"00\"}"};
  for (const char* j : without) {
    // The 0x55 fill shows that the output really is written. The result is 1 even without a usable
    // digest, so an all-zero digest is the sign that nothing was found.
    memset(m, 0x55, sizeof m);
    EXPECT_EQ(get_md5_from_json(j, m), 1);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(m), 16) == std::string(16, 0)) << j;
  }
}

TEST_F(Partition, BackupCopiesTheRunningSlot) {
  put_board_file(kByName + "boot_a", pattern(40000, 6));
  EXPECT_EQ(get_kernel_partition_size((kByName + "boot_a").c_str()), 40000u);
  EXPECT_EQ(get_rootfs_partition_size((kByName + "none").c_str()), 0u);
  EXPECT_EQ(trel_partition_backup("boot"), 0);
  std::string b = part("boot_b");
  EXPECT_TRUE(b.substr(0, 40000) == pattern(40000, 6));
  // 40000 bytes need three chunks of 16384, so 49152 bytes are written and the target file grows
  // beyond its former 20000.
  EXPECT_EQ(b.size(), 49152u);  // three whole chunks
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "backup partiton boot is ok! ERR_CODE = 0\n"));

  boot_from("_b");
  put_board_file(kByName + "system_b", pattern(1000, 7));
  hal_partition_backup("system");
  EXPECT_TRUE(part("system_a").substr(0, 1000) == pattern(1000, 7));

  // oem can be updated but not backed up, so the name is refused even though both partitions
  // exist.
  EXPECT_EQ(trel_partition_backup("oem"), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "unknow partition name: oem!\n"));
  Log_recorder::get().clear();
  // 98 characters are refused silently, while 97 get as far as the name check and its log line.
  // This pins the length limit on both sides.
  EXPECT_EQ(trel_partition_backup(std::string(98, 'o').c_str()), -1);
  EXPECT_EQ(Log_recorder::get().lines().size(), 0u);  // refused before anything
  EXPECT_EQ(trel_partition_backup(std::string(97, 'o').c_str()), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "unknow partition name: " +
                                                         std::string(97, 'o') + "!\n"));
  EXPECT_EQ(trel_partition_backup(nullptr), -1);
  boot_from("_b");
  // With boot_b gone, booting from _b lacks the source and fails at the size query. Booting from
  // _a lacks the target and fails in the copy.
  std::filesystem::remove(Fakes::get().root() + kByName + "boot_b");
  EXPECT_EQ(trel_partition_backup("boot"), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "get_kernel_partition_size failed\n"));
  boot_from("_a");
  EXPECT_EQ(trel_partition_backup("boot"), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "backup partiton boot failed.\n"));
  boot_from("_c");
  EXPECT_EQ(trel_partition_backup("boot"), -1);
}

TEST_F(Partition, DelayingBackupSetsTheDirtyRatiosAroundTheCopy) {
  ASSERT_TRUE(bkfake::lay_out_board_tools());
  const std::string calls_log = "/usr/process/stand-in/calls.log";
  // The exact order of the tool calls: both ratios down to 1 before the copy, then 10 and 20 after
  // it.
  const std::string want =
      "sysctl -w vm.dirty_background_ratio=1\nsysctl -w vm.dirty_ratio=1\n"
      "sysctl -w vm.dirty_background_ratio=10\nsysctl -w vm.dirty_ratio=20\n";
  put_board_file(kByName + "boot_a", pattern(20000, 8));
  EXPECT_EQ(trel_partition_backup_withdelay("boot", 5), 0);
  EXPECT_EQ(board_file_text(calls_log), want);
  EXPECT_TRUE(part("boot_b").substr(0, 20000) == pattern(20000, 8));
  auto lines = Log_recorder::get().lines();
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i].text == text) return i;
    // A line that was not found counts as last, so the three comparisons below also fail when one
    // of the messages is missing.
    return lines.size();
  };
  size_t set = at("set vm.dirty_background_rati=1, vm.dirty_ratio=1\n");
  size_t copy = at("writeImageToCustomPart ==== part:boot, delay_time: 5\n");
  size_t reset = at("set vm.dirty_background_rati=10, vm.dirty_ratio=20\n");
  EXPECT_LT(set, copy);
  EXPECT_LT(copy, reset);
  EXPECT_LT(reset, lines.size());

  // A failed copy still puts the ratios back.
  put_board_file(calls_log, "");
  std::filesystem::remove(Fakes::get().root() + kByName + "boot_b");
  EXPECT_EQ(trel_partition_backup_withdelay("boot", 5), -1);
  EXPECT_EQ(board_file_text(calls_log), want);
  put_board_file(calls_log, "");
  // The name is checked before the ratios are touched, so the call log stays empty.
  EXPECT_EQ(trel_partition_backup_withdelay(std::string(98, 'x').c_str(), 5), -1);
  EXPECT_EQ(board_file_text(calls_log), "");
}

}  // namespace
