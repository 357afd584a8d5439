// The process-wide tables of started browsers (driver handles) and open pages (sessions), keyed by random
// UUID texts (utils::NewUuid) that travel in messages, and the page look-up shared by the node types that act
// on a page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nodes/browser/webdriver.h"
#include "platform/result.h"
#include "runtime/error.h"
#include "runtime/var.h"

namespace kv::nodes::browser {

// Stores the driver under a new browser id and returns the id.
std::string AddWebDriver(std::shared_ptr<Service> driver);
// Stores the page under a new page id, listed under driverId (which the caller has checked), and returns
// the id. The same page may be stored under several ids.
std::string AddPage(const std::string& driverId, std::shared_ptr<Session> page);
// "ID not found" for an id that is not stored, the empty id included.
Result<std::shared_ptr<Service>> GetWebDriver(const std::string& id);
Result<std::shared_ptr<Session>> GetPage(const std::string& id);
// Forgets the browser and every page id listed under it; it does not stop the service. An unknown id
// changes nothing.
void DeleteDriver(const std::string& id);
// Stops every browser (failures ignored) and empties the tables. Holds the tables' lock meanwhile.
void StopAllDrivers();
// The number of stored browsers (tests).
std::size_t DriverCount();

// The page look-up of a node: reads the page id through inPageId (failures returned unchanged), fails
// with "<prefix>.ErrPageId" "Page id can not be empty" for an empty id, and with "<prefix>.ErrSession"
// "ID not found" for an unknown one.
runtime::Outcome<std::shared_ptr<Session>> LookupPage(std::string_view raw,
                                                      const std::optional<runtime::Var>& inPageId,
                                                      const std::string& prefix);

}  // namespace kv::nodes::browser
