// Crash-kill stress of the journaled file operations. Each trial builds a photo
// tree in a fresh home and work root, runs one operation in a child zs-invoke
// that is killed at a drawn point (a fault point's K-th hit, or SIGKILL after a
// drawn delay), recovers in a fresh zs-invoke, checks the tree and that every
// photo's rating is found under its final path, and recovers once more. The
// reference layout is the program's own unkilled run. The gallery upload runs
// against a fake-gallery of its own per trial; its rerun with the same draft id
// must finish the gallery on the service, once.
//
//   zs-crashkill [--op NAME|all] [--kills N] [--jobs N] [--seed S] [--bin DIR]
//   zs-crashkill --op NAME --seed S --point K      replays one step kill
//   zs-crashkill --op NAME --seed S --delay-us D   replays one time kill
//
// Prints one JSON line per operation; exits 1 when any trial broke an invariant or
// left a temporary file (".partial") behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/fixtures/fixtures.hpp"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Fault points on the file primitives and the journal saves.
const std::vector<std::string> kPoints = {"rename",        "move_file_no_replace", "write",
                                          "fsync",         "copy_fsync",           "write_journal",
                                          "write_rename_journal"};
const std::vector<std::string> kTempMarks = {".korvid-rn-", ".korvid-undo-", ".korvid-rename-", ".korvid-move-"};

fs::path g_bin;
// Faults every child runs with (--faults), e.g. "renameat2=EINVAL": a file system without no-replace renames.
std::string g_extra_faults;

// ---- child zs-invoke -------------------------------------------------------------

struct Home {
  fs::path root;  // the trial's folder
  bool inherit_test_set = true;  // false for the reference runs, which must be the program's own
  std::string gallery_origin;    // ZELNOR_SELECT_GALLERY_ORIGIN of every child, when set
  std::string settings;          // ZS_TEST_SET values of every child, when set
  fs::path work() const { return root / "work"; }
  fs::path tree() const { return root / "tree"; }
  std::vector<std::string> env(const std::string& faults, const std::string& settings) const {
    static const std::set<std::string> kOwn = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                "XDG_RUNTIME_DIR", "QUILLMAR_GALLERY_WORK_ROOT", "ZS_FAULTS",
                                                "ZS_TEST_SET", "ZELNOR_SELECT_GALLERY_ORIGIN",
                                                "QUILLMAR_GALLERY_ORIGIN"};
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!kOwn.contains(kv.substr(0, kv.find('=')))) out.push_back(kv);
    }
    out.push_back("HOME=" + (root / "home").string());
    out.push_back("XDG_DATA_HOME=" + (root / "xdg-data").string());
    out.push_back("XDG_CONFIG_HOME=" + (root / "xdg-config").string());
    out.push_back("XDG_CACHE_HOME=" + (root / "xdg-cache").string());
    out.push_back("XDG_RUNTIME_DIR=" + (root / "xdg-run").string());
    out.push_back("QUILLMAR_GALLERY_WORK_ROOT=" + work().string());
    std::string all = faults;
    if (!g_extra_faults.empty()) all += (all.empty() ? "" : ",") + g_extra_faults;
    if (!all.empty()) out.push_back("ZS_FAULTS=" + all);
    // The driver's own ZS_TEST_SET reaches every child (a recovery made faulty on purpose).
    const char* outer = inherit_test_set ? std::getenv("ZS_TEST_SET") : nullptr;
    std::string set = outer ? outer : "";
    for (const std::string* more : {&this->settings, &settings})
      if (!more->empty()) set += (set.empty() ? "" : ",") + *more;
    if (!set.empty()) out.push_back("ZS_TEST_SET=" + set);
    if (!gallery_origin.empty()) out.push_back("ZELNOR_SELECT_GALLERY_ORIGIN=" + gallery_origin);
    return out;
  }
};

class Child {
 public:
  Child(const Home& home, const std::string& faults, const std::string& settings = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string log = (home.root / "invoke.log").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string exe = (g_bin / "zs-invoke").string();
    std::vector<std::string> env = home.env(faults, settings);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{exe.data(), nullptr};
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const json& line) {
    std::string text = line.dump() + "\n";
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;  // the child is gone; its answer will be missing
      done += size_t(n);
    }
  }
  // The answer line of `id` (events skipped); nullopt when the child ended first.
  std::optional<json> answer(int id) {
    char* buf = nullptr;
    size_t cap = 0;
    std::optional<json> got;
    while (getline(&buf, &cap, from_) > 0) {
      json j = json::parse(buf, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) {
        got = std::move(j);
        break;
      }
    }
    free(buf);
    return got;
  }
  std::optional<json> call(int id, const std::string& cmd, json args) {
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return answer(id);
  }
  std::optional<json> line(json l) {
    int id = l["id"];
    send(l);
    return answer(id);
  }
  void kill() { ::kill(pid_, SIGKILL); }
  // Closes its input and waits; the exit status (86 after a fault point's exit, -9 for SIGKILL).
  int finish() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

// Runs BIN_DIR/`tool` with `args` in the home's environment, `input` on its
// stdin, its output to `out` (stderr to the trial's log); the exit status.
int run_tool(const Home& home, const std::string& tool, const std::vector<std::string>& args,
             const std::string& input, const fs::path& out) {
  fs::path in_file = home.root / "tool.in";
  std::ofstream(in_file, std::ios::binary) << input;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string in_s = in_file.string(), out_s = out.string(), log = (home.root / "invoke.log").string();
  posix_spawn_file_actions_addopen(&fa, 0, in_s.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::string exe = (g_bin / tool).string();
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = home.env("", "");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One trial's fake-gallery on 127.0.0.1 (its scenario, log and output in
// `dir`), stopped when this goes.
class FakeService {
 public:
  FakeService(const fs::path& dir, const json& scenario) {
    fs::path sc = dir / "fake-scenario.json", out = dir / "fake.out";
    std::ofstream(sc) << scenario.dump();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out_s = out.string(), err_s = (dir / "fake.err").string();
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = (g_bin / "fake-gallery").string(), sc_s = sc.string(), log = (dir / "fake.log").string();
    std::vector<std::string> argv_s{exe, "--port", "0", "--scenario", sc_s, "--log", log};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
    // The one line it prints once it listens; a sanitizer build on a loaded machine takes a while.
    for (int i = 0; i < 1200 && origin.empty(); ++i) {
      std::ifstream in(out);
      std::string line;
      if (std::getline(in, line)) {
        json a = json::parse(line, nullptr, false);
        if (a.is_object() && a.contains("origin")) origin = a["origin"].get<std::string>();
      }
      if (origin.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (origin.empty()) throw std::runtime_error("fake-gallery did not start in " + dir.string());
    port_ = uint16_t(std::stoul(origin.substr(origin.rfind(':') + 1)));
  }
  ~FakeService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The JSON body of a GET of one of its own routes (null when it cannot be read).
  json get(const std::string& path) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
      }
    }
    ::close(fd);
    size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return nullptr;
    json j = json::parse(reply.substr(body + 4), nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
  }

  std::string origin;  // "http://127.0.0.1:PORT"

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

std::string ok_text(const std::optional<json>& a) {
  if (!a) return "(no answer)";
  return a->dump();
}
bool is_ok(const std::optional<json>& a) { return a && a->contains("ok"); }

// ---- trees -----------------------------------------------------------------------

bool is_temp_name(const fs::path& p) {
  for (const auto& part : p)
    for (const auto& mark : kTempMarks)
      if (part.string().starts_with(mark)) return true;
  return false;
}
bool hashed(const fs::path& rel) {
  for (const auto& part : rel) {
    std::string s = part.string();
    if (s.starts_with(".korvid-cache")) return false;
  }
  std::string name = rel.filename().string();
  return !name.ends_with(".partial");
}

std::string sha_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return zs::fixtures::sha256_hex(bytes);
}

// Relative path -> content hash of every regular file below the roots (named by
// their index so that two roots never collide).
using Layout = std::map<std::string, std::string>;
Layout layout_of(const std::vector<fs::path>& roots) {
  Layout out;
  for (size_t r = 0; r < roots.size(); ++r) {
    std::error_code ec;
    if (!fs::exists(roots[r], ec)) continue;
    for (auto it = fs::recursive_directory_iterator(roots[r], ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      fs::path rel = fs::relative(it->path(), roots[r]);
      out[std::to_string(r) + ":" + rel.string()] = hashed(rel) ? sha_of(it->path()) : "-";
    }
  }
  return out;
}
std::string tree_hash(const Layout& l) {
  std::string all;
  for (const auto& [p, h] : l) all += p + "\t" + h + "\n";
  return zs::fixtures::sha256_hex(std::span(reinterpret_cast<const uint8_t*>(all.data()), all.size()));
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// ---- operations ------------------------------------------------------------------

struct Photo {
  std::string rel;  // below the tree root
  int rating = 0;
};

struct Trial;

struct Operation {
  std::string name;
  std::string fixture_key;  // operations with the same key share one built fixture
  int sets = 0;
  bool shm = false;  // a second root on /dev/shm
  // Builds the photo tree of a fresh trial below tree (and shm).
  std::function<void(const fs::path& tree, std::vector<Photo>& photos)> fixture;
  // Unkilled steps before the measured command (after the ratings are set).
  std::function<bool(Trial&)> setup;
  // Lines sent before the measured command in the child that is killed (not counted).
  std::function<std::vector<json>(Trial&)> prelude;
  // The measured command's line (id 1000) in the child that is killed.
  std::function<json(Trial&)> command;
  // The recovery run; answers the text of a refusal that leaves the files intact ("stuck"), or "".
  std::function<std::string(Trial&, Child&)> recover;
  // Extra checks after recovery (e.g. no active transfer journal); text of a violation or "".
  std::function<std::string(Trial&)> clean;
  // Layout before the measured operation when it differs from the tree after setup.
  bool old_is_fixture = false;
  // Against the gallery service: every trial, and the reference, has a fake of
  // its own (this scenario), whose origin and `settings` every child gets. No
  // ratings are set; the tree checks give way to `after_kill` (before recovery)
  // and `clean` (after it), and `recover` answers a violation, not a refusal.
  bool service = false;
  json scenario;
  std::string settings;
  std::function<std::string(Trial&)> after_kill;
};

struct Trial {
  const Operation* op = nullptr;
  Home home;
  fs::path shm;
  std::vector<Photo> photos;
  std::vector<fs::path> roots() const {
    std::vector<fs::path> r{home.tree()};
    if (!shm.empty()) r.push_back(shm);
    return r;
  }
  json state;  // operation data carried from setup to command and recovery
  std::shared_ptr<FakeService> fake;  // service operations only
};

fs::path make_temp_dir(const fs::path& parent, const std::string& stem) {
  fs::create_directories(parent);
  std::string tmpl = (parent / (stem + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
  return tmpl;
}

void prepare_home(const Home& h) {
  for (const char* d : {"home", "xdg-data", "xdg-config", "xdg-cache", "xdg-run", "work", "tree"})
    fs::create_directories(h.root / d);
  fs::permissions(h.root / "xdg-run", fs::perms::owner_all);
}

// One CR2, one JPEG and one XMP per set, each with its own bytes and capture time.
void write_sets(const fs::path& folder, int first, int count, std::vector<Photo>& photos, const fs::path& tree) {
  fs::create_directories(folder);
  for (int i = first; i < first + count; ++i) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "IMG_%04d", i);
    zs::fixtures::RawRecipe r;
    r.layout = "cr2";
    r.previews = {zs::fixtures::PreviewParams{160, 120, {}}, zs::fixtures::PreviewParams{64, 48, {}}};
    r.raw_bytes = 4096;
    r.seed = uint32_t(i);
    int minute = i % 60, hour = 8 + (i / 60) % 12;
    char when[32];
    std::snprintf(when, sizeof when, "2024:05:06 %02d:%02d:%02d", hour, minute, i % 60);
    r.date_time = r.date_time_original = when;
    fs::path raw = folder / (std::string(stem) + ".CR2");
    zs::fixtures::write_raw(r, raw);
    zs::fixtures::JpegParams jp;
    jp.width = 32;
    jp.height = 24;
    jp.seed = uint32_t(100000 + i);
    auto jpeg = zs::fixtures::make_jpeg(jp);
    fs::path jpg = folder / (std::string(stem) + ".JPG");
    std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::ofstream(folder / (std::string(stem) + ".xmp"))
        << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- set " << i << " --></x:xmpmeta>\n";
    // The JPEG and the XMP are the raw file's companions: the catalog lists the raw file.
    photos.push_back({fs::relative(raw, tree).string(), 1 + i % 5});
  }
}

// Registers every photo in `c` (ids from 1 in list order) and answers their ids.
std::vector<int> register_photos(Trial& t, Child& c, int id) {
  json paths = json::array();
  for (const auto& p : t.photos) paths.push_back((t.home.tree() / p.rel).string());
  auto a = c.line({{"id", id}, {"register", paths}});
  std::vector<int> ids;
  if (is_ok(a))
    for (const auto& v : (*a)["ok"]) ids.push_back(v.get<int>());
  return ids;
}

bool set_ratings(Trial& t) {
  Child c(t.home, "");
  auto ids = register_photos(t, c, 1);
  if (ids.size() != t.photos.size()) return false;
  std::map<int, json> by_rating;
  for (size_t i = 0; i < ids.size(); ++i) by_rating[t.photos[i].rating].push_back(ids[i]);
  int id = 10;
  for (auto& [rating, list] : by_rating)
    if (!is_ok(c.call(id++, "set_rating", {{"fileIds", list}, {"rating", rating}}))) return false;
  return c.finish() == 0;
}

// Recovery's answer is not judged: the checks of the tree and the journals decide.
std::string recover_all(Trial&, Child& c) {
  c.call(2000, "recover_interrupted_operations", json::object());
  return "";
}

// The batch rename's inputs, config and reviewed pairs, from the program's own planner.
bool plan_rename(Trial& t) {
  json inputs = json::array();
  for (const auto& p : t.photos) {
    if (!p.rel.ends_with(".CR2")) continue;
    int i = std::stoi(fs::path(p.rel).stem().string().substr(4));
    inputs.push_back({{"path", (t.home.tree() / p.rel).string()},
                      {"cameraId", "cam"},
                      {"cameraLabel", "Cam"},
                      {"captureEpochMs", int64_t(1714980000000) + int64_t(i) * 61000},
                      {"mtimeSecs", 0}});
  }
  json config = {{"template", "textNumber"}, {"text", "Trip"}, {"separator", "_"},
                 {"startNumber", 1}, {"automaticDigits", true}, {"extraLeadingZero", false},
                 {"orderMode", "captureTime"}, {"cameraOffsetsSecs", json::object()}};
  fs::path in = t.home.root / "inputs.json", cf = t.home.root / "config.json", out = t.home.root / "plan.json";
  std::ofstream(in) << inputs.dump();
  std::ofstream(cf) << config.dump();
  std::string cmd = "'" + (g_bin / "zs-tool").string() + "' rename-plan --inputs '" + in.string() + "' --config '" +
                    cf.string() + "' > '" + out.string() + "' 2>>'" + (t.home.root / "invoke.log").string() + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream pin(out);
  json plan = json::parse(pin, nullptr, false);
  if (!plan.is_object() || !plan.contains("items")) return false;
  json reviewed = json::array();
  for (const auto& item : plan["items"])
    for (const auto& op : item["operations"]) reviewed.push_back({op["from"], op["to"]});
  if (reviewed.empty()) return false;
  t.state["rename"] = {{"inputs", inputs}, {"config", config}, {"reviewed", reviewed}};
  return true;
}

bool run_rename(Trial& t, const std::string& faults) {
  Child c(t.home, faults);
  auto a = c.call(1, "execute_batch_rename_cmd", t.state["rename"]);
  int rc = c.finish();
  return faults.empty() ? is_ok(a) && rc == 0 : true;
}

const char* kActiveMove = "photo-move-v1.tsv";
const char* kCompletedMove = "photo-move-v1.completed.tsv";

json all_ids(const Trial& t) {
  json ids = json::array();
  for (size_t i = 0; i < t.photos.size(); ++i) ids.push_back(int(i) + 1);
  return ids;
}
json register_line(const Trial& t) {
  json paths = json::array();
  for (const auto& p : t.photos) paths.push_back((t.home.tree() / p.rel).string());
  return {{"id", 1}, {"register", paths}};
}
fs::path transfer_dest(const Trial& t) { return (t.shm.empty() ? t.home.tree() : t.shm) / "D"; }

json transfer_line(int id, const json& ids, const fs::path& folder, const std::string& action,
                   const std::string& review) {
  return {{"id", id}, {"cmd", "photo_transfer"},
          {"args", {{"fileIds", ids}, {"folder", folder.string()}, {"action", action}, {"review", review}}}};
}

// The plan text of moving every photo to the destination.
bool review_transfer(Trial& t) {
  fs::create_directories(transfer_dest(t));
  Child c(t.home, "");
  c.line(register_line(t));
  auto a = c.line(transfer_line(2, all_ids(t), transfer_dest(t), "review", ""));
  c.finish();
  if (!is_ok(a) || !(*a)["ok"].is_array() || (*a)["ok"][1] != false) return false;
  t.state["review"] = (*a)["ok"][0];
  return true;
}

// Undo Move while the journals allow it ("" when done or nothing to undo, else the refusal).
std::string undo_moves(Trial& t, Child& c, bool completed_too) {
  for (int round = 0; round < 3; ++round) {
    bool active = fs::exists(t.home.work() / kActiveMove);
    bool completed = completed_too && fs::exists(t.home.work() / kCompletedMove);
    if (!active && !completed) return "";
    auto review = c.line(transfer_line(2100 + round * 2, json::array(), "", "reviewUndo", ""));
    if (!is_ok(review) || (*review)["ok"][1] == true) return "reviewUndo: " + ok_text(review);
    auto undo = c.line(transfer_line(2101 + round * 2, json::array(), "", "undo", (*review)["ok"][0]));
    if (!is_ok(undo) || (*undo)["ok"][1] == true) return "undo: " + ok_text(undo);
  }
  return "";
}

// ---- gallery upload ------------------------------------------------------------

const char* kGalleryToken = "at_crashkill_session";
const char* kGalleryDraft = "c0ffee00-0000-4000-8000-00000000c4a5";

// The first folder named `name` below `root`, or empty.
fs::path find_folder(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec) && it->path().filename() == name) return it->path();
  }
  return {};
}

json upload_line(const Trial& t, int id) {
  json paths = json::array();
  for (const auto& p : t.photos) paths.push_back((t.home.tree() / p.rel).string());
  json request = {{"clientDraftId", kGalleryDraft}, {"photoPaths", paths},   {"recommendedPhotoPaths", json::array()},
                  {"title", "Harbour"},             {"clientName", "Ann"},   {"locale", "en"},
                  {"category", "wedding"},          {"accessMode", "link"},  {"printCreditMinor", 0},
                  {"useDeviceSession", false}};
  return {{"id", id}, {"cmd", "gallery_upload_and_publish"}, {"args", {{"request", request}}}};
}

// The account session for the trial's fake, saved as the program reads it.
bool save_gallery_session(Trial& t) {
  auto expires = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 86400;
  json session = {{"access_token", kGalleryToken}, {"refresh_token", "rt_crashkill"}, {"expires_at_unix", expires},
                  {"scope", "profile"}};
  return run_tool(t.home, "zs-tool", {"gallery", "session", "save"}, session.dump(), t.home.root / "session.out") == 0;
}

// The draft's publication record, when its folder holds a readable one.
std::optional<json> publication_record(const Trial& t) {
  fs::path dir = find_folder(t.home.work(), kGalleryDraft);
  std::error_code ec;
  if (dir.empty() || !fs::exists(dir / "publication.json", ec)) return std::nullopt;
  std::ifstream in(dir / "publication.json", std::ios::binary);
  json j = json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

int published_galleries(const Trial& t) {
  json st = t.fake->get("/__fake/state");
  int n = 0;
  if (st.is_object() && st.contains("galleries"))
    for (const auto& g : st["galleries"])
      n += g.value("clientDraftId", "") == kGalleryDraft && g.value("status", "") == "published";
  return n;
}

// What a killed upload leaves: draft.json and publication.json parse or are
// absent. A run that had published and saved that, or had nothing left to
// resume when the service already held its published gallery, was finished:
// only its answer or its cleanup was lost, and a rerun would be a new delivery.
std::string upload_left(Trial& t) {
  std::string why, phase = "no draft folder";
  fs::path dir = find_folder(t.home.work(), kGalleryDraft);
  if (!dir.empty()) {
    phase = "draft folder";
    for (const char* name : {"draft.json", "publication.json"}) {
      std::error_code ec;
      if (!fs::exists(dir / name, ec)) continue;
      std::ifstream in(dir / name, std::ios::binary);
      json j = json::parse(in, nullptr, false);
      if (j.is_discarded()) why += std::string(name) + " does not parse; ";
      else if (std::string(name) == "publication.json" && j.is_object() && j.contains("stage") && j["stage"].is_string())
        phase = "stage " + j["stage"].get<std::string>();
    }
  }
  auto record = publication_record(t);
  bool published_record = record && record->value("published", false);
  const json& answered = t.state["killed_answer"];
  bool finished = (answered.is_object() && answered.contains("ok")) || published_record ||
                  (!record && published_galleries(t) > 0);
  t.state["finished"] = finished;
  if (finished) phase += " (finished)";
  t.state["phase"] = phase;
  return why;
}

// A finished run: a fresh start, whose draft sweep removes a published draft
// folder. Otherwise the rerun with the same draft id.
std::string upload_recover(Trial& t, Child& c) {
  if (t.state.value("finished", false)) {
    c.call(2000, "app_info", json::object());
    for (int i = 0; i < 400; ++i) {
      auto record = publication_record(t);
      if (!record || !record->value("published", false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }
  auto a = c.line(upload_line(t, 2000));
  if (!is_ok(a)) return "the rerun answered " + ok_text(a);
  t.state["result"] = (*a)["ok"];
  return "";
}

// After the rerun: one published gallery for the draft holding each photo
// once, no part sent again after its confirmation, the draft folder gone.
std::string upload_finished(Trial& t) {
  std::string why;
  json st = t.fake->get("/__fake/state");
  if (!st.is_object() || !st.contains("galleries")) return "the fake's state cannot be read";
  std::vector<std::string> want;
  for (const auto& p : t.photos) want.push_back(sha_of(t.home.tree() / p.rel));
  std::sort(want.begin(), want.end());
  int published = 0;
  for (const auto& g : st["galleries"]) {
    if (g.value("clientDraftId", "") != kGalleryDraft || g.value("status", "") != "published") continue;
    ++published;
    std::vector<std::string> got;
    for (const auto& a : g["assets"]) got.push_back(a.value("sha256", ""));
    std::sort(got.begin(), got.end());
    if (got != want) why += "published gallery " + g.value("id", "?") + " holds " + std::to_string(got.size()) + " assets, not each photo once; ";
    if (t.state.contains("result") && t.state["result"].value("galleryId", "") != g.value("id", ""))
      why += "the rerun answered gallery " + t.state["result"].value("galleryId", "?") + "; ";
  }
  if (published != 1) why += std::to_string(published) + " published galleries for the draft; ";
  for (const auto& part : st.value("parts", json::array()))
    if (part.value("alreadyConfirmed", false))
      why += "part " + std::to_string(part.value("part", 0)) + " of " + part.value("uploadId", "?") + " sent after its confirmation; ";
  // After a rerun nothing of the draft stays; after a finished run the sweep
  // leaves only a folder without a readable record (removed an hour later).
  fs::path left = find_folder(t.home.work(), kGalleryDraft);
  if (!left.empty() && (!t.state.value("finished", false) || publication_record(t)))
    why += "the draft folder remains; ";
  return why;
}

std::vector<Operation> operations() {
  std::vector<Operation> ops;
  auto no_setup = [](Trial&) { return true; };
  auto no_clean = [](Trial&) { return std::string(); };

  {
    Operation o;
    o.name = "folder-rename";
    o.sets = 40;
    o.fixture = [](const fs::path& tree, std::vector<Photo>& photos) {
      fs::path f = tree / "Shoot";
      write_sets(f, 1, 10, photos, tree);
      write_sets(f / "Shoot Originals", 11, 10, photos, tree);
      write_sets(f / "Shoot Selected", 21, 10, photos, tree);
      write_sets(f / "Extras", 31, 10, photos, tree);
    };
    o.setup = [](Trial& t) {
      Child c(t.home, "");
      return is_ok(c.call(1, "open_catalog", {{"path", (t.home.tree() / "Shoot").string()}})) && c.finish() == 0;
    };
    o.command = [](Trial& t) {
      return json{{"id", 1000}, {"cmd", "execute_folder_rename_cmd"},
                  {"args", {{"folder", (t.home.tree() / "Shoot").string()}, {"newName", "Harbour"},
                            {"updateSubfolders", true}}}};
    };
    o.recover = recover_all;
    o.clean = no_clean;
    ops.push_back(o);
  }
  {
    Operation o;
    o.name = "move-to-originals";
    o.sets = 60;
    o.fixture = [](const fs::path& tree, std::vector<Photo>& photos) { write_sets(tree / "Shoot", 1, 60, photos, tree); };
    o.setup = [](Trial& t) {
      // Opening the folder makes its .korvid-cache.
      Child c(t.home, "");
      bool ok = is_ok(c.call(1, "open_catalog", {{"path", (t.home.tree() / "Shoot").string()}}));
      c.send({{"id", 2}, {"img", "/thumb/1"}});
      ok = ok && c.answer(2).has_value() && c.line({{"id", 3}, {"idle", true}}).has_value();
      return c.finish() == 0 && ok;
    };
    o.command = [](Trial& t) {
      return json{{"id", 1000}, {"cmd", "execute_move_to_originals_cmd"},
                  {"args", {{"folder", (t.home.tree() / "Shoot").string()}, {"originalsName", "Shoot Originals"}}}};
    };
    o.recover = recover_all;
    o.clean = no_clean;
    ops.push_back(o);
  }
  auto rename_fixture = [](const fs::path& tree, std::vector<Photo>& photos) {
    write_sets(tree / "Trip", 1, 300, photos, tree);
  };
  {
    Operation o;
    o.name = "batch-rename";
    o.fixture_key = "trip";
    o.sets = 300;
    o.fixture = rename_fixture;
    o.setup = plan_rename;
    o.command = [](Trial& t) {
      return json{{"id", 1000}, {"cmd", "execute_batch_rename_cmd"}, {"args", t.state["rename"]}};
    };
    o.recover = recover_all;
    o.clean = no_clean;
    ops.push_back(o);
  }
  {
    Operation o;
    o.name = "batch-rename-undo";
    o.fixture_key = "trip";
    o.sets = 300;
    o.fixture = rename_fixture;
    o.setup = [](Trial& t) { return plan_rename(t) && run_rename(t, ""); };
    o.command = [](Trial&) {
      return json{{"id", 1000}, {"cmd", "undo_last_batch_rename_cmd"}, {"args", json::object()}};
    };
    o.recover = recover_all;
    o.clean = no_clean;
    ops.push_back(o);
  }
  {
    // A batch rename killed in its second phase, then its recovery killed.
    Operation o;
    o.name = "rename-recovery";
    o.fixture_key = "trip";
    o.sets = 300;
    o.fixture = rename_fixture;
    o.old_is_fixture = true;
    o.setup = [](Trial& t) {
      if (!plan_rename(t)) return false;
      uint64_t moves = t.state.value("phase2_first", uint64_t(0));
      uint64_t last = t.state.value("phase2_last", uint64_t(0));
      if (moves == 0 || last < moves) return false;
      std::mt19937_64 rng(t.state.value("seed", uint64_t(1)) * 7919 + 17);
      uint64_t k = std::uniform_int_distribution<uint64_t>(moves, last)(rng);
      run_rename(t, "move_file_no_replace=exit@" + std::to_string(k));
      return true;
    };
    o.command = [](Trial&) {
      return json{{"id", 1000}, {"cmd", "recover_interrupted_operations"}, {"args", json::object()}};
    };
    o.recover = recover_all;
    o.clean = no_clean;
    ops.push_back(o);
  }
  for (bool shm : {false, true}) {
    Operation o;
    o.name = shm ? "transfer-move-shm" : "transfer-move";
    o.sets = shm ? 20 : 40;
    o.shm = shm;
    o.fixture = [n = o.sets](const fs::path& tree, std::vector<Photo>& photos) {
      write_sets(tree / "S", 1, n, photos, tree);
    };
    o.setup = review_transfer;
    o.prelude = [](Trial& t) { return std::vector<json>{register_line(t)}; };
    o.command = [](Trial& t) {
      return transfer_line(1000, all_ids(t), transfer_dest(t), "move", t.state["review"].get<std::string>());
    };
    o.recover = [](Trial& t, Child& c) { return undo_moves(t, c, false); };
    o.clean = [](Trial& t) {
      return fs::exists(t.home.work() / kActiveMove) ? std::string("an active transfer journal remains") : "";
    };
    ops.push_back(o);
  }
  for (bool shm : {false, true}) {
    // Undo Move of a finished move.
    Operation o;
    o.name = shm ? "transfer-undo-shm" : "transfer-undo";
    o.sets = 20;
    o.shm = shm;
    o.fixture = [](const fs::path& tree, std::vector<Photo>& photos) { write_sets(tree / "S", 1, 20, photos, tree); };
    o.setup = [](Trial& t) {
      if (!review_transfer(t)) return false;
      Child c(t.home, "");
      c.line(register_line(t));
      auto a = c.line(transfer_line(2, all_ids(t), transfer_dest(t), "move", t.state["review"].get<std::string>()));
      c.finish();
      if (!is_ok(a) || (*a)["ok"][1] != false) return false;
      auto text = [&] {
        std::ifstream in(t.home.work() / kCompletedMove, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }();
      t.state["undo"] = text;
      return !text.empty();
    };
    o.prelude = [](Trial&) { return std::vector<json>{}; };
    o.command = [](Trial& t) {
      return transfer_line(1000, json::array(), "", "undo", t.state["undo"].get<std::string>());
    };
    o.recover = [](Trial& t, Child& c) { return undo_moves(t, c, true); };
    o.clean = [](Trial& t) {
      return fs::exists(t.home.work() / kActiveMove) ? std::string("an active transfer journal remains") : "";
    };
    ops.push_back(o);
  }
  {
    // A gallery upload of three photos, then the rerun with the same draft id
    // (or, when the killed run had finished, a fresh start).
    Operation o;
    o.name = "gallery-upload";
    o.service = true;
    o.settings = "sleep=record";
    o.scenario = {{"tokens", {{kGalleryToken, json::object()}}}};
    o.fixture = [](const fs::path& tree, std::vector<Photo>& photos) {
      fs::create_directories(tree / "Shoot");
      for (int i = 1; i <= 3; ++i) {
        zs::fixtures::JpegParams jp;
        jp.width = uint32_t(80 + 16 * i);
        jp.height = 60;
        jp.seed = uint32_t(700 + i);
        auto jpeg = zs::fixtures::make_jpeg(jp);
        std::string rel = "Shoot/IMG_000" + std::to_string(i) + ".jpg";
        std::ofstream(tree / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        photos.push_back({rel, 0});
      }
    };
    o.setup = save_gallery_session;
    o.command = [](Trial& t) { return upload_line(t, 1000); };
    o.after_kill = upload_left;
    o.recover = upload_recover;
    o.clean = upload_finished;
    ops.push_back(o);
  }
  return ops;
}

// ---- one trial -------------------------------------------------------------------

struct Kill {
  std::string point;  // empty: a time kill
  uint64_t hit = 0;
  uint64_t delay_us = 0;
};

struct Outcome {
  std::vector<std::string> violations;
  bool stuck = false;
  int marks_not_followed = 0;
  std::string phase;  // the interrupted operations found after the kill
  std::vector<std::string> leftovers;   // extra copies of files still at their source
  std::vector<std::string> temp_files;  // temporary files (".partial") nothing removed
};

std::string all_points_faults() {
  std::string f;
  for (const auto& p : kPoints) f += (f.empty() ? "" : ",") + p + "=exit@1000000000000";
  return f;
}

// The hash -> rating of every photo.
std::map<std::string, int> ratings_by_hash(const Trial& t, const Layout& fixture) {
  std::map<std::string, int> out;
  for (const auto& p : t.photos) {
    auto it = fixture.find("0:" + p.rel);
    if (it != fixture.end()) out[it->second] = p.rating;
  }
  return out;
}

// Ratings as the program reads them: each folder holding photos opened once.
// A photo is followed when its rating is under the path where it is; one left
// at two paths (a verified copy beside its intact source) when either has it.
int marks_not_followed(Trial& t, Child& c, const Layout& now, const std::map<std::string, int>& wanted) {
  std::set<fs::path> folders;
  std::map<std::string, std::string> hash_of_abs;
  auto roots = t.roots();
  for (const auto& [key, h] : now) {
    size_t colon = key.find(':');
    fs::path abs = roots[std::stoul(key.substr(0, colon))] / key.substr(colon + 1);
    if (!wanted.contains(h)) continue;
    folders.insert(abs.parent_path());
    hash_of_abs[abs.string()] = h;
  }
  int id = 3000;
  std::set<std::string> rated;  // paths read back with their photo's rating
  for (const auto& f : folders) {
    auto a = c.call(id++, "open_catalog", {{"path", f.string()}});
    if (!is_ok(a)) continue;
    for (const auto& p : (*a)["ok"]["photos"]) {
      std::string path = p.value("displayPath", "");
      auto it = hash_of_abs.find(path);
      if (it != hash_of_abs.end() && p.value("rating", 0) == wanted.at(it->second)) rated.insert(path);
    }
  }
  std::map<std::string, std::pair<int, bool>> by_hash;  // paths, any of them rated
  for (const auto& [path, h] : hash_of_abs) {
    by_hash[h].first++;
    by_hash[h].second = by_hash[h].second || rated.contains(path);
  }
  int missing = 0;
  for (const auto& [h, paths] : by_hash)
    if (!paths.second) missing += paths.first;
  return missing;
}

struct Reference {
  Layout fixture_layout;  // the tree as built
  Layout old_layout;      // before the measured command
  Layout new_layout;      // after the unkilled command
  std::map<std::string, uint64_t> hits;
  uint64_t total_hits = 0;
  uint64_t command_us = 0;
};

class Runner {
 public:
  Runner(const Operation& op, fs::path scratch) : op_(op), scratch_(std::move(scratch)) {}

  // Builds the template tree once per fixture (operations with one fixture share it).
  void build_template() {
    static std::map<std::string, std::pair<fs::path, std::vector<Photo>>> built;
    std::string key = op_.fixture_key.empty() ? op_.name : op_.fixture_key;
    auto it = built.find(key);
    if (it == built.end()) {
      fs::path dir = scratch_ / ("template-" + key);
      fs::create_directories(dir);
      std::vector<Photo> photos;
      op_.fixture(dir, photos);
      it = built.emplace(key, std::make_pair(dir, std::move(photos))).first;
    }
    template_ = it->second.first;
    template_photos_ = it->second.second;
  }

  Trial new_trial(uint64_t seed) {
    Trial t;
    t.op = &op_;
    t.home.root = make_temp_dir(scratch_, op_.name);
    prepare_home(t.home);
    fs::remove(t.home.tree());
    copy_tree(template_, t.home.tree());
    if (op_.shm) t.shm = make_temp_dir("/dev/shm", "zs-crashkill-" + op_.name);
    t.photos = template_photos_;
    t.state["seed"] = seed;
    t.state["phase2_first"] = phase2_first_;
    t.state["phase2_last"] = phase2_last_;
    if (op_.service) {
      t.fake = std::make_shared<FakeService>(t.home.root, op_.scenario);
      t.home.gallery_origin = t.fake->origin;
      t.home.settings = op_.settings;
    }
    return t;
  }

  void remove_trial(Trial& t) {
    t.fake.reset();
    std::error_code ec;
    fs::remove_all(t.home.root, ec);
    if (!t.shm.empty()) fs::remove_all(t.shm, ec);
  }

  // Runs the command unkilled (counting every point's hits) and keeps the layouts.
  std::string make_reference() {
    Reference r;
    // The rename recovery's kill points come from the plain rename's moves.
    if (op_.name == "rename-recovery") {
      Trial t = new_trial(1);
      t.home.inherit_test_set = false;
      if (!plan_rename(t)) return "reference: rename plan failed";
      Child c(t.home, "move_file_no_replace=exit@1000000000000");
      c.line({{"id", 1}, {"faults", "rebase"}});
      c.call(2, "execute_batch_rename_cmd", t.state["rename"]);
      auto hits = c.line({{"id", 3}, {"faults", "rebase"}});
      c.finish();
      uint64_t moves = hits && hits->contains("ok") ? (*hits)["ok"].value("move_file_no_replace", uint64_t(0)) : 0;
      remove_trial(t);
      if (moves < 2) return "reference: the rename made no moves";
      phase2_first_ = moves / 2 + 1;
      phase2_last_ = moves;
    }
    ref_ = Reference{};
    Trial t = new_trial(1);
    t.home.inherit_test_set = false;
    r.fixture_layout = layout_of(t.roots());
    if (!op_.service && !set_ratings(t)) return "reference: ratings not set";
    if (!op_.setup(t)) return "reference: setup failed";
    r.old_layout = op_.old_is_fixture ? r.fixture_layout : layout_of(t.roots());
    Child c(t.home, all_points_faults());
    if (op_.prelude)
      for (auto& l : op_.prelude(t)) c.line(l);
    c.line({{"id", 999}, {"faults", "rebase"}});
    json cmd = op_.command(t);
    auto start = Clock::now();
    auto a = c.line(cmd);
    r.command_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    auto hits = c.line({{"id", 2}, {"faults", "rebase"}});
    c.finish();
    bool refused = is_ok(a) && (*a)["ok"].is_array() && (*a)["ok"].size() == 3 && (*a)["ok"][1] == true;
    if (!is_ok(a) || refused) return "reference: " + cmd["cmd"].get<std::string>() + " answered " + ok_text(a);
    if (hits && hits->contains("ok"))
      for (auto& [k, v] : (*hits)["ok"].items()) {
        r.hits[k] = v.get<uint64_t>();
        r.total_hits += v.get<uint64_t>();
      }
    r.new_layout = layout_of(t.roots());
    remove_trial(t);
    ref_ = std::move(r);
    return "";
  }
  const Reference& reference() const { return *ref_; }

  // The kill of step kill number `k` (1-based over all hits of the unkilled run).
  Kill step_kill(uint64_t k) const {
    Kill out;
    for (const auto& [point, n] : ref_->hits) {
      if (k <= n) {
        out.point = point;
        out.hit = k;
        return out;
      }
      k -= n;
    }
    return out;
  }

  // The measured command in a child killed at `kill`.
  void killed_run(Trial& t, const Kill& kill) {
    std::string faults = kill.point.empty() ? "" : kill.point + "=exit@" + std::to_string(kill.hit);
    Child c(t.home, faults);
    if (op_.prelude)
      for (auto& l : op_.prelude(t)) c.line(l);
    c.line({{"id", 999}, {"faults", "rebase"}});
    json cmd = op_.command(t);
    std::optional<json> answer;
    if (kill.point.empty()) {
      std::atomic<bool> done{false};
      std::thread killer([&] {
        auto until = Clock::now() + std::chrono::microseconds(kill.delay_us);
        while (!done && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!done) c.kill();
      });
      answer = c.line(cmd);
      done = true;
      killer.join();
    } else {
      answer = c.line(cmd);
    }
    c.finish();
    t.state["killed_answer"] = answer ? *answer : json(nullptr);
  }

  // A service operation's trial: the kill, the checks of what it left, the
  // recovery and the checks of the end state.
  Outcome run_service(uint64_t seed, const Kill& kill) {
    Outcome o;
    Trial t = new_trial(seed);
    auto fail = [&](std::string why) {
      if (!why.empty()) o.violations.push_back(std::move(why));
    };
    if (!op_.setup(t)) {
      fail("setup failed");
      remove_trial(t);
      return o;
    }
    killed_run(t, kill);
    if (op_.after_kill) fail(op_.after_kill(t));
    o.phase = t.state.value("phase", std::string("?"));
    {
      Child c(t.home, "");
      fail(op_.recover(t, c));
      c.finish();
    }
    fail(op_.clean(t));
    remove_trial(t);
    return o;
  }

  Outcome run(uint64_t seed, const Kill& kill) {
    if (op_.service) return run_service(seed, kill);
    Outcome o;
    Trial t = new_trial(seed);
    auto fail = [&](std::string why) { o.violations.push_back(std::move(why)); };
    Layout fixture = layout_of(t.roots());
    auto wanted = ratings_by_hash(t, fixture);
    if (!set_ratings(t) || !op_.setup(t)) {
      fail("setup failed");
      remove_trial(t);
      return o;
    }
    Layout before = layout_of(t.roots());
    Layout old_layout = op_.old_is_fixture ? fixture : before;

    killed_run(t, kill);

    // Recovery, then the checks, then a second recovery.
    std::string refusal;
    {
      Child c(t.home, "");
      auto listed = c.call(1999, "list_interrupted_operations", json::object());
      o.phase = phase_of(listed);
      // Transfer journals are not interrupted operations: name the one found.
      if (fs::exists(t.home.work() / kActiveMove)) o.phase += "+transfer:active";
      else if (fs::exists(t.home.work() / kCompletedMove)) o.phase += "+transfer:completed";
      refusal = op_.recover(t, c);
      c.finish();
    }
    Layout after = layout_of(t.roots());
    check(t, old_layout, after, refusal, o);
    {
      Child c(t.home, "");
      auto listed = c.call(1, "list_interrupted_operations", json::object());
      if (!refusal.empty()) {
        o.stuck = true;
      } else if (!listed || !listed->contains("ok") || (*listed)["ok"] != json::array()) {
        fail("interrupted operations remain: " + ok_text(listed));
      }
      o.marks_not_followed = marks_not_followed(t, c, after, wanted);
      if (o.marks_not_followed > 0)
        fail(std::to_string(o.marks_not_followed) + " photo(s) without their rating at their final path");
      c.finish();
    }
    {
      Child c(t.home, "");
      op_.recover(t, c);
      c.finish();
    }
    if (tree_hash(layout_of(t.roots())) != tree_hash(after)) fail("a second recovery changed the tree");
    remove_trial(t);
    return o;
  }

 private:
  static std::string phase_of(const std::optional<json>& listed) {
    if (!listed || !listed->contains("ok")) return "unreadable";
    const json& l = (*listed)["ok"];
    if (!l.is_array() || l.empty()) return "none";
    std::string out;
    for (const auto& e : l) {
      std::string kind = e.value("kind", e.value("operation", std::string("?")));
      std::string state = e.value("state", std::string("?"));
      out += (out.empty() ? "" : "+") + kind + ":" + state;
    }
    return out;
  }

  void check(Trial& t, const Layout& old_layout, const Layout& now, const std::string& refusal, Outcome& o) {
    auto fail = [&](std::string why) { o.violations.push_back(std::move(why)); };
    const Layout& new_layout = ref_->new_layout;
    // 1. Nothing lost: every hash as often as before; extra copies only of files still at their source.
    std::map<std::string, int> was, is;
    for (const auto& [p, h] : old_layout)
      if (h != "-") ++was[h];
    for (const auto& [p, h] : now)
      if (h != "-") ++is[h];
    for (const auto& [h, n] : was)
      if (is[h] < n) fail("lost content " + h.substr(0, 12) + " (was at " + path_of(old_layout, h) + ")");
    for (const auto& [h, n] : is) {
      int extra = n - (was.contains(h) ? was.at(h) : 0);
      if (extra <= 0) continue;
      std::string src = path_of(old_layout, h);
      if (!was.contains(h)) fail("new content " + h.substr(0, 12));
      else if (!now.contains(src) || now.at(src) != h) fail("extra copy of " + src + " whose source moved");
      else o.leftovers.push_back("copy of " + src);
    }
    for (const auto& [p, h] : now)
      if (h == "-" && p.ends_with(".partial")) o.temp_files.push_back(p);
    // 2. Old or new, all one way (unless an undo refused with every file intact).
    std::map<std::string, std::string> new_of;  // hash -> new path
    for (const auto& [p, h] : new_layout)
      if (h != "-") new_of[h] = p;
    int at_old = 0, at_new = 0;
    for (const auto& [p, h] : old_layout) {
      if (h == "-") continue;
      std::string q = new_of.contains(h) ? new_of[h] : p;
      bool old_here = now.contains(p) && now.at(p) == h;
      bool new_here = now.contains(q) && now.at(q) == h;
      if (p == q) continue;
      if (old_here) ++at_old;
      if (new_here) ++at_new;
      if (!old_here && !new_here) fail(p + " is neither at its old nor its new path");
    }
    if (refusal.empty() && at_old > 0 && at_new > 0)
      fail("mixed end: " + std::to_string(at_old) + " at old paths, " + std::to_string(at_new) + " at new");
    // 3. Clean: no temporary names, nothing interrupted (checked by the caller), the operation's own rule.
    for (const auto& [p, h] : now)
      if (is_temp_name(p)) fail("temporary name left: " + p);
    for (const auto& r : t.roots()) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(r, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && is_temp_name(it->path().filename())) fail("temporary folder left: " + it->path().string());
    }
    if (std::string why = op_.clean(t); !why.empty()) fail(why);
  }
  static std::string path_of(const Layout& l, const std::string& h) {
    for (const auto& [p, x] : l)
      if (x == h) return p;
    return "?";
  }

  const Operation& op_;
  fs::path scratch_, template_;
  std::vector<Photo> template_photos_;
  std::optional<Reference> ref_;
  uint64_t phase2_first_ = 0, phase2_last_ = 0;
};

int usage() {
  std::fputs("usage: zs-crashkill [--op NAME|all] [--kills N] [--jobs N] [--seed S] [--bin DIR] [--scratch DIR]\n"
             "                   [--faults POINTS] (added to every child's ZS_FAULTS)\n"
             "       zs-crashkill --op NAME --seed S (--point K | --delay-us D) [--bin DIR]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A child killed before a line reaches it must not take the driver down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::string op_name = "all";
  uint64_t kills = 20, seed = 1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::optional<uint64_t> point, delay_us;
  fs::path scratch = fs::temp_directory_path();
  g_bin = fs::path(argv[0]).parent_path();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--op") op_name = next();
    else if (a == "--kills") kills = std::stoull(next());
    else if (a == "--jobs") jobs = unsigned(std::max(1ull, std::stoull(next())));
    else if (a == "--seed") seed = std::stoull(next());
    else if (a == "--point") point = std::stoull(next());
    else if (a == "--delay-us") delay_us = std::stoull(next());
    else if (a == "--bin") g_bin = next();
    else if (a == "--scratch") scratch = next();
    else if (a == "--faults") g_extra_faults = next();
    else return usage();
  }
  g_bin = fs::absolute(g_bin);
  if (!fs::exists(g_bin / "zs-invoke")) {
    std::fprintf(stderr, "zs-crashkill: no zs-invoke in %s\n", g_bin.c_str());
    return 2;
  }
  auto all = operations();
  std::vector<const Operation*> chosen;
  for (const auto& o : all)
    if (op_name == "all" || op_name == o.name) chosen.push_back(&o);
  if (chosen.empty()) {
    std::fprintf(stderr, "zs-crashkill: unknown operation %s\n", op_name.c_str());
    return 2;
  }
  if ((point || delay_us) && chosen.size() != 1) return usage();
  scratch = make_temp_dir(scratch, "zs-crashkill");

  bool any_violation = false;
  for (const Operation* op : chosen) {
    auto started = Clock::now();
    if (op->shm) {
      struct stat a{}, b{};
      if (::stat("/dev/shm", &a) != 0 || ::stat(scratch.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        std::printf("%s\n", json{{"operation", op->name}, {"skipped", "/dev/shm is not another volume here"}}.dump().c_str());
        continue;
      }
    }
    Runner runner(*op, scratch);
    runner.build_template();
    if (std::string why = runner.make_reference(); !why.empty()) {
      std::fprintf(stderr, "zs-crashkill: %s: %s\n", op->name.c_str(), why.c_str());
      any_violation = true;
      continue;
    }
    const Reference& ref = runner.reference();
    if (ref.total_hits == 0) {
      std::fprintf(stderr, "zs-crashkill: %s: the unkilled run hit no fault point (a build without test seams?)\n",
                   op->name.c_str());
      any_violation = true;
      continue;
    }
    // The trials: their kills drawn from one generator per operation and seed.
    struct Planned {
      uint64_t seed;
      Kill kill;
      std::string replay;
    };
    std::vector<Planned> plan;
    auto replay_line = [&](uint64_t s, const Kill& k, uint64_t index) {
      return "zs-crashkill --op " + op->name + " --seed " + std::to_string(s) +
             (k.point.empty() ? " --delay-us " + std::to_string(k.delay_us) : " --point " + std::to_string(index));
    };
    if (point || delay_us) {
      Kill k = point ? runner.step_kill(*point) : Kill{"", 0, *delay_us};
      plan.push_back({seed, k, replay_line(seed, k, point.value_or(0))});
    } else {
      std::mt19937_64 rng(seed * 1000003 + std::hash<std::string>{}(op->name));
      for (uint64_t i = 0; i < kills; ++i) {
        uint64_t s = seed * 100000 + i;
        if (i % 2 == 0) {
          uint64_t k = std::uniform_int_distribution<uint64_t>(1, ref.total_hits)(rng);
          Kill kill = runner.step_kill(k);
          plan.push_back({s, kill, replay_line(s, kill, k)});
        } else {
          uint64_t d = std::uniform_int_distribution<uint64_t>(0, ref.command_us * 11 / 10 + 1)(rng);
          Kill kill{"", 0, d};
          plan.push_back({s, kill, replay_line(s, kill, 0)});
        }
      }
    }
    std::mutex mu;
    std::atomic<size_t> next{0};
    uint64_t violations = 0, stuck = 0, marks = 0, step_kills = 0, time_kills = 0, temp_files = 0, temp_trials = 0;
    std::map<std::string, uint64_t> phases;
    auto worker = [&] {
      while (true) {
        size_t i = next.fetch_add(1);
        if (i >= plan.size()) return;
        Outcome o = runner.run(plan[i].seed, plan[i].kill);
        std::lock_guard lock(mu);
        (plan[i].kill.point.empty() ? time_kills : step_kills)++;
        phases[(plan[i].kill.point.empty() ? "time " : plan[i].kill.point + " ") + o.phase]++;
        if (o.stuck) ++stuck;
        marks += uint64_t(o.marks_not_followed);
        if (!o.violations.empty()) {
          ++violations;
          std::fprintf(stderr, "violation: %s\n", plan[i].replay.c_str());
          for (size_t v = 0; v < o.violations.size() && v < 12; ++v)
            std::fprintf(stderr, "  %s\n", o.violations[v].c_str());
          if (o.violations.size() > 12) std::fprintf(stderr, "  ... and %zu more\n", o.violations.size() - 12);
        }
        if (std::getenv("ZS_CRASHKILL_VERBOSE"))
          std::fprintf(stderr, "trial %s: phase %s, marks not followed %d\n", plan[i].replay.c_str(), o.phase.c_str(),
                       o.marks_not_followed);
        for (const auto& l : o.leftovers) std::fprintf(stderr, "leftover (%s): %s\n", plan[i].replay.c_str(), l.c_str());
        for (const auto& l : o.temp_files)
          std::fprintf(stderr, "temporary file left (%s): %s\n", plan[i].replay.c_str(), l.c_str());
        temp_files += o.temp_files.size();
        if (!o.temp_files.empty()) ++temp_trials;
      }
    };
    std::vector<std::thread> pool;
    for (unsigned j = 0; j < std::min<size_t>(jobs, plan.size()); ++j) pool.emplace_back(worker);
    for (auto& th : pool) th.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    json phase_counts = phases;
    json line = {{"operation", op->name},       {"kills", plan.size()},
                 {"stepKills", step_kills},     {"timeKills", time_kills},
                 {"violations", violations},    {"stuck", stuck},
                 {"marksNotFollowed", marks},   {"leftoverTemporaryFiles", temp_files},
                 {"trialsWithTemporaryFiles", temp_trials}, {"seconds", std::round(seconds * 10) / 10},
                 {"stepsInCommand", ref.total_hits}, {"phases", phase_counts}};
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    // A temporary file that recovery and the rerun left is a failure of its own.
    if (violations || temp_files) any_violation = true;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return any_violation ? 1 : 0;
}
