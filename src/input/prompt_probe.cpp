// A small program for the prompt tests: runs prompts of one kind and appends each outcome to a file
// ("ok " and the answer as a JSON string, or "error " and the failure's text), one line each.
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "input/prompt_ui.h"
#include "input/rules.h"
#include "input/stdin_ui.h"
#include "json/writer.h"
#include "logging/logging.h"

namespace {

// The file is opened and closed on every call, so each outcome is written out before the next
// prompt starts.
void Record(const std::string& path, const kv::Result<std::string>& r) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (r) {
    out << "ok " << kv::json::Quote(*r) << "\n";
    return;
  }
  out << "error " << r.error().text << "\n";
}

const nlohmann::json kRobots = nlohmann::json::parse(
    R"([{"id":"r1","name":"Alpha"},{"id":"r2","name":"Beta"},{"id":"r3","name":"Gamma"}])");

std::vector<std::string> Names(const nlohmann::json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.at("name").get<std::string>());
  return out;
}

// Turns the picked name back into an id, so "Beta" gives "r2". The first match wins, and an
// unknown name gives an empty string.
std::string IdOf(std::string_view name) {
  for (const auto& i : kRobots) {
    if (i.at("name").get<std::string>() == name) return i.at("id").get<std::string>();
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string mode = argv[1];
  std::string out = argv[2];
  kv::logging::InitFileLogger("");
  // The prompts run in this fixed order whatever each one returns. A failure is recorded as a line
  // of its own and the next prompt still opens, so the exit code says nothing about the answers.
  if (mode == "terminal") {
    kv::input::PromptUI ui;
    Record(out, ui.Prompt("Password", U'*', kv::input::PasswordRule()));
    Record(out, ui.Prompt("Git Username", 0, kv::input::MinLength("Username", 3)));
    Record(out, ui.Select("Select Your Robot", kRobots, Names, IdOf));
    Record(out, ui.Prompt("Password", U'*', kv::input::PasswordRule()));
    std::ofstream(out, std::ios::app) << "done\n";
    return 0;
  }
  if (mode == "stdin") {
    kv::input::InitUI(true);
    kv::input::UI& ui = kv::input::Ui();
    // Password and selection take turns until one fails. The failure is recorded before the loop
    // ends, so the last line is an error.
    for (;;) {
      auto r = ui.Prompt("Password", U'*', kv::input::PasswordRule());
      Record(out, r);
      if (!r) break;
      r = ui.Select("Select Your Robot", kRobots, Names, IdOf);
      Record(out, r);
      if (!r) break;
    }
    return 0;
  }
  if (mode == "spam") {
    std::vector<std::thread> threads;
    // Each thread logs 300 messages of one repeated letter, at lengths 3000, 3700, 4400 and 5100,
    // so text from two threads mixed in one record would show.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        std::string big(3000 + t * 700, static_cast<char>('a' + t));
        for (int i = 0; i < 300; ++i) kv::logging::Info("started", big, {{"n", i}});
      });
    }
    // Destroying a std::thread that is still joinable ends the program, so all are joined before
    // the vector goes.
    for (auto& th : threads) th.join();
    return 0;
  }
  return 64;
}
