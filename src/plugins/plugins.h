// Plug-in processes: node types that the robot's own library lacks are served by programs that join the
// bus. Run makes sure the program serving a node type's namespace runs: it looks the plug-in up in the
// cloud's list, installs it on first use (a git clone of a tag, or a prebuilt archive or executable),
// builds it, starts it and waits for its "started" line. Reset, at every flow stop, forgets the started
// plug-ins and the list, and ends the processes it started.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"
#include "plugins/plugin.h"

namespace kv::plugins {

// Ensures the plug-in serving nodeType's namespace runs. Nothing to do when one was started for the
// namespace since the last Reset (whatever its version). An install failure is written as an error console
// line with status "failed" and returned as "plugin init failed"; a start failure is reported with
// EmitError under an empty node id, code "<namespace>.Err", and returned as it is.
Result<void> Run(const std::string& nodeType, const std::string& version);

// Empties the registry, drops the cached list, makes a clone in progress give up, and ends every process
// started since the last Reset (SIGTERM to its process group, SIGKILL to what is left after a grace
// period). A Run waiting for a plug-in's ready line then fails with "<namespace> closed unexpectedly".
void Reset();

// Ends the started processes without touching the registry (the process's end).
void EndProcesses();

// The plug-in list, from the cache or GET ApiURL()/plugins.list with the login token. A failed request is
// written as an error console line with status "failed" and returned; "ok" false gives "Failed to fetch
// plugins". Only a good list is cached.
Result<std::vector<Plugin>> fetchPlugins();
// The first listed plug-in whose Namespace equals ns exactly; the list's failure, or "Plugin not found".
Result<Plugin> getPlugin(const std::string& ns);

void RegisterPlugin(const Plugin& plugin);
bool IsPluginRegistered(const std::string& ns);

struct Installation {
  Plugin plugin;
  std::string folder;
};

// Installs the plug-in of ns at version when its folder does not exist yet (git) or is empty (prebuilt),
// and returns it with its folder. Sources are checked first (https, or SSH for git). A new installation is
// assembled in a fresh folder beside its final one and renamed into place only when complete, so a failed
// download, unpacking or clone leaves nothing that a later run would take as installed. A failed clone or
// git login ends the process with status 1 (ExitProcess). A failed build is printed as "Error:  <text>"
// and the installation goes on.
Result<Installation> initPlugin(const std::string& ns, const std::string& version);

// Builds (git plug-ins), starts and waits for the ready line; then registers the plug-in. Failures are
// written as error console lines without status: "Invalid build command for <ns>: <e>", "<ns> cannot be
// built: <e>", "Invalid run command for <ns>: <e>", "<ns> cannot start: <e>" (the underlying error is
// returned) and "<ns> closed unexpectedly" (returned), also when no ready line came within the ready bound;
// the process is then ended.
Result<void> runPlugin(const Plugin& plugin, const std::string& version, const std::string& folder);

// Bounds the wait for a plug-in's ready line (default 5 minutes).
void SetReadyTimeout(std::chrono::milliseconds bound);

// Process ids of the plug-in processes started since the last Reset that have not ended (tests).
std::vector<int> RunningProcessIds();

}  // namespace kv::plugins
