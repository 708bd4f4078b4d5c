// Board root resolution, the shell runner and the board-tool stand-ins of a
// simulated board root laid out by tools/board_root/layout.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_root.h"
#include "client_path.h"
#include "shell_run.h"

namespace {

// A file that cannot be opened gives an empty string, so a comparison with "" does not prove that
// the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// stat() follows links, so a link whose target is gone counts as not existing, and so does a path
// that cannot be reached.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Saves and restores the board root and PATH around each test.
class EnvGuard : public ::testing::Test {
 protected:
  // Only records the values. A test or a derived fixture that changes the root does so afterwards
  // through use_root().
  void SetUp() override {
    save("CTRLHUB_BOARD_ROOT", &old_root_, &had_root_);
    save("PATH", &old_path_, &had_path_);
  }
  void TearDown() override {
    restore("CTRLHUB_BOARD_ROOT", old_root_, had_root_);
    restore("PATH", old_path_, had_path_);
    // Comes after the variable is restored, so that the next test starts from the original root
    // and not from the one used here.
    board_root_reload();
  }
  // Keeps "unset" apart from "set to empty" through had, and copies the text because the pointer
  // from getenv() may not outlive a later setenv().
  static void save(const char* name, std::string* value, bool* had) {
    const char* v = getenv(name);
    *had = v != nullptr;
    if (v) *value = v;
  }
  static void restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  // A null value unsets the variable, which is a different case from "". The reload is part of the
  // change: setting the variable alone is not enough.
  void use_root(const char* value) {
    if (value)
      setenv("CTRLHUB_BOARD_ROOT", value, 1);
    else
      unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
  }
  std::string old_root_, old_path_;
  bool had_root_ = false, had_path_ = false;
};

using BoardRoot = EnvGuard;

TEST_F(BoardRoot, ResolvesFromTheEnvironment) {
  char cwd[4096];
  // A relative root is expected to be completed with the current folder, so the expected value for
  // "sim/root" is built from it.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct {
    const char* env;  // nullptr: unset
    std::string root;
    bool real;
  } cases[] = {
      {nullptr, "", true},
      {"", "", true},
      {"/", "", true},
      {"//", "", true},
      {"/srv/board", "/srv/board", false},
      {"/srv/board/", "/srv/board", false},
      {"sim/root", std::string(cwd) + "/sim/root", false},
  };
  // Unset, empty and slash-only values all mean the real board: the root is empty and paths stay
  // as they are. Otherwise a trailing slash is dropped, so "/srv/board/" and the path behind it do
  // not join with a double slash.
  for (const auto& c : cases) {
    use_root(c.env);
    EXPECT_EQ(board_root(), c.root) << (c.env ? c.env : "unset");
    EXPECT_EQ(board_is_real(), c.real) << (c.env ? c.env : "unset");
    EXPECT_EQ(board_path("/userdata/iot/conf/device/device.json"),
              c.root + "/userdata/iot/conf/device/device.json");
    // Only absolute paths get the root in front; a relative or empty one comes back unchanged.
    EXPECT_EQ(board_path("relative/x.json"), "relative/x.json");
    EXPECT_EQ(board_path(""), "");
  }
}

TEST_F(BoardRoot, UnixAddressRefusesPathsThatDoNotFit) {
  sockaddr_un addr;
  const size_t cap = sizeof(addr.sun_path);  // includes the terminator
  // "/tmp/" is 5 characters and "/tmp/unix_buffer" is 16, plus 1 for the terminator, hence 5 and
  // 17. With a 108-byte sun_path the root has 91 characters and the whole path 107.
  std::string root = "/tmp/" + std::string(cap - 5 - 17, 'r');
  use_root(root.c_str());
  // root + "/tmp/unix_buffer" is exactly cap - 1 bytes: it fits.
  ASSERT_EQ(board_path("/tmp/unix_buffer").size(), cap - 1);
  ASSERT_EQ(board_unix_addr("/tmp/unix_buffer", &addr), 0);
  EXPECT_EQ(addr.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(addr.sun_path), board_path("/tmp/unix_buffer"));

  // One byte more must be refused, not cut to another name.
  ASSERT_EQ(board_unix_addr("/tmp/unix_buffer2", &addr), -1);
  // addr still held the name from the successful call. It must be emptied on refusal, so that a
  // caller who misses the -1 does not use the old socket.
  EXPECT_EQ(addr.sun_path[0], '\0');
  EXPECT_EQ(board_unix_addr("/tmp/unix_buffer", nullptr), -1);

  use_root("/");
  ASSERT_EQ(board_unix_addr("/tmp/unix_buffer", &addr), 0);
  EXPECT_STREQ(addr.sun_path, "/tmp/unix_buffer");
}

// A board root laid out by the script, with trap programs first on PATH that
// would leave a marker if anything looked a board tool up there.
class StandIn : public EnvGuard {
 protected:
  // The order matters: the base saves the environment before it is changed, and the layout script
  // runs before the traps are on PATH, so the script itself still finds the ordinary tools.
  void SetUp() override {
    EnvGuard::SetUp();
    char tmpl[] = "/tmp/ctrlhub_shell_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    root_ = top_ + "/root";
    std::string layout = std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/layout.sh";
    ASSERT_EQ(shell_run({"bash", layout, root_}), 0);
    use_root(root_.c_str());

    trap_ = top_ + "/trap";
    marker_ = top_ + "/trap_ran";
    mkdir(trap_.c_str(), 0755);
    // The list mixes board tools with ordinary ones such as md5sum. The ordinary ones must run for
    // real, but must not be looked up on this PATH either.
    for (const char* name : {"sysconfig", "reboot", "ping", "python3", "md5sum", "date"}) {
      std::string p = trap_ + "/" + name;
      std::ofstream(p) << "#!/bin/sh\ntouch " << marker_ << "\n";
      chmod(p.c_str(), 0755);
    }
    setenv("PATH", (trap_ + ":" + old_path_).c_str(), 1);
  }
  // The base goes first here, so that rm is started with the original PATH and root, and not
  // through the folders it is about to delete.
  void TearDown() override {
    EnvGuard::TearDown();
    shell_run({"rm", "-rf", top_});
  }
  std::string calls() { return read_file(root_ + "/usr/process/stand-in/calls.log"); }
  std::string bin(const std::string& name) { return root_ + "/usr/process/stand-in/bin/" + name; }
  std::string top_, root_, trap_, marker_;
};

TEST_F(StandIn, BoardToolsResolveToStandInsNeverToPath) {
  struct {
    std::vector<std::string> argv;
    std::vector<std::string> expected;
  } cases[] = {
      {{"/usr/bin/sysconfig", "get", "sn"}, {bin("sysconfig"), "get", "sn"}},
      {{"sysconfig", "get", "sn"}, {bin("sysconfig"), "get", "sn"}},
      {{"reboot"}, {bin("reboot")}},
      {{"/usr/process/oem/cu_test", "set_sn", "100", "00"}, {bin("cu_test"), "set_sn", "100", "00"}},
      {{"/usr/process/etc/cpuinfo.sh"}, {bin("cpuinfo.sh")}},
      {{"/usr/bin/fw_printenv", "wdt"}, {bin("fw_printenv"), "wdt"}},
      {{"killall", "-9", "Lcd"}, {bin("killall"), "-9", "Lcd"}},
      {{"ping", "-c", "1", "10.0.0.9"}, {bin("ping"), "-c", "1", "10.0.0.9"}},
      {{"python3", "/usr/bin/bmpconvert", "/f"}, {"/usr/bin/python3", bin("bmpconvert"), "/f"}},
      {{"date", "-s", "2024-01-02 03:04:05"}, {bin("date"), "-s", "2024-01-02 03:04:05"}},
      {{"date", "010203042024"}, {bin("date"), "010203042024"}},
      {{"date", "--set=2024-01-02"}, {bin("date"), "--set=2024-01-02"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_resolve(c.argv), c.expected) << c.argv[0];

  // Reading the clock and ordinary tools run the real programs.
  for (std::vector<std::string> argv : {std::vector<std::string>{"date", "+%s"},
                                        {"date", "-d", "@0", "+%Y"},
                                        {"md5sum", "/x"},
                                        {"tar", "-czf", "/x.tgz", "y"}}) {
    std::string path = shell_resolve(argv)[0];
    EXPECT_EQ(path[0], '/') << argv[0];
    // rfind() with position 0 can match only at the start, so npos means the path does not begin
    // with that folder, and 0 in the next test means that it does.
    EXPECT_EQ(path.rfind(trap_, 0), std::string::npos) << path;
    EXPECT_EQ(path.rfind(root_, 0), std::string::npos) << path;
  }
}

TEST_F(StandIn, RunningBoardToolsRecordsCallsAndRunsNoTrap) {
  // Never run a board tool unless it resolves into the simulated root.
  ASSERT_EQ(shell_resolve({"reboot"})[0].rfind(root_, 0), 0u);
  // These two are ASSERTs so that a wrong mapping ends the test here, before the calls below could
  // restart the host or set its clock.
  ASSERT_EQ(shell_resolve({"date", "-s", "x"})[0].rfind(root_, 0), 0u);

  std::string out;
  EXPECT_EQ(shell_run({"/usr/bin/sysconfig", "get", "sn"}, "", &out), 0);
  EXPECT_EQ(out, "4b50000000001234\n");
  EXPECT_EQ(shell_run({"reboot"}), 0);
  EXPECT_EQ(shell_run({"date", "-s", "2024-01-02 03:04:05"}), 0);
  EXPECT_EQ(shell_run({"/usr/process/etc/cpuinfo.sh"}, "", &out), 0);
  EXPECT_EQ(out, "cpu 12\n");
  std::string logo = top_ + "/logo.bmp";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program that reads it starts.
  std::ofstream(logo) << "BM";
  EXPECT_EQ(shell_run({"python3", "/usr/bin/bmpconvert", logo}), 0);

  EXPECT_FALSE(exists(marker_));
  // Compares the whole log, so an extra, missing or reordered call fails. The python3 call shows
  // up under the name of its script.
  EXPECT_EQ(calls(),
            "sysconfig get sn\nreboot\ndate -s 2024-01-02 03:04:05\ncpuinfo.sh\nbmpconvert " +
                logo + "\n");

  // The real md5sum and date ran, not the traps, and left no call record.
  std::ofstream(top_ + "/data") << "abc";
  EXPECT_EQ(shell_run({"md5sum", top_ + "/data"}, "", &out), 0);
  // The digest is the first 32 characters of the output; the file name follows it. The data was
  // written without a line break, so it is the digest of just "abc".
  EXPECT_EQ(out.substr(0, 32), "900150983cd24fb0d6963f7d28e17f72");
  // -u is needed because, in a time zone west of Greenwich, second 0 still falls in 1969.
  EXPECT_EQ(shell_run({"date", "-u", "-d", "@0", "+%Y"}, "", &out), 0);
  EXPECT_EQ(out, "1970\n");
  EXPECT_FALSE(exists(marker_));
  EXPECT_EQ(calls().find("md5sum"), std::string::npos);
}

TEST_F(StandIn, SysconfigGetSetAndUnknown) {
  // Returns the raw output, including the closing line break, which is why the expected values
  // below add "\n". The exit status is ignored.
  auto get = [](const std::string& name) {
    std::string out;
    shell_run({"/usr/bin/sysconfig", "get", name}, "", &out);
    return out;
  };
  struct {
    const char* name;
    const char* value;
  } seeded[] = {{"ipaddr_eth0", "192.168.1.100"}, {"netmask_eth0", "255.255.255.0"},
                {"gateway_eth0", "192.168.1.1"},  {"mac_eth0", "02:4b:50:00:12:34"},
                {"sync_file", "0"},                {"vi_file_name", "vi_file.json"}};
  for (const auto& s : seeded) EXPECT_EQ(get(s.name), std::string(s.value) + "\n") << s.name;

  // Compares only the sentence itself, which is 27 characters long, and leaves open what follows
  // it.
  EXPECT_EQ(get("no_such_variable").substr(0, 27), "The variable was not found.");

  // One argument each, whatever it holds: nothing is run through a shell.
  std::string tricky = "a b; touch " + marker_ + " $(touch " + marker_ + ") 'q\"";
  // Through a shell, the ";" or the "$(...)" would create the marker, and the quotes would be lost
  // or left unbalanced. The value must come back character for character.
  EXPECT_EQ(shell_run({"/usr/bin/sysconfig", "set", "vi_file_name", tricky}), 0);
  EXPECT_EQ(get("vi_file_name"), tricky + "\n");
  EXPECT_FALSE(exists(marker_));

  EXPECT_EQ(shell_run({"/usr/bin/sysconfig", "set", "sync_file", "1"}), 0);
  EXPECT_EQ(get("sync_file"), "1\n");
  // "set NAME" without a value clears it.
  EXPECT_EQ(shell_run({"/usr/bin/sysconfig", "set", "sync_file"}), 0);
  // A cleared variable still exists and prints an empty line, unlike an unknown name, which gives
  // the "not found" text above.
  EXPECT_EQ(get("sync_file"), "\n");
  EXPECT_EQ(get("ipaddr_eth0"), "192.168.1.100\n");  // the others stay

  // set also creates a name that the layout did not provide.
  EXPECT_EQ(shell_run({"/usr/bin/sysconfig", "set", "new_var", "v"}), 0);
  EXPECT_EQ(get("new_var"), "v\n");
}

TEST_F(StandIn, BootEnvironmentAndPingStatus) {
  std::string out;
  EXPECT_EQ(shell_run({"/usr/bin/fw_setenv", "wdt", "watchdog=open"}), 0);
  EXPECT_EQ(shell_run({"/usr/bin/fw_printenv", "wdt"}, "", &out), 0);
  // The output is NAME=VALUE and the value has an equals sign of its own, so only the first one
  // separates the two.
  EXPECT_EQ(out, "wdt=watchdog=open\n");
  EXPECT_EQ(shell_run({"/usr/bin/fw_setenv", "wdt"}), 0);  // no value deletes
  // A deleted variable is reported by a non-zero status, and the output must not contain anything
  // that reads as NAME=VALUE.
  EXPECT_NE(shell_run({"/usr/bin/fw_printenv", "wdt"}, "", &out), 0);
  EXPECT_EQ(out.find('='), std::string::npos);

  EXPECT_EQ(shell_run({"ping", "-c", "1", "10.0.0.9"}), 0);
  std::ofstream(root_ + "/usr/process/stand-in/ping.status") << "10.0.0.9 1\n";
  EXPECT_EQ(shell_run({"ping", "-c", "1", "10.0.0.9"}), 1);
  EXPECT_EQ(shell_run({"ping", "-c", "1", "10.0.0.8"}), 0);
  EXPECT_FALSE(exists(marker_));
}

TEST_F(StandIn, LayoutIsRepeatableAndKeepsWrittenState) {
  // Replaces the serial number that the layout provided, so the second run below would show if it
  // wrote its starting values over the changed ones.
  EXPECT_EQ(shell_run({"/usr/bin/sysconfig", "set", "sn", "00000000000000ff"}), 0);
  std::ofstream(root_ + "/userdata/iot/conf/device/device.json") << "{}";
  std::string layout = std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/layout.sh";
  ASSERT_EQ(shell_run({"bash", layout, root_}), 0);
  std::string out;
  shell_run({"/usr/bin/sysconfig", "get", "sn"}, "", &out);
  EXPECT_EQ(out, "00000000000000ff\n");
  EXPECT_TRUE(exists(root_ + "/userdata/iot/conf/device/device.json"));
  for (const char* d : {"/userdata/iot/conf/interface", "/userdata/iot/file", "/userdata/iot/edid",
                        "/tmp", "/usr/process/etc/pexol7100/default"})
    EXPECT_TRUE(exists(root_ + d)) << d;
  EXPECT_TRUE(exists(root_ + "/usr/process/etc/ctrlhub_log.conf"));
  // The script must refuse to lay out the real root of the machine.
  EXPECT_NE(shell_run({"bash", layout, "/"}), 0);
}

TEST_F(StandIn, RunnerCapturesOutputClosesDescriptorsAndReportsStatus) {
  std::string out;
  // Large output is read whole; the child is not stopped by a full pipe.
  EXPECT_EQ(shell_run({"head", "-c", "1000000", "/dev/zero"}, "", &out), 0);
  EXPECT_EQ(out.size(), 1000000u);

  // A descriptor of ours without close-on-exec does not reach the child.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // A descriptor made by dup2() never has close-on-exec set, so only the runner can keep it from
  // the child. The number is high enough that ls would not open it by itself.
  int high = dup2(fd, 57);
  ASSERT_EQ(high, 57);
  EXPECT_EQ(shell_run({"ls", "/proc/self/fd"}, "", &out), 0);
  // The line break put in front lets the first line match too, while matching the whole line keeps
  // "157" from being taken for 57.
  EXPECT_EQ(("\n" + out).find("\n57\n"), std::string::npos) << out;
  close(high);
  close(fd);

  EXPECT_EQ(shell_run({"pwd"}, root_ + "/userdata", &out), 0);
  EXPECT_EQ(out, root_ + "/userdata\n");
  // If the folder cannot be entered, the program must not run in some other folder instead; the
  // result is -1.
  EXPECT_EQ(shell_run({"pwd"}, root_ + "/no_such_folder", &out), -1);

  EXPECT_EQ(shell_run({"false"}), 1);
  // A child ended by a signal is reported as 128 plus the signal number, as shells do, so signal 9
  // gives 137.
  EXPECT_EQ(shell_run({"sh", "-c", "kill -9 $$"}), 128 + 9);
  // -1 means that nothing was started, which keeps it apart from a program's own status, such as
  // the 1 from false above.
  EXPECT_EQ(shell_run({"/no/such/program"}), -1);
  EXPECT_EQ(shell_run({}), -1);
  // Standard error is not mixed into the captured output.
  EXPECT_EQ(shell_run({"ls", top_ + "/missing"}, "", &out), 2);
  // out has been used by the earlier calls, so this also shows that a run replaces its content and
  // does not add to it.
  EXPECT_EQ(out, "");
}

TEST_F(StandIn, RecordingStandInsGiveTheirScriptedAnswer) {
  std::string answers = root_ + "/usr/process/stand-in/answers";
  std::string table = "Disk /dev/mmcblk0: 7.3 GiB\n  Device Boot\n\n";
  std::ofstream(answers + "/fdisk.out") << table;
  std::ofstream(answers + "/mount.status") << "32\n";
  std::ofstream(answers + "/iw.out") << "Connected to 00:11:22:33:44:55";
  // The status is written without a line break here and with one for mount; both forms have to be
  // understood.
  std::ofstream(answers + "/iw.status") << "1";
  std::string out;
  EXPECT_EQ(shell_run({"fdisk", "-l", "/dev/mmcblk0"}, "", &out), 0);
  EXPECT_EQ(out, table);
  EXPECT_EQ(shell_run({"mount", "/dev/sda1", "/mnt/usb"}, "", &out), 32);
  EXPECT_EQ(out, "");
  EXPECT_EQ(shell_run({"iw", "dev", "wlan0", "link"}, "", &out), 1);
  // The text comes back byte for byte: no line break is added to an answer that has none.
  EXPECT_EQ(out, "Connected to 00:11:22:33:44:55");
  // Without a script: no output, status 0.
  EXPECT_EQ(shell_run({"umount", "/mnt/usb"}, "", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(calls(), "fdisk -l /dev/mmcblk0\nmount /dev/sda1 /mnt/usb\niw dev wlan0 link\numount /mnt/usb\n");
}

// Paths a client names: only regular files and folders on removable storage,
// whatever the folders' links and dots say.
TEST_F(StandIn, ClientPathsStayOnRemovableStorage) {
  std::string usb = root_ + "/mnt/usb";
  ASSERT_EQ(shell_run({"mkdir", "-p", usb + "/dir", root_ + "/etc", root_ + "/media/sd"}), 0);
  // Blanks, quotes and a semicolon are legal in file names, so such a file has to be taken, not
  // refused for its characters.
  const std::string odd = "a b;'\"x.iot";
  std::ofstream(usb + "/" + odd) << "archive";
  std::ofstream(root_ + "/etc/x") << "system";
  std::ofstream(root_ + "/userdata/iot/conf.iot") << "own";
  // Four links for the table below: out leaves the storage, ln.iot and dirlink stay inside it but
  // are themselves the last part of a path, and back leads from one storage folder into another.
  ASSERT_EQ(symlink((root_ + "/etc").c_str(), (usb + "/out").c_str()), 0);
  ASSERT_EQ(symlink((usb + "/" + odd).c_str(), (usb + "/ln.iot").c_str()), 0);
  ASSERT_EQ(symlink((usb + "/dir").c_str(), (usb + "/dirlink").c_str()), 0);
  // A relative target is resolved from the folder that holds the link, so from /media/sd this
  // gives /mnt/usb/dir below the simulated root.
  ASSERT_EQ(symlink("../../mnt/usb/dir", (root_ + "/media/sd/back").c_str()), 0);

  using K = client_path_kind;
  // "/mnt/usb/" has 9 characters, so this path is 255 long and is still taken; with one more it is
  // refused. The limit applies to the client's path, since the resolved one is longer by root_.
  const std::string longest = "/mnt/usb/" + std::string(255 - 9, 'n');
  struct {
    std::string path;
    K kind;
    int want;
    std::string real;  // expected resolved path when taken
  } cases[] = {
      {"/mnt/usb/" + odd, K::file_read, 0, usb + "/" + odd},
      {"/mnt/usb/" + odd, K::file_write, 0, usb + "/" + odd},
      {"/mnt/usb/new.iot", K::file_write, 0, usb + "/new.iot"},
      {"/mnt/usb/new.iot", K::file_read, -3, ""},
      {"/mnt/usb/dir", K::folder, 0, usb + "/dir"},
      {"/mnt/usb/dir/", K::folder, 0, usb + "/dir"},
      {"/mnt/usb/./dir/../dir", K::folder, 0, usb + "/dir"},
      {"/media/sd/back/f.iot", K::file_write, 0, usb + "/dir/f.iot"},  // link inside storage
      {"/mnt/usb/dir", K::file_read, -3, ""},
      {"/mnt/usb/" + odd, K::folder, -3, ""},
      {"/etc/x", K::file_read, -3, ""},
      {"/etc/x", K::file_write, -3, ""},
      {"/etc", K::folder, -3, ""},
      {"/mnt/usb/../../etc/x", K::file_write, -3, ""},
      {"/mnt/usb/out/x", K::file_write, -3, ""},   // a folder link leading out
      {"/mnt/usb/ln.iot", K::file_read, -3, ""},   // a link as last part
      {"/mnt/usb/dirlink", K::folder, -3, ""},
      {"/mnt/usb/", K::file_write, -3, ""},
      {"/mnt/usb/..", K::file_write, -3, ""},
      {"/mnt/missing/x.iot", K::file_write, -3, ""},
      {"mnt/usb/x.iot", K::file_write, -3, ""},
      {"", K::file_write, -3, ""},
      {longest, K::file_write, 0, root_ + longest},
      {longest + "n", K::file_write, -3, ""},
      {"/userdata/iot/conf.iot", K::file_read, -3, ""},
  };
  for (const auto& c : cases) {
    client_path_t got;
    EXPECT_EQ(client_path_check(c.path.c_str(), c.kind, &got), c.want) << c.path;
    if (c.want == 0) {
      // The resolved path is compared only for accepted paths; for a refusal the table says
      // nothing about its content.
      EXPECT_EQ(got.real, c.real) << c.path;
    }
  }
  EXPECT_EQ(client_path_check(nullptr, K::file_read, nullptr), -3);

  // A null-terminated list of further paths to accept, as board paths without root_. It admits
  // exactly the named file: other.iot in a neighbouring place is still refused below.
  const char* const also[] = {"/userdata/iot/conf.iot", nullptr};
  client_path_t own;
  EXPECT_EQ(client_path_check("/userdata/iot/conf.iot", K::file_read, &own, also), 0);
  EXPECT_EQ(own.real, root_ + "/userdata/iot/conf.iot");
  EXPECT_EQ(client_path_check("/userdata/iot/other.iot", K::file_write, nullptr, also), -3);

  // A link planted between the check and the open is not followed.
  client_path_t target;
  // The file does not exist yet, which file_write allows, so the link planted next takes a name
  // that has already passed the check.
  ASSERT_EQ(client_path_check("/mnt/usb/late.iot", K::file_write, &target), 0);
  ASSERT_EQ(symlink((root_ + "/etc/x").c_str(), (usb + "/late.iot").c_str()), 0);
  errno = 0;
  EXPECT_EQ(client_path_open(target, O_WRONLY | O_CREAT | O_TRUNC), -1);
  EXPECT_EQ(errno, ELOOP);
  // The open asked for O_TRUNC, so following the link would have emptied this file even without a
  // write.
  EXPECT_EQ(read_file(root_ + "/etc/x"), "system");

  // A folder on the path swapped for a link between the check and the open:
  // the open follows no link on the way either, whatever the kind.
  ASSERT_EQ(shell_run({"mkdir", "-p", usb + "/sw/in", root_ + "/etc/in"}), 0);
  std::ofstream(usb + "/sw/in/r.iot") << "disk";
  // The same names exist below /etc, so once sw points there a followed link would open
  // successfully. The failure expected below can therefore not come from a missing file.
  std::ofstream(root_ + "/etc/in/r.iot") << "system";
  const struct {
    std::string path;
    K kind;
    int flags;
  } swaps[] = {
      {"/mnt/usb/sw/in/w.iot", K::file_write, O_WRONLY | O_CREAT | O_TRUNC},
      {"/mnt/usb/sw/in/r.iot", K::file_read, O_RDONLY},
      {"/mnt/usb/sw/in", K::folder, O_RDONLY},
  };
  for (const auto& c : swaps) {
    client_path_t checked;
    ASSERT_EQ(client_path_check(c.path.c_str(), c.kind, &checked), 0) << c.path;
    // Swaps a folder in the middle of the path, not its last part, so refusing a link only at the
    // end of the path would not be enough.
    ASSERT_EQ(rename((usb + "/sw").c_str(), (usb + "/sw.away").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/etc").c_str(), (usb + "/sw").c_str()), 0);
    errno = 0;
    const int fd = client_path_open(checked, c.flags);
    // Saved at once, because close() and the test macros may change errno.
    const int err = errno;
    if (fd >= 0) close(fd);
    EXPECT_EQ(fd, -1) << c.path;
    // Opening a link without following it gives ELOOP on Linux, or ENOTDIR if a folder was asked
    // for, so either one shows the link was refused.
    EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << c.path << ": " << strerror(err);
    // Puts the real folder back, because the check at the start of the next round needs the
    // original path.
    ASSERT_EQ(unlink((usb + "/sw").c_str()), 0);
    ASSERT_EQ(rename((usb + "/sw.away").c_str(), (usb + "/sw").c_str()), 0);
  }
  // The w.iot case used O_CREAT, so a followed link would have left a new file here.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/in/w.iot"));
  EXPECT_EQ(read_file(root_ + "/etc/in/r.iot"), "system");
  // A link in the folders that the check resolved stays taken.
  client_path_t via_link;
  // The resolved path no longer contains the link back, so an open that refuses links still
  // succeeds with it.
  ASSERT_EQ(client_path_check("/media/sd/back/f.iot", K::file_write, &via_link), 0);
  int fd_link = client_path_open(via_link, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd_link, 0);
  ASSERT_EQ(write(fd_link, "via", 3), 3);
  close(fd_link);
  EXPECT_EQ(read_file(usb + "/dir/f.iot"), "via");

  // A program writes into and reads from the descriptors opened here.
  client_path_t out_path;
  ASSERT_EQ(client_path_check("/mnt/usb/copy.txt", K::file_write, &out_path), 0);
  int out = client_path_open(out_path, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(out, 0);
  int in = client_path_open(own, O_RDONLY);
  ASSERT_GE(in, 0);
  // cat gets the two descriptors as its standard input and output. They still belong to the
  // caller, who closes them afterwards.
  EXPECT_EQ(shell_run_io({"cat"}, "", in, out), 0);
  close(in);
  close(out);
  // The source was own, accepted through the extra list above, so its text "own" shows that the
  // whole way from check to copy worked.
  EXPECT_EQ(read_file(usb + "/copy.txt"), "own");
  client_path_t folder;
  ASSERT_EQ(client_path_check("/mnt/usb/dir", K::folder, &folder), 0);
  int dfd = client_path_open(folder, O_RDONLY);
  EXPECT_GE(dfd, 0);
  // Guarded because the line above is an EXPECT, so the test goes on with a negative descriptor if
  // the open failed.
  if (dfd >= 0) close(dfd);
}

}  // namespace
