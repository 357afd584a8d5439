// Build and run commands of plug-ins.
#include "plugins/command.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "plugins/repository.h"

namespace kv::plugins {
namespace {

namespace fs = std::filesystem;

void Walk(const fs::path& dir, std::string& last) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const auto& e : entries) {
    auto st = fs::symlink_status(e, ec);
    if (ec) continue;
    last = e.filename().string();
    if (fs::is_directory(st)) Walk(e, last);
  }
}

}  // namespace

Result<std::optional<Command>> GetBuildCmd(const std::string& lang, const std::string& dir) {
  if (lang == "java") return Command{"mvn", {"compile"}, dir};
  if (lang == "cs") return Command{"dotnet", {"build"}, dir};
  if (lang == "go") return Command{"go", {"build", "-o", "bin/plugin"}, dir};
  if (lang == "js" || lang == "py") return std::optional<Command>{};
  return Fail("Unknown language");
}

Result<std::string> BinaryFolder(const std::string& repository, const std::string& version) {
  auto place = ParseRepository(repository, version);
  if (!place) return std::unexpected(place.error());
  return PluginDir() + "/bin/" + place->dir;
}

Result<Command> GetExecCmd(const Plugin& plugin, const std::string& version) {
  if (!IsBinaryRepo(plugin.Repository)) {
    auto place = ParseRepository(plugin.Repository, version);
    if (!place) return std::unexpected(place.error());
    const std::string& dir = place->dir;
    const std::string& lang = plugin.Language;
    if (lang == "java") return Command{"mvn", {"exec:java", "-Dexec.mainClass=com.zunq.app.Plugin"}, dir};
    if (lang == "cs") return Command{"dotnet", {"run", "--no-build"}, dir};
    if (lang == "go") return Command{"go", {"run", "main.go"}, dir};
    if (lang == "js") return Command{"node", {"app.js"}, dir};
    if (lang == "py") return Command{"venv/Scripts/python_.exe", {"main.py"}, dir};
    return Fail("Unknown language");
  }
  auto folder = BinaryFolder(plugin.Repository, version);
  if (!folder) return std::unexpected(folder.error());
  if (plugin.Language == "java") return Command{"java", {"-jar", "plugin.jar"}, *folder};
  return Command{LastEntry(*folder), {}, *folder};
}

std::string LastEntry(const std::string& folder) {
  fs::path root(folder);
  std::string last = root.filename().string();
  if (last.empty()) last = root.parent_path().filename().string();
  Walk(root, last);
  return (root / last).string();
}

}  // namespace kv::plugins
