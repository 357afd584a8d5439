// The robot's login: the password prompt, the SRP-6a exchange with the cloud, the vault opening, the robot
// list and the choice of this robot; with the REST records of the login and the robot list.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "platform/result.h"

namespace kv::session {

// Body of POST /v1/auth.challenge.
struct ChallengeRequest {
  std::string Domain;
  std::string Username;
};
KV_JSON_RECORD(ChallengeRequest, KV_NAMED(Domain, "domain"), KV_NAMED(Username, "username"))

// Answer of the login challenge (and of the vault challenge): salt and B as hexadecimal text.
struct ChallengeResponse {
  bool OK = false;
  std::string Salt;
  std::string B;
  std::string ErrCode;
};
KV_JSON_RECORD(ChallengeResponse, KV_NAMED(OK, "ok"), KV_NAMED(Salt, "salt"), KV_NAMED(B, "b"),
               KV_NAMED(ErrCode, "code"))

// Body of POST /v1/auth.login: M1 and A as lower-case hexadecimal, A in its minimal form.
struct Login2Request {
  std::string Domain;
  std::string Username;
  std::string M1;
  std::string A;
};
KV_JSON_RECORD(Login2Request, KV_NAMED(Domain, "domain"), KV_NAMED(Username, "username"), KV_NAMED(M1, "m1"),
               KV_NAMED(A, "a"))

struct Login2Response {
  bool OK = false;
  std::string M2;
  std::string Token;
  std::string ErrCode;
};
KV_JSON_RECORD(Login2Response, KV_NAMED(OK, "ok"), KV_NAMED(M2, "m2"), KV_NAMED(Token, "token"),
               KV_NAMED(ErrCode, "code"))

struct Robot {
  std::string ID;
  std::string Name;
};
KV_JSON_RECORD(Robot, KV_NAMED(ID, "id"), KV_NAMED(Name, "name"))

// Answer of GET /v1/robots.list.
struct RobotsListResponse {
  bool OK = false;
  std::string ErrCode;
  std::vector<Robot> Robots;
};
KV_JSON_RECORD(RobotsListResponse, KV_NAMED(OK, "ok"), KV_NAMED(ErrCode, "code"), KV_NAMED(Robots, "robots"))

// Why a login failed. serverUnreachable: the login challenge got no usable answer; the diagnostic line
// "Server connection failed: <error>" has already been written to standard error and the process is to end
// with exit status 1 without a console line. Otherwise text is what the connect command reports.
struct LoginError {
  std::string text;
  bool serverUnreachable = false;
};

struct LoginResult {
  std::string token;
  std::string robotName;
  std::string robotID;
};

struct LoginTokens {
  std::string token;
  std::string salt;  // the challenge's "salt" text, still hexadecimal
};

// The whole login of the connect command, against ApiURL(): asks once for "Password" (mask "*", the
// password rule), logs in, stores the token (SetToken), derives the vault master key and opens the vaults
// (a failure there is logged as "Open vaults failed" and the login goes on), loads the vault list, fetches
// the robot list and offers "Select Your Robot". Failures: the prompt's error text; "Login failed" for any
// failure of the exchange after the challenge; "Get robot list failed" is logged and the list's error
// returned; a failed selection logs "Robot selection failed"; an empty choice fails with "No robot
// selected". The robot name is that of the last listed robot with the chosen id, empty when none has it.
std::expected<LoginResult, LoginError> Login(const std::string& workspace, const std::string& id);

// The SRP-6a exchange. A failed challenge request (no answer, a status other than 200, a body that does
// not decode) is serverUnreachable; otherwise the error text is the cloud's "code", "Failed to get a valid
// salt", "Failed to get a valid public key", SetB's refusal, "Failed to get a response" or "M2 didn't
// check". Hexadecimal fields are read in either letter case; B and M2 with or without leading zero bytes.
std::expected<LoginTokens, LoginError> login(const std::string& workspace, const std::string& id,
                                             const std::string& password);

// GET /v1/robots.list with the token: "Server Connection Failed" when the request fails, the cloud's "code"
// when "ok" is false; an empty list is a success.
Result<std::vector<Robot>> getRobots(const std::string& token);

// The selection's items: [{"id": ..., "name": ...}, ...] in list order.
nlohmann::json RobotItems(const std::vector<Robot>& robots);

// One label per item, "<name> [ID: <id>]", in order; items that are not such a list give no labels. When
// two items with different ids would get the same label, the later one gets " (<n>)" appended (n its
// 1-based position) so that the picked label always names one item.
std::vector<std::string> RobotLabels(const nlohmann::json& items);

// The id of the item whose label (as RobotLabels gives it) is picked; "" when no label matches (nothing
// picked). The id is taken from the item, never read back out of the label text.
std::string RobotIdOfLabel(const nlohmann::json& items, std::string_view picked);

}  // namespace kv::session
