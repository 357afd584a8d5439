// The plug-in registry, the plug-in list, installation and start.
#include "plugins/plugins.h"

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "lib/http/client.h"
#include "lib/http/download_file.h"
#include "logging/filelog/filelog.h"
#include "logging/logging.h"
#include "platform/child_process.h"
#include "plugins/archive.h"
#include "plugins/command.h"
#include "plugins/exit.h"
#include "plugins/git.h"
#include "plugins/output_reader.h"
#include "plugins/repository.h"
#include "runtime/error.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/runstate.h"
#include "session/workspace.h"
#include "utils/cache_folder.h"

namespace kv::plugins {
namespace {

namespace fs = std::filesystem;

// One started child: its process and whether it was reaped.
struct Process {
  // Shared by the list in State, the reader task and whoever waits; the shared pointers keep it
  // alive for a reader that goes on after the list has dropped it.
  std::unique_ptr<Child> child;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu; set once the child's Wait has returned and not cleared again.
  bool exited = false;

  void MarkExited() {
    std::lock_guard lock(mu);
    exited = true;
    cv.notify_all();
  }
  // Returns true when the process was marked as ended by the deadline. The deadline is a point in
  // time, so that End can share one bound among several processes.
  bool WaitExited(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    return cv.wait_until(lock, deadline, [&] { return exited; });
  }
};

// The output reader's one report to the waiting start: ready, or the output ended first.
struct Report {
  std::mutex mu;
  std::condition_variable cv;
  // Empty until the first report, which then stays.
  std::optional<bool> ready;

  void Put(bool r) {
    std::lock_guard lock(mu);
    // ReadOutput reports false whenever the output ends; after a "started" line that late report
    // must not undo the true one.
    if (ready) return;
    ready = r;
    cv.notify_all();
  }
};

// The state shared by the functions below, each field guarded by mu. The lock is held only to look
// up, copy or swap; requests, waits and signals run without it, so that Reset can get in while a
// Run is under way.
struct State {
  std::mutex mu;
  std::map<std::string, Plugin> registry;
  // No value means not fetched; an empty vector is a valid cached answer.
  std::optional<std::vector<Plugin>> cache;
  std::vector<std::shared_ptr<Process>> processes;
  std::chrono::milliseconds ready_timeout = std::chrono::minutes(5);
};

State& S() {
  static State* s = new State;  // reader tasks may outlive static destruction
  return *s;
}

// Lists the child so that Reset or EndProcesses can end it; builds are listed as well as plug-ins.
// An entry stays after its process has ended, until one of those two takes the list.
std::shared_ptr<Process> Track(std::unique_ptr<Child> child) {
  auto p = std::make_shared<Process>();
  p->child = std::move(child);
  std::lock_guard lock(S().mu);
  S().processes.push_back(p);
  return p;
}

// Signals all processes before waiting for one, so they share a single grace period: three that
// ignore the signal cost 3 seconds together, not 9. What is left gets the forced signal and up to
// 10 seconds more. The reaping is done by the threads that call Wait and then MarkExited; here
// their mark is only awaited.
void End(const std::vector<std::shared_ptr<Process>>& procs) {
  for (const auto& p : procs) p->child->Signal(false);
  auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (const auto& p : procs)
    if (!p->WaitExited(grace)) p->child->Signal(true);
  auto last = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const auto& p : procs) p->WaitExited(last);
}

constexpr std::size_t kBuildOutputKept = 64 * 1024;

// The output of a build, read on a task of its own: a build server the build leaves running may hold the
// pipe open long after the build itself ended.
struct BuildOutput {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;  // the last kBuildOutputKept bytes or so
  bool ended = false;
};

// Runs a build command to its end. Its output (standard error joined to standard output by a fixed shell
// line; the command's words stay arguments) is not shown; when the build fails, its last 64 KiB go to the
// file log, so the cause can be read there.
Result<void> RunToEnd(const Command& cmd) {
  // The word after the script becomes $0, so "$@" is the program and its arguments, with spaces
  // and quotes untouched. The exec replaces the shell, so signals and the exit status belong to
  // the command itself.
  std::vector<std::string> args = {"-c", "exec \"$@\" 2>&1", "sh", cmd.program};
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  auto child = Child::Start({"/bin/sh", args, cmd.dir}, true);
  if (!child) return std::unexpected(child.error());
  auto p = Track(std::move(*child));
  auto out = std::make_shared<BuildOutput>();
  // Holds p and out by value: RunToEnd may return while this thread still sits in Read.
  std::thread([p, out] {
    char buf[8192];
    while (true) {
      long n = p->child->Read(buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(out->mu);
      out->text.append(buf, static_cast<std::size_t>(n));
      // Trims in bulk: the text may grow past 128 KiB and is then cut to its last 64 KiB, so the
      // front is not erased at each read.
      if (out->text.size() > 2 * kBuildOutputKept) out->text.erase(0, out->text.size() - kBuildOutputKept);
    }
    std::lock_guard lock(out->mu);
    out->ended = true;
    out->cv.notify_all();
  }).detach();
  // Waits for the process and not for the end of the pipe, which a build server may keep open.
  auto r = p->child->Wait();
  p->MarkExited();
  if (r) return r;
  std::string output;
  {
    std::unique_lock lock(out->mu);
    // The process may be reaped before its last output was read. Half a second lets the reader
    // catch up; after that the text read so far has to do.
    out->cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return out->ended; });
    output = out->text;
  }
  // Between two trims the reader lets up to 128 KiB stand, so the promised 64 KiB are cut here.
  if (output.size() > kBuildOutputKept) output.erase(0, output.size() - kBuildOutputKept);
  std::string line = cmd.program;
  for (const auto& a : cmd.args) line += " " + a;
  logging::filelog::Print(
      logging::filelog::Severity::kError,
      fmt::format("build \"{}\" in {} failed ({}); its output:\n{}", line, cmd.dir, r.error().text, output));
  // A program that cannot be found makes the shell end with 127: say it as the start would.
  if (r.error().text == "exit status 127" && output.find(cmd.program + ": not found") != std::string::npos)
    return Fail("exec: \"" + cmd.program + "\": executable file not found in $PATH");
  return r;
}

// The output reader task of one plug-in process.
void ReadOutput(std::shared_ptr<Process> p, std::shared_ptr<Report> report) {
  LineSplitter lines;
  auto on_line = [&](std::string_view line) {
    if (HandlePluginLine(line)) report->Put(true);
  };
  char buf[kLineBuffer];
  while (true) {
    long n = p->child->Read(buf, sizeof buf);
    // The end of the output and a failed read are treated alike: no more lines will come.
    if (n <= 0) break;
    lines.Feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
  }
  // Must come before the false report, since a last line without a line end may still be the
  // "started" one.
  lines.Finish(on_line);
  report->Put(false);
  (void)p->child->Wait();
  // Follows Wait, so End and RunningProcessIds take the process as running until it is reaped.
  p->MarkExited();
}

// Builds a name such as ".1.0.partial-" plus random digits for the folder "1.0". The two random
// numbers keep installations running side by side apart.
std::string PartialName(const fs::path& dir) {
  std::random_device rd;
  return "." + dir.filename().string() + ".partial-" + std::to_string(rd()) + std::to_string(rd());
}

// A missing or unreadable folder counts as having no entries, which sends InstallPrebuilt on to
// install.
bool HasEntries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

Result<Installation> InstallGit(const Plugin& plugin, const std::string& version) {
  if (auto ok = CheckGitSource(plugin.Repository); !ok) return std::unexpected(ok.error());
  auto place = ParseRepository(plugin.Repository, version);
  if (!place) return std::unexpected(place.error());
  const std::string& dir = place->dir;
  std::error_code ec;
  // The folder's existence alone means installed; its content is not looked at. That is why a
  // failed clone must not leave it behind.
  if (fs::exists(dir, ec)) return Installation{plugin, dir};
  if (auto cloned = ClonePlugin(plugin.Repository, dir, version); !cloned) {
    // A stop or the robot's end cancelled the clone: not a clone failure.
    if (InstallCancelled()) return std::unexpected(cloned.error());
    ExitProcess(1);
    // Reached when the exit is replaced by a function that returns, as the tests do through
    // SetExitForTesting.
    return std::unexpected(cloned.error());
  }
  // A stop may come just as the clone succeeds. The clone stays for the next run, but no build is
  // begun.
  if (InstallCancelled()) return Fail(std::string(kCancelled));
  // A failure of GetBuildCmd and a language without a build step are both passed over here;
  // runPlugin asks again and reports the failure.
  if (auto build = GetBuildCmd(plugin.Language, dir); build && *build) {
    if (auto r = RunToEnd(**build); !r) runtime::PrintPlain("Error:  " + r.error().text + "\n");
  }
  return Installation{plugin, dir};
}

Result<Installation> InstallPrebuilt(const Plugin& plugin, const std::string& version) {
  if (auto ok = CheckDownloadSource(plugin.Repository); !ok) return std::unexpected(ok.error());
  auto place = ParseRepository(plugin.Repository, version);
  if (!place) return std::unexpected(place.error());
  fs::path bin = fs::path(PluginDir()) / "bin";
  fs::path folder = bin / place->dir;
  if (HasEntries(folder)) return Installation{plugin, folder.string()};

  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return Fail(ec.message());
  std::optional<utils::Credentials> creds;
  // The login is asked for only when the address contains this host; other downloads go without
  // credentials.
  if (plugin.Repository.find(kLoginDownloadHost) != std::string::npos) {
    auto login = GitLogin();
    if (!login) return std::unexpected(login.error());
    creds = *login;
  }
  fs::path partial = folder.parent_path() / PartialName(folder);
  fs::create_directory(partial, ec);
  if (ec) return Fail(ec.message());
  // A lambda, so that each early return inside ends at the one clean-up below.
  auto assemble = [&]() -> Result<void> {
    fs::path file = partial / place->file;
    lib::http::DownloadOptions opts;
    opts.log.info = [](std::string_view msg, std::string_view status) { logging::Info(status, msg); };
    opts.log.error = [](std::string_view msg, std::string_view status) { logging::Error(status, msg); };
    opts.log.plain = [](std::string_view text) { runtime::PrintPlain(text); };
    // A reset (every flow stop, the robot's end) ends the download as it ends a clone.
    auto stopped = runtime::StopCheck();
    opts.cancelled = [stopped] { return stopped() || InstallCancelled(); };
    if (auto d = lib::http::DownloadFile(file.string(), plugin.Repository, creds, "", opts); !d)
      return InstallCancelled() ? Fail(std::string(kCancelled)) : std::unexpected(d.error());
    // Anything but an archive is a program by itself and stays under its own file name.
    if (!IsArchiveName(place->file)) return {};
    auto unpacked = Unarchive(file.string(), partial.string());
    std::error_code rm;
    // The archive goes whether or not unpacking worked; the unpacking's own result is returned
    // after that.
    fs::remove(file, rm);
    if (rm) return Fail(rm.message());
    return unpacked;
  };
  auto r = assemble();
  if (r) {
    fs::remove(folder, ec);  // an empty folder left by an older robot
    // A failed removal is not judged by itself: if something is in the way, the rename reports it.
    ec.clear();
    fs::rename(partial, folder, ec);
    if (ec) r = Fail(ec.message());
  }
  if (!r) {
    // Has its own error code, so that trouble while cleaning up does not replace the cause held in
    // r.
    std::error_code rm;
    fs::remove_all(partial, rm);
    return std::unexpected(r.error());
  }
  return Installation{plugin, folder.string()};
}

}  // namespace

// Goes from registry check to installation to start. The check comes first, so a second node type
// of a running namespace costs neither a list request nor a process.
Result<void> Run(const std::string& nodeType, const std::string& version) {
  std::string ns = NamespaceOf(nodeType);
  if (IsPluginRegistered(ns)) return {};
  BeginInstall();
  // Calls EndInstall on each way out, so that no early return leaves the installation marked as
  // going on.
  struct EndOnReturn {
    ~EndOnReturn() { EndInstall(); }
  } end_install;
  auto inst = initPlugin(ns, version);
  // A stop during the last steps of a successful installation must not be followed by a start.
  if (inst && InstallCancelled()) inst = Fail(std::string(kCancelled));
  if (!inst) {
    logging::Error("failed", inst.error().text);
    return Fail("plugin init failed");
  }
  if (auto r = runPlugin(inst->plugin, version, inst->folder); !r) {
    (void)runtime::EmitError("", runtime::NewError(ns + ".Err", r.error().text));
    return r;
  }
  return {};
}

// Takes the process list under the lock and ends the processes without it. Clones are cancelled
// first, because End may take up to 3 + 10 seconds.
void Reset() {
  std::vector<std::shared_ptr<Process>> procs;
  {
    std::lock_guard lock(S().mu);
    S().registry.clear();
    S().cache.reset();
    // From here RunningProcessIds leaves these processes out, even while they are still ending.
    procs.swap(S().processes);
  }
  CancelClones();
  End(procs);
}

void EndProcesses() {
  std::vector<std::shared_ptr<Process>> procs;
  {
    std::lock_guard lock(S().mu);
    procs.swap(S().processes);
  }
  End(procs);
}

// The lock is dropped during the request, so a slow server does not block Reset. Two callers may
// therefore both fetch; the answer stored last stays.
Result<std::vector<Plugin>> fetchPlugins() {
  {
    std::lock_guard lock(S().mu);
    if (S().cache) return *S().cache;
  }
  auto client = lib::http::NewHttpClient();
  client.SetBearerToken(session::Token());
  auto stopped = runtime::StopCheck();
  // Asked by the client during the request, so that a stop does not have to wait for a silent
  // server.
  client.Cancelled = [stopped] { return stopped() || InstallCancelled(); };
  PluginListResponse list;
  if (auto r = client.Get(session::ApiURL() + "/plugins.list", &list); !r) {
    std::string text = r.error().Text();
    logging::Error("failed", text);
    return Fail(text);
  }
  if (!list.OK) return Fail("Failed to fetch plugins");
  std::lock_guard lock(S().mu);
  S().cache = list.Plugins;
  return list.Plugins;
}

Result<Plugin> getPlugin(const std::string& ns) {
  auto list = fetchPlugins();
  if (!list) return std::unexpected(list.error());
  for (const auto& p : *list)
    if (p.Namespace == ns) return p;
  return Fail("Plugin not found");
}

// A second registration of a namespace replaces the first.
void RegisterPlugin(const Plugin& plugin) {
  std::lock_guard lock(S().mu);
  S().registry[plugin.Namespace] = plugin;
}

bool IsPluginRegistered(const std::string& ns) {
  std::lock_guard lock(S().mu);
  return S().registry.contains(ns);
}

// The repository's form picks the route: ".git" at the end means a clone, a binary repository a
// download, and an address such as files/readme.txt is neither and fails. The ".git" test comes
// first and wins.
Result<Installation> initPlugin(const std::string& ns, const std::string& version) {
  auto plugin = getPlugin(ns);
  if (!plugin) {
    logging::Error("failed", plugin.error().text);
    return std::unexpected(plugin.error());
  }
  if (plugin->Repository.ends_with(".git")) return InstallGit(*plugin, version);
  if (IsBinaryRepo(plugin->Repository)) return InstallPrebuilt(*plugin, version);
  return Fail("Invalid Repository");
}

Result<void> runPlugin(const Plugin& plugin, const std::string& version, const std::string& folder) {
  const std::string& ns = plugin.Namespace;
  // Writes the full sentence to the console and returns the bare cause, which Run passes on to
  // EmitError.
  auto fail = [](std::string line, Failure f) -> Result<void> {
    logging::Error("", line);
    return std::unexpected(std::move(f));
  };
  if (!IsBinaryRepo(plugin.Repository)) {
    auto build = GetBuildCmd(plugin.Language, folder);
    if (!build)
      return fail(fmt::format("Invalid build command for {}: {}", ns, build.error().text), build.error());
    // A value without a command inside means that the language needs no build.
    if (*build) {
      // Runs at each start, also when the folder was already there. Unlike the build in
      // InstallGit, a failure here prevents the start.
      if (auto r = RunToEnd(**build); !r)
        return fail(fmt::format("{} cannot be built: {}", ns, r.error().text), r.error());
    }
  }
  // The build may have taken long or been ended by a stop; either way nothing is started after
  // one.
  if (InstallCancelled()) return Fail(std::string(kCancelled));
  auto exec = GetExecCmd(plugin, version);
  if (!exec) return fail(fmt::format("Invalid run command for {}: {}", ns, exec.error().text), exec.error());
  auto child = Child::Start(*exec, true);
  if (!child) return fail(fmt::format("{} cannot start: {}", ns, child.error().text), child.error());

  // Tracked before the wait, so a Reset can end the process meanwhile; its output then closes and
  // the reader wakes the wait below.
  auto proc = Track(std::move(*child));
  auto report = std::make_shared<Report>();
  // Detached, because it reads for as long as the plug-in runs, well past this function's return.
  // Its shared pointers keep proc and report valid.
  std::thread(ReadOutput, proc, report).detach();

  std::chrono::milliseconds bound;
  {
    std::lock_guard lock(S().mu);
    // Copied, so that the long wait below does not hold the shared lock; a later SetReadyTimeout
    // affects the next start only.
    bound = S().ready_timeout;
  }
  bool ready = false;
  {
    std::unique_lock lock(report->mu);
    report->cv.wait_for(lock, bound, [&] { return report->ready.has_value(); });
    // After a timeout there is no value, which counts as not ready, like an output that ended
    // early.
    ready = report->ready.value_or(false);
  }
  if (!ready) {
    // A plug-in that is not ready is of no use; it would otherwise answer creation requests later on.
    End({proc});
    std::string text = fmt::format("{} closed unexpectedly", ns);
    return fail(text, Failure{text});
  }
  // Registered only once ready, so that after a failed start the next Run tries again.
  RegisterPlugin(plugin);
  return {};
}

void SetReadyTimeout(std::chrono::milliseconds bound) {
  std::lock_guard lock(S().mu);
  S().ready_timeout = bound;
}

std::vector<int> RunningProcessIds() {
  std::vector<std::shared_ptr<Process>> procs;
  {
    std::lock_guard lock(S().mu);
    // A copy of the list, so that each process's own mutex is taken without holding the shared
    // one.
    procs = S().processes;
  }
  std::vector<int> out;
  for (const auto& p : procs) {
    std::lock_guard lock(p->mu);
    if (!p->exited) out.push_back(p->child->Pid());
  }
  return out;
}

}  // namespace kv::plugins
