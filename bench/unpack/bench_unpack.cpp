// The unpacking tool's install against the least an install can do: unzip into a staging folder
// beside the program's files, then a rename of each top-level entry into place (mv), with no
// sync at all. Both leave the same program folder: the package's folder of 5,000 files of 4 KiB
// (50 folders of 100) and its "Upgrade.txt" in place of the old one. Target: the tool takes at
// most 1.2 times as long, on tmpfs and on ext4. A second package, one file of 256 MiB, shows
// the cost of large files (the tool syncs it, the floor does not).
//
// Each side runs as processes timed from their start to their end (the floor's unzip and mv
// each so, added up), in interleaved rounds (the order turning from round to round); the
// figures are min / median / max over the rounds, and of the ratio within each round. Before
// each run the file system is synced and the program folder laid out afresh, untimed, so that
// neither side pays for what the other left to write. The package lies beside the program
// folder and is read from the page cache by both.
//
// File systems: /dev/shm (tmpfs), and an ext4 file system of 1 GiB in an image beside this
// program, loop-mounted for the run (root only; otherwise its rounds are skipped, saying why).
//
// Arguments: [rounds] (default 7). CORVANE_BENCH_UNPACK_TOOL names another build of the tool to
// time in place of this one's (an older one, to compare).
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archives.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using upgradetest::MakeArchive;
using upgradetest::TEntry;

// Program-like content: a half that does not compress, a half that does.
std::string Content(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = i % 4096 < 2048 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 7);
  }
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Runs the program in folder; its time from start to end in seconds. Its output goes nowhere.
double Run(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed in " + folder + " (status " + std::to_string(status) + ")");
  return seconds;
}

// Syncs the file system that holds path (nothing left to write for the next run).
void SyncFs(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("cannot sync " + path);
  ::close(fd);
}

std::string g_tool = UNPACK_TOOL;

// A program folder holding the old version: its "Upgrade.txt".
std::string LayOut(const std::string& base) {
  const std::string prog = base + "/prog/";
  fs::remove_all(prog);
  fs::create_directories(prog);
  WriteFile(prog + "Upgrade.txt", "[upgrade]\nver=1\n");
  SyncFs(base);
  return prog;
}

double Ours(const std::string& base, const std::string& package) {
  const std::string prog = LayOut(base);
  return Run(prog, {g_tool, "X", "-Y", package});
}

double Floor(const std::string& base, const std::string& package, const std::vector<std::string>& top) {
  const std::string prog = LayOut(base);
  fs::create_directory(prog + ".Stage");
  double seconds = Run(prog, {"unzip", "-q", "-o", package, "-d", ".Stage"});
  std::vector<std::string> mv = {"mv", "-f"};
  for (const std::string& t : top) mv.push_back(".Stage/" + t);
  mv.push_back(".");
  seconds += Run(prog, mv);
  return seconds;
}

struct TFigures {
  std::vector<double> ours, floor, ratio;
};

void Print(const char* what, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("  %-34s min %.3f  median %.3f  max %.3f%s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

// Interleaved rounds of both sides on the file system at base.
void Rounds(const char* title, const std::string& base, const std::string& archive, const std::vector<std::string>& top,
            int rounds, const char* target) {
  const std::string package = base + "/package.zip";
  WriteFile(package, archive);
  Ours(base, package);  // warm-up: the programs and the package in memory
  Floor(base, package, top);
  TFigures f;
  for (int r = 0; r < rounds; ++r) {
    double o, l;
    if (r % 2) {
      l = Floor(base, package, top);
      o = Ours(base, package);
    } else {
      o = Ours(base, package);
      l = Floor(base, package, top);
    }
    f.ours.push_back(o);
    f.floor.push_back(l);
    f.ratio.push_back(o / l);
  }
  fs::remove_all(base + "/prog");
  fs::remove(package);
  std::printf("%s, %d interleaved rounds\n", title, rounds);
  Print("the tool (s)", f.ours, "");
  Print("unzip, then mv into place (s)", f.floor, "");
  Print("the tool against the floor", f.ratio, target);
  std::fflush(stdout);
}

// An ext4 file system of its own, mounted for the run; why it is not, when it is not.
class TExt4 {
 public:
  explicit TExt4(const std::string& beside)
      : image_(beside + "/bench-unpack-ext4.img"), dir_(beside + "/bench-unpack-ext4") {
    if (::geteuid() != 0) {
      why_ = "only root can mount a file system";
      return;
    }
    fs::create_directories(dir_);
    { std::ofstream(image_).close(); }
    fs::resize_file(image_, 1ULL << 30);
    const std::string make = "mkfs.ext4 -q -F '" + image_ + "' >/dev/null 2>&1";
    const std::string mount = "mount -o loop '" + image_ + "' '" + dir_ + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
      why_ = "mkfs.ext4 failed";
    } else if (std::system(mount.c_str()) != 0) {
      why_ = "a loop mount is not possible here";
    } else {
      mounted_ = true;
    }
  }
  ~TExt4() {
    if (mounted_) ::umount(dir_.c_str());
    std::error_code ec;
    fs::remove(image_, ec);
    fs::remove(dir_, ec);
  }
  const std::string& Why() const { return why_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string image_, dir_, why_;
  bool mounted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
  if (const char* other = std::getenv("CORVANE_BENCH_UNPACK_TOOL"); other && *other) g_tool = other;
  std::printf("tool: %s\n", g_tool.c_str());
  try {
    // The packages, made once.
    std::vector<TEntry> small = {TEntry::File("Upgrade.txt", "[upgrade]\nver=2\n")};
    for (int d = 0; d < 50; ++d)
      for (int f = 0; f < 100; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "files/d%02d/f%03d.dat", d, f);
        small.push_back(TEntry::File(name, Content(4096, static_cast<uint32_t>(d * 100 + f))));
      }
    const std::string smallZip = MakeArchive(small);
    const std::string bigZip = MakeArchive(
        {TEntry::File("Upgrade.txt", "[upgrade]\nver=2\n"), TEntry::File("big.bin", Content(256u << 20, 7))});
    const std::vector<std::string> smallTop = {"files", "Upgrade.txt"}, bigTop = {"big.bin", "Upgrade.txt"};

    struct TFs {
      std::string name, base, skipped;
    };
    std::vector<TFs> systems;
    struct TShm {
      std::string dir = "/dev/shm/bench-unpack-" + std::to_string(::getpid());
      ~TShm() {
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    } shm;
    std::error_code made;
    if (fs::is_directory("/dev/shm") && fs::create_directory(shm.dir, made))
      systems.push_back({"tmpfs", shm.dir, ""});
    else
      systems.push_back({"tmpfs", "", "no /dev/shm to write in"});
    const std::string beside = fs::canonical("/proc/self/exe").parent_path().string();
    TExt4 ext4(beside);
    systems.push_back({"ext4 (loop mount)", ext4.Why().empty() ? ext4.Dir() : "", ext4.Why()});

    for (const TFs& s : systems) {
      if (!s.skipped.empty()) {
        std::printf("%s: skipped, %s\n", s.name.c_str(), s.skipped.c_str());
        continue;
      }
      Rounds((s.name + ": 5,000 files of 4 KiB").c_str(), s.base, smallZip, smallTop, rounds, "  (target <= 1.2)");
      Rounds((s.name + ": one file of 256 MiB").c_str(), s.base, bigZip, bigTop, std::max(3, rounds / 2), "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_unpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
