// The browser and page tables, all three maps under one lock.
#include "nodes/browser/tables.h"

#include <map>
#include <mutex>
#include <vector>

#include "runtime/value.h"
#include "utils/id.h"

namespace kv::nodes::browser {
namespace {

// Keeps the process's running drivers and open pages reachable by generated ids, so a flow message
// carries only text. Each driver id also lists its page ids, which is how removing a driver takes
// its pages along. Access goes through one mutex, so the maps change together, and lookups hand
// out shared pointers that outlive removal from the table.
struct Tables {
  std::mutex mux;
  std::map<std::string, std::shared_ptr<Service>> drivers;
  std::map<std::string, std::shared_ptr<Session>> pages;
  std::map<std::string, std::vector<std::string>> driverPages;
};

Tables& T() {
  static auto* t = new Tables();  // never destroyed: nodes may still reach it while the process ends
  return *t;
}

// The caller must already hold mux, as std::mutex cannot be locked twice by one thread. The pages
// go first, because their ids are found only through the driver's list. An unknown id changes
// nothing.
void ForgetLocked(Tables& t, const std::string& id) {
  if (auto it = t.driverPages.find(id); it != t.driverPages.end()) {
    for (const auto& page : it->second) t.pages.erase(page);
    t.driverPages.erase(it);
  }
  t.drivers.erase(id);
}

}  // namespace

std::string AddWebDriver(std::shared_ptr<Service> driver) {
  std::string id = utils::NewUuid();
  auto& t = T();
  std::lock_guard lock(t.mux);
  t.drivers[id] = std::move(driver);
  return id;
}

std::string AddPage(const std::string& driverId, std::shared_ptr<Session> page) {
  std::string id = utils::NewUuid();
  auto& t = T();
  std::lock_guard lock(t.mux);
  t.pages[id] = std::move(page);
  // The first page of a driver creates its list.
  t.driverPages[driverId].push_back(id);
  return id;
}

Result<std::shared_ptr<Service>> GetWebDriver(const std::string& id) {
  auto& t = T();
  std::lock_guard lock(t.mux);
  auto it = t.drivers.find(id);
  if (it == t.drivers.end()) return Fail("ID not found");
  // The pointer is copied under the lock, so the service object stays alive for the caller even if
  // another thread removes the entry right after.
  return it->second;
}

Result<std::shared_ptr<Session>> GetPage(const std::string& id) {
  auto& t = T();
  std::lock_guard lock(t.mux);
  auto it = t.pages.find(id);
  if (it == t.pages.end()) return Fail("ID not found");
  return it->second;
}

void DeleteDriver(const std::string& id) {
  auto& t = T();
  std::lock_guard lock(t.mux);
  ForgetLocked(t, id);
}

void StopAllDrivers() {
  auto& t = T();
  // Held until the tables are empty, so no driver can be added between the copy below and the
  // removal. Other table calls wait while the drivers stop.
  std::lock_guard lock(t.mux);
  std::vector<std::shared_ptr<Service>> all;
  for (const auto& [id, driver] : t.drivers) all.push_back(driver);
  // The drivers are stopped before their entries go. The loop then takes the first entry anew each
  // time, since erasing it invalidates its iterator, and ForgetLocked clears its pages as well.
  Service::StopAll(all);
  while (!t.drivers.empty()) ForgetLocked(t, t.drivers.begin()->first);
}

std::size_t DriverCount() {
  auto& t = T();
  std::lock_guard lock(t.mux);
  return t.drivers.size();
}

runtime::Outcome<std::shared_ptr<Session>> LookupPage(std::string_view raw,
                                                      const std::optional<runtime::Var>& inPageId,
                                                      const std::string& prefix) {
  // The prefix makes the error code the calling node's own: "Core.Browser.RunScript" gives
  // "Core.Browser.RunScript.ErrPageId" for an empty id and ".ErrSession" for an unknown one.
  auto id = runtime::GetStringValue(raw, inPageId);
  if (!id) return std::unexpected(id.error());
  if (id->empty()) return runtime::Failed(prefix + ".ErrPageId", "Page id can not be empty");
  auto page = GetPage(*id);
  if (!page) return runtime::Failed(prefix + ".ErrSession", page.error().text);
  return *page;
}

}  // namespace kv::nodes::browser
