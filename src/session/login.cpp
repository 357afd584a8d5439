// The SRP-6a login exchange and the robot list with its selection labels (what the agent shares).
#include "session/login.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "lib/http/client.h"
#include "lib/srp/srp.h"
#include "logging/diag_log.h"
#include "session/workspace.h"

namespace kv::session {
namespace {

// Leaves serverUnreachable false, so the text is what gets reported; only the failed challenge
// request in login sets the flag.
std::unexpected<LoginError> LoginFail(std::string text) {
  return std::unexpected(LoginError{std::move(text)});
}

// The items as robots, or nothing when they are not an array of objects with text "id" and "name".
std::optional<std::vector<Robot>> ItemsAsRobots(const nlohmann::json& items) {
  if (!items.is_array()) return std::nullopt;
  std::vector<Robot> robots;
  for (const auto& item : items) {
    // One unfit item rejects the whole list, so a robot's index is also the index of its item.
    if (!item.is_object()) return std::nullopt;
    auto id = item.find("id");
    auto name = item.find("name");
    if (id == item.end() || name == item.end() || !id->is_string() || !name->is_string()) return std::nullopt;
    robots.push_back({id->get<std::string>(), name->get<std::string>()});
  }
  return robots;
}

}  // namespace

std::expected<LoginTokens, LoginError> login(const std::string& workspace, const std::string& id,
                                             const std::string& password) {
  namespace srp = lib::srp;
  const std::string api = ApiURL();

  ChallengeResponse challenge;
  {
    auto client = lib::http::NewHttpClient();
    auto sent = client.Post(api + "/v1/auth.challenge",
                            lib::http::Body::Record(ChallengeRequest{workspace, id}), &challenge);
    if (!sent) {
      std::string text = sent.error().Text();
      logging::DiagLog(fmt::format("Server connection failed: {}\n", text));
      return std::unexpected(LoginError{std::move(text), true});
    }
  }
  if (!challenge.OK) return LoginFail(challenge.ErrCode);

  srp::Bytes a = srp::GenKey();
  auto group = srp::GetParams(4096);
  if (!group) return LoginFail(group.error().text);
  auto salt = srp::DecodeHex(challenge.Salt);
  if (!salt) return LoginFail("Failed to get a valid salt");
  auto b = srp::DecodeHexNumber(challenge.B);
  if (!b) return LoginFail("Failed to get a valid public key");

  auto client = srp::NewClient(*group, *salt, id, password, a);
  // The local private value is zeroed before the result is tested, so the failure path clears it
  // too; NewClient has to come first because it reads these bytes.
  std::fill(a.begin(), a.end(), 0);
  if (!client) return LoginFail(client.error().text);
  // The order is fixed: the proof M1 depends on the server's B, so SetB has to succeed before
  // ComputeM1.
  if (auto set = client->SetB(*b); !set) return LoginFail(set.error().text);
  auto m1 = client->ComputeM1();
  if (!m1) return LoginFail(m1.error().text);

  // Neither request carries the password: this one holds the proof M1 and the public value A
  // instead.
  Login2Request request{workspace, id, srp::EncodeHex(*m1), srp::EncodeHex(client->ComputeA())};
  Login2Response answer;
  auto http = lib::http::NewHttpClient();
  if (auto sent = http.Post(api + "/v1/auth.login", lib::http::Body::Record(request), &answer); !sent)
    return LoginFail("Failed to get a response");
  if (!answer.OK) return LoginFail(answer.ErrCode);

  auto m2 = srp::DecodeHexNumber(answer.M2);
  // M2 shows that the server knows the verifier, so the token is handed out only after it matches;
  // an undecodable M2 fails the same way.
  if (!m2 || !client->CheckM2(*m2)) return LoginFail("M2 didn't check");
  return LoginTokens{answer.Token, challenge.Salt};
}

Result<std::vector<Robot>> getRobots(const std::string& token) {
  auto client = lib::http::NewHttpClient();
  client.SetBearerToken(token);
  RobotsListResponse list;
  if (auto got = client.Get(ApiURL() + "/v1/robots.list", &list); !got)
    return Fail("Server Connection Failed");
  if (!list.OK) return Fail(list.ErrCode);
  // A member of a local is not moved implicitly on return, so without std::move the vector would
  // be copied.
  return std::move(list.Robots);
}

nlohmann::json RobotItems(const std::vector<Robot>& robots) {
  // Starts as an array because a default json is null, and ItemsAsRobots would refuse that for an
  // empty robot list.
  nlohmann::json items = nlohmann::json::array();
  for (const auto& r : robots) items.push_back({{"id", r.ID}, {"name", r.Name}});
  return items;
}

std::vector<std::string> RobotLabels(const nlohmann::json& items) {
  auto robots = ItemsAsRobots(items);
  if (!robots) return {};
  std::vector<std::string> labels;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < robots->size(); ++i) {
    const Robot& r = (*robots)[i];
    std::string label = fmt::format("{} [ID: {}]", r.Name, r.ID);
    // The same label for a robot with the same id names the same robot; only different ids need telling
    // apart.
    bool sameRobotEarlier = false;
    for (std::size_t j = 0; j < i; ++j) {
      if (labels[j] == label && (*robots)[j].ID == r.ID) sameRobotEarlier = true;
    }
    while (!sameRobotEarlier && taken.contains(label)) label += fmt::format(" ({})", i + 1);
    taken.insert(label);
    labels.push_back(std::move(label));
  }
  return labels;
}

std::string RobotIdOfLabel(const nlohmann::json& items, std::string_view picked) {
  auto robots = ItemsAsRobots(items);
  if (!robots) return "";
  // Labels are rebuilt from the same items and share their indexes with robots. Equal labels occur
  // only for equal ids, so the first match is enough.
  auto labels = RobotLabels(items);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == picked) return (*robots)[i].ID;
  }
  return "";
}

}  // namespace kv::session
