// The REST-to-record conversion and its tables of enumerations, Struct fields and alternatives.
#include "nodes/cognitive/record_json.h"

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace kv::nodes::cognitive {
namespace {

using Json = nlohmann::json;
using EnumTable = std::map<std::string, int, std::less<>>;

// Enumerations by (enclosing field, field): the enclosing field is the name of the message or list the
// field sits in, which tells apart the "type" of an entity from that of a mention.
const std::map<std::pair<std::string, std::string>, EnumTable>& Enums() {
  // Both halves of a key are in snake case, because ConvertMessage looks fields up after renaming
  // them. "PROPER" under ("mentions", "type") becomes 1, and so does "PERSON" under ("entities",
  // "type"). The numbers go into the record as they stand and have gaps, such as 7 to 9 for
  // entities, so entries must not be renumbered. The table is built on the first call and shared
  // afterwards.
  static const std::map<std::pair<std::string, std::string>, EnumTable> t = {
      {{"entities", "type"},
       {{"UNKNOWN", 0},
        {"PERSON", 1},
        {"LOCATION", 2},
        {"ORGANIZATION", 3},
        {"EVENT", 4},
        {"WORK_OF_ART", 5},
        {"CONSUMER_GOOD", 6},
        {"OTHER", 7},
        {"PHONE_NUMBER", 9},
        {"ADDRESS", 10},
        {"DATE", 11},
        {"NUMBER", 12},
        {"PRICE", 13}}},
      {{"mentions", "type"}, {{"TYPE_UNKNOWN", 0}, {"PROPER", 1}, {"COMMON", 2}}},
      {{"part_of_speech", "tag"},
       {{"UNKNOWN", 0},
        {"ADJ", 1},
        {"ADP", 2},
        {"ADV", 3},
        {"CONJ", 4},
        {"DET", 5},
        {"NOUN", 6},
        {"NUM", 7},
        {"PRON", 8},
        {"PRT", 9},
        {"PUNCT", 10},
        {"VERB", 11},
        {"X", 12},
        {"AFFIX", 13}}},
      {{"part_of_speech", "aspect"},
       {{"ASPECT_UNKNOWN", 0}, {"PERFECTIVE", 1}, {"IMPERFECTIVE", 2}, {"PROGRESSIVE", 3}}},
      {{"part_of_speech", "case"},
       {{"CASE_UNKNOWN", 0},
        {"ACCUSATIVE", 1},
        {"ADVERBIAL", 2},
        {"COMPLEMENTIVE", 3},
        {"DATIVE", 4},
        {"GENITIVE", 5},
        {"INSTRUMENTAL", 6},
        {"LOCATIVE", 7},
        {"NOMINATIVE", 8},
        {"OBLIQUE", 9},
        {"PARTITIVE", 10},
        {"PREPOSITIONAL", 11},
        {"REFLEXIVE_CASE", 12},
        {"RELATIVE_CASE", 13},
        {"VOCATIVE", 14}}},
      {{"part_of_speech", "form"},
       {{"FORM_UNKNOWN", 0},
        {"ADNOMIAL", 1},
        {"AUXILIARY", 2},
        {"COMPLEMENTIZER", 3},
        {"FINAL_ENDING", 4},
        {"GERUND", 5},
        {"REALIS", 6},
        {"IRREALIS", 7},
        {"SHORT", 8},
        {"LONG", 9},
        {"ORDER", 10},
        {"SPECIFIC", 11}}},
      {{"part_of_speech", "gender"},
       {{"GENDER_UNKNOWN", 0}, {"FEMININE", 1}, {"MASCULINE", 2}, {"NEUTER", 3}}},
      {{"part_of_speech", "mood"},
       {{"MOOD_UNKNOWN", 0},
        {"CONDITIONAL_MOOD", 1},
        {"IMPERATIVE", 2},
        {"INDICATIVE", 3},
        {"INTERROGATIVE", 4},
        {"JUSSIVE", 5},
        {"SUBJUNCTIVE", 6}}},
      {{"part_of_speech", "number"}, {{"NUMBER_UNKNOWN", 0}, {"SINGULAR", 1}, {"PLURAL", 2}, {"DUAL", 3}}},
      {{"part_of_speech", "person"},
       {{"PERSON_UNKNOWN", 0}, {"FIRST", 1}, {"SECOND", 2}, {"THIRD", 3}, {"REFLEXIVE_PERSON", 4}}},
      {{"part_of_speech", "proper"}, {{"PROPER_UNKNOWN", 0}, {"PROPER", 1}, {"NOT_PROPER", 2}}},
      {{"part_of_speech", "reciprocity"},
       {{"RECIPROCITY_UNKNOWN", 0}, {"RECIPROCAL", 1}, {"NON_RECIPROCAL", 2}}},
      {{"part_of_speech", "tense"},
       {{"TENSE_UNKNOWN", 0},
        {"CONDITIONAL_TENSE", 1},
        {"FUTURE", 2},
        {"PAST", 3},
        {"PRESENT", 4},
        {"IMPERFECT", 5},
        {"PLUPERFECT", 6}}},
      {{"part_of_speech", "voice"}, {{"VOICE_UNKNOWN", 0}, {"ACTIVE", 1}, {"CAUSATIVE", 2}, {"PASSIVE", 3}}},
      {{"dependency_edge", "label"},
       {{"UNKNOWN", 0},   {"ABBREV", 1},      {"ACOMP", 2},      {"ADVCL", 3},         {"ADVMOD", 4},
        {"AMOD", 5},      {"APPOS", 6},       {"ATTR", 7},       {"AUX", 8},           {"AUXPASS", 9},
        {"CC", 10},       {"CCOMP", 11},      {"CONJ", 12},      {"CSUBJ", 13},        {"CSUBJPASS", 14},
        {"DEP", 15},      {"DET", 16},        {"DISCOURSE", 17}, {"DOBJ", 18},         {"EXPL", 19},
        {"GOESWITH", 20}, {"IOBJ", 21},       {"MARK", 22},      {"MWE", 23},          {"MWV", 24},
        {"NEG", 25},      {"NN", 26},         {"NPADVMOD", 27},  {"NSUBJ", 28},        {"NSUBJPASS", 29},
        {"NUM", 30},      {"NUMBER", 31},     {"P", 32},         {"PARATAXIS", 33},    {"PARTMOD", 34},
        {"PCOMP", 35},    {"POBJ", 36},       {"POSS", 37},      {"POSTNEG", 38},      {"PRECOMP", 39},
        {"PRECONJ", 40},  {"PREDET", 41},     {"PREF", 42},      {"PREP", 43},         {"PRONL", 44},
        {"PRT", 45},      {"PS", 46},         {"QUANTMOD", 47},  {"RCMOD", 48},        {"RCMODREL", 49},
        {"RDROP", 50},    {"REF", 51},        {"REMNANT", 52},   {"REPARANDUM", 53},   {"ROOT", 54},
        {"SNUM", 55},     {"SUFF", 56},       {"TMOD", 57},      {"TOPIC", 58},        {"VMOD", 59},
        {"VOCATIVE", 60}, {"XCOMP", 61},      {"SUFFIX", 62},    {"TITLE", 63},        {"ADVPHMOD", 64},
        {"AUXCAUS", 65},  {"AUXVV", 66},      {"DTMOD", 67},     {"FOREIGN", 68},      {"KW", 69},
        {"LIST", 70},     {"NOMC", 71},       {"NOMCSUBJ", 72},  {"NOMCSUBJPASS", 73}, {"NUMC", 74},
        {"COP", 75},      {"DISLOCATED", 76}, {"ASP", 77},       {"GMOD", 78},         {"GOBJ", 79},
        {"INFMOD", 80},   {"MES", 81},        {"NCOMP", 82}}},
      {{"fulfillment_messages", "platform"},
       {{"PLATFORM_UNSPECIFIED", 0},
        {"FACEBOOK", 1},
        {"SLACK", 2},
        {"TELEGRAM", 3},
        {"KIK", 4},
        {"SKYPE", 5},
        {"LINE", 6},
        {"VIBER", 7},
        {"ACTIONS_ON_GOOGLE", 8},
        {"GOOGLE_HANGOUTS", 11}}},
      {{"intent", "webhook_state"},
       {{"WEBHOOK_STATE_UNSPECIFIED", 0},
        {"WEBHOOK_STATE_ENABLED", 1},
        {"WEBHOOK_STATE_ENABLED_FOR_SLOT_FILLING", 2}}},
  };
  return t;
}

// Fields holding a Struct.
const std::set<std::string, std::less<>> kStructFields = {"parameters", "webhook_payload", "diagnostic_info",
                                                          "payload"};
// Fields holding a map of texts, whose keys are data rather than field names.
const std::set<std::string, std::less<>> kMapFields = {"metadata"};
// Lists of intent chat messages, whose content is one of a group of alternatives named "Message".
const std::set<std::string, std::less<>> kChatMessageLists = {"fulfillment_messages", "messages"};

// Each capital is split off by itself: "queryText" becomes "query_text", but a run such as "URL"
// would become "_u_r_l". Keys without capitals come back unchanged.
std::string Snake(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    out += c;
  }
  return out;
}

// Takes the original camel-case key, not the snake name: "quickReplies" gives "QuickReplies",
// where "quick_replies" would give "Quick_replies".
std::string UpperCamel(std::string_view key) {
  std::string out(key);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Decides which converted fields ConvertMessage leaves out: null, false, zero, empty text and
// empty lists. An empty object is not a default, so a message that is present but blank still
// shows up as {}.
bool IsDefault(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array()) return v.empty();
  return false;  // messages present in the answer are kept
}

// Declared ahead because Convert and ConvertMessage call each other for nested values.
Json Convert(const Json& v, const std::string& enclosing);

// Renames the fields of one object and picks a conversion for each. The branches run from special
// to general: Struct fields, text maps, chat alternatives, then enumerations and plain values. The
// enclosing argument is the snake-case name of the field holding the object, and it selects both
// the enumeration table and the chat handling.
Json ConvertMessage(const Json& obj, const std::string& enclosing) {
  Json out = Json::object();
  bool chat = kChatMessageLists.contains(enclosing);
  for (const auto& [key, value] : obj.items()) {
    std::string name = Snake(key);
    // Keys inside a Struct are user data, so StructRecord takes over and they are not renamed. A
    // list with one of these names fails the object test and is converted as an ordinary field. In
    // a chat message "payload" is an alternative and must reach the branch that writes "Message".
    if (kStructFields.contains(name) && value.is_object() && !(chat && name == "payload")) {
      out[name] = StructRecord(value);
      continue;
    }
    if (kMapFields.contains(name) && value.is_object()) {
      // Copied whole, so its keys keep their case; an empty map is dropped.
      if (!value.empty()) out[name] = value;
      continue;
    }
    // In a chat message every key but "platform" counts as the alternative, so {"text": {"text":
    // ["Hi"]}} becomes {"Message": {"Text": {"text": ["Hi"]}}}. A second such key would replace
    // the first, since both write "Message".
    if (chat && name != "platform") {
      // The one chosen alternative; written even when empty.
      Json member = name == "payload" && value.is_object() ? StructRecord(value) : Convert(value, name);
      out["Message"] = Json{{UpperCamel(key), std::move(member)}};
      continue;
    }
    Json converted;
    auto e = Enums().find({enclosing, name});
    if (e != Enums().end() && value.is_string()) {
      auto n = e->second.find(value.get<std::string>());
      // A name the table lacks is kept as text, so an unfamiliar value still reaches the record.
      converted = n != e->second.end() ? Json(n->second) : value;
    } else {
      converted = Convert(value, name);
    }
    // Tested after conversion, so an enumeration name that maps to 0, such as "UNKNOWN", is left
    // out like any other zero.
    if (IsDefault(converted)) continue;
    out[name] = std::move(converted);
  }
  return out;
}

// List elements get the list's own field name as their enclosing field, which is how each object
// in "entities" finds the "entities" tables. Elements are never dropped, even when zero or empty,
// so positions in the list hold.
Json Convert(const Json& v, const std::string& enclosing) {
  if (v.is_object()) return ConvertMessage(v, enclosing);
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(Convert(e, enclosing));
    return out;
  }
  return v;
}

}  // namespace

// Wraps a free-form value in a "Kind" object whose single key names its type, so "a" becomes
// {"Kind": {"StringValue": "a"}}. It recurses through lists directly and through objects by way of
// StructRecord. Nothing is dropped as a default here: null, false and 0 each keep their wrapper.
Json ValueRecord(const Json& v) {
  if (v.is_null()) return {{"Kind", {{"NullValue", 0}}}};
  if (v.is_boolean()) return {{"Kind", {{"BoolValue", v}}}};
  // Integers are turned into doubles as well, so 3 is stored as 3.0 and whole numbers beyond 2^53
  // may be rounded.
  if (v.is_number()) return {{"Kind", {{"NumberValue", v.get<double>()}}}};
  if (v.is_string()) return {{"Kind", {{"StringValue", v}}}};
  if (v.is_object()) return {{"Kind", {{"StructValue", StructRecord(v)}}}};
  Json values = Json::array();
  for (const auto& e : v) values.push_back(ValueRecord(e));
  Json list = Json::object();
  // An empty list has no "values" key but is still marked as a "ListValue", which keeps it
  // distinct from null.
  if (!values.empty()) list["values"] = std::move(values);
  return {{"Kind", {{"ListValue", std::move(list)}}}};
}

// Expects an object; both callers in this file test for that first. {"city": "Rome"} becomes
// {"fields": {"city": {"Kind": {"StringValue": "Rome"}}}}, and an empty object becomes {} without
// "fields".
Json StructRecord(const Json& object) {
  Json fields = Json::object();
  for (const auto& [k, v] : object.items()) fields[k] = ValueRecord(v);
  Json out = Json::object();
  if (!fields.empty()) out["fields"] = std::move(fields);
  return out;
}

// The top level has no enclosing field, and the empty name matches no enumeration or chat list;
// Struct and map fields are still recognised there by their own names. {"queryText": "Hi",
// "allRequiredParamsPresent": false} becomes {"query_text": "Hi"}.
Json ToRecordJson(const Json& answer) { return Convert(answer, ""); }

}  // namespace kv::nodes::cognitive
