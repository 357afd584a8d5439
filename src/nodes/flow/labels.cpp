// The process-wide label table.
#include "nodes/flow/labels.h"

#include <mutex>

namespace kv::nodes::flow {
namespace {

// Guards the one table shared by the whole process; every function below takes it for its full
// body, and readers get copies, so no reference to the table leaves this file.
std::mutex g_mu;
// Returns a bare reference, so the caller must hold g_mu for as long as it uses it.
LabelTable& Table() {
  static LabelTable t;
  return t;
}

}  // namespace

void AddGoto(std::string_view label_id, std::string_view goto_id) {
  std::lock_guard lock(g_mu);
  auto& t = Table();
  // std::less<> lets find take the string_view directly; a key string is built only for a new
  // label.
  auto it = t.find(label_id);
  if (it == t.end()) it = t.emplace(std::string(label_id), std::vector<std::string>{}).first;
  it->second.emplace_back(goto_id);
}

std::vector<std::string> GotosOf(std::string_view label_id) {
  std::lock_guard lock(g_mu);
  auto& t = Table();
  auto it = t.find(label_id);
  if (it == t.end()) return {};
  return it->second;
}

void ClearLabels() {
  std::lock_guard lock(g_mu);
  Table().clear();
}

LabelTable Labels() {
  std::lock_guard lock(g_mu);
  return Table();
}

}  // namespace kv::nodes::flow
