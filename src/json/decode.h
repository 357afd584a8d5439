// Fills records from JSON (node configurations, REST answers, vault items, plug-in lines) and writes them
// back. A record lists its fields once, one line per field:
//
//   struct Var { std::string Name; std::string Scope; };
//   KV_JSON_RECORD(Var, KV_FIELD(Name), KV_FIELD(Scope))
//   struct OpenNode { CommonProperties Common; std::optional<Var> InPath; float Timeout = 0; std::string
//   Func; }; KV_JSON_RECORD(OpenNode, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(Timeout), KV_NAMED(Func,
//   "func"))
//
// KV_JSON_RECORD goes at namespace scope in the record's own namespace, after the record.
//
// Key matching: a key fills the field whose name (or own key name, KV_NAMED) equals it exactly, otherwise the
// first field, in declaration order, whose name equals it ignoring ASCII case. Keys matching no field are
// ignored; members are applied in document order, so with repeated keys the last one wins. KV_EMBED brings
// the embedded record's fields up to this level; a field declared by the outer record shadows an embedded
// one of the same name (the embedded one then stays empty), and two embedded fields of one name at the same
// level cancel out unless exactly one of them is named.
//
// Values: null leaves scalars, strings and records as they are (empty in a new record) and empties lists,
// maps, optionals and JSON fields. Otherwise the value must have the field's JSON kind, or the whole decode
// fails naming the record, the field path and both kinds:
//   bool: true/false only; integers: integer literals only (1.5 and 1e2 refused), range checked;
//   float / double: any number (float refuses values beyond its range); std::string: strings only;
//   records and std::map<std::string, T>: objects only; std::vector<T>: arrays only;
//   std::optional<T>: absent/null -> nullopt, else T's rules; nlohmann::json / ordered_json: any value.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kv::json {

namespace detail {

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*ptr;
  bool named;
};

template <class C, class M>
struct Embed {
  M C::*ptr;
};

template <class C, class M>
constexpr Field<C, M> MakeField(std::string_view key, M C::*ptr, bool named) {
  return {key, ptr, named};
}

template <class C, class M>
constexpr Embed<C, M> MakeEmbed(M C::*ptr) {
  return {ptr};
}

}  // namespace detail

}  // namespace kv::json

#define KV_FIELD(field) ::kv::json::detail::MakeField(#field, &KvSelf::field, false)
#define KV_NAMED(field, key) ::kv::json::detail::MakeField(key, &KvSelf::field, true)
#define KV_EMBED(field) ::kv::json::detail::MakeEmbed(&KvSelf::field)
#define KV_JSON_RECORD(Type, ...)                          \
  [[maybe_unused]] inline auto KvJsonFields(const Type*) { \
    using KvSelf = Type;                                   \
    return std::make_tuple(__VA_ARGS__);                   \
  }                                                        \
  [[maybe_unused]] constexpr std::string_view KvJsonName(const Type*) { return #Type; }

namespace kv::json {

template <class T>
concept Record = requires(const T* p) {
  KvJsonFields(p);
  KvJsonName(p);
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsEmbed : std::false_type {};
template <class C, class M>
struct IsEmbed<Embed<C, M>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// One field after embedded records were flattened: `leaf` numbers the fields in declaration order.
struct Slot {
  std::string_view name;
  int depth;
  bool named;
  int leaf;
};

// The fields that take keys, in declaration order, after shadowing was resolved.
std::vector<Slot> Dominant(std::vector<Slot> all);
// The slot for `key`: exact name first, then the first ASCII case-insensitive match; nullptr when none.
const Slot* FindSlot(const std::vector<Slot>& slots, std::string_view key);
// Go's name for a JSON value's kind in errors: "string", "number 1.5", "object", "array", "bool".
template <class J>
std::string KindText(const J& v);
// The double whose shortest digits are the float's shortest digits (0.1f -> 0.1).
double ShortestAsDouble(float f);

template <class T>
void CollectSlots(std::vector<Slot>& out, int depth, int& leaf) {
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& one) {
              if constexpr (IsEmbed<std::decay_t<decltype(one)>>::value) {
                using M = std::remove_cvref_t<decltype(std::declval<T&>().*(one.ptr))>;
                CollectSlots<M>(out, depth + 1, leaf);
              } else {
                out.push_back(Slot{one.key, depth, one.named, leaf++});
              }
            }(f),
            ...);
      },
      KvJsonFields(static_cast<const T*>(nullptr)));
}

template <class T>
const std::vector<Slot>& SlotsOf() {
  static const std::vector<Slot> slots = [] {
    std::vector<Slot> all;
    int leaf = 0;
    CollectSlots<T>(all, 0, leaf);
    return Dominant(std::move(all));
  }();
  return slots;
}

// Calls fn(field descriptor, member reference) for leaf number `target`; returns false when not found.
template <class T, class Fn>
bool VisitLeaf(T& rec, int target, int& leaf, Fn&& fn) {
  bool done = false;
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& one) {
              if (done) return;
              if constexpr (IsEmbed<std::decay_t<decltype(one)>>::value) {
                done = VisitLeaf(rec.*(one.ptr), target, leaf, fn);
              } else {
                if (leaf++ == target) {
                  fn(one, rec.*(one.ptr));
                  done = true;
                }
              }
            }(f),
            ...);
      },
      KvJsonFields(static_cast<const T*>(nullptr)));
  return done;
}

template <class T>
std::string TypeName() {
  if constexpr (std::same_as<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::same_as<T, float>) {
    return "float32";
  } else if constexpr (std::same_as<T, double>) {
    return "float64";
  } else if constexpr (std::same_as<T, std::string>) {
    return "string";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value) {
    return TypeName<typename T::value_type>();
  } else if constexpr (Record<T>) {
    return std::string(KvJsonName(static_cast<const T*>(nullptr)));
  } else {
    return "any";
  }
}

// Where the decoder is: the outermost record and the field names down to the current value.
struct Context {
  std::string record;
  std::vector<std::string_view> fields;
};

template <class J>
kv::Failure Mismatch(const Context& ctx, const J& v, std::string type) {
  std::string text = "json: cannot unmarshal " + KindText(v) + " into ";
  if (ctx.fields.empty()) {
    text += "value of type " + type;
    return kv::Failure{std::move(text)};
  }
  text += "field ";
  text += ctx.record;
  for (auto f : ctx.fields) {
    text += '.';
    text += f;
  }
  text += " of type " + type;
  return kv::Failure{std::move(text)};
}

template <class To, class From>
void CopyScalar(const From& src, To& dst) {
  switch (src.type()) {
    case nlohmann::json::value_t::boolean:
      dst = src.template get<bool>();
      return;
    case nlohmann::json::value_t::number_integer:
      dst = src.template get<std::int64_t>();
      return;
    case nlohmann::json::value_t::number_unsigned:
      dst = src.template get<std::uint64_t>();
      return;
    case nlohmann::json::value_t::number_float:
      dst = src.template get<double>();
      return;
    case nlohmann::json::value_t::string:
      dst = src.template get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::binary:
      dst = To::binary(src.get_binary());
      return;
    default:
      dst = nullptr;
  }
}

// A copy of a JSON value into another JSON type, without recursion (nlohmann's own conversion recurses
// once per level, which deep documents turn into a stack overflow).
template <class To, class From>
To ConvertJson(const From& root) {
  To out;
  struct Item {
    const From* src;
    To* dst;
  };
  std::vector<Item> stack{{&root, &out}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.src->is_array()) {
      *item.dst = To::array();
      auto& arr = item.dst->template get_ref<typename To::array_t&>();
      arr.resize(item.src->size());
      size_t k = 0;
      for (const auto& e : *item.src) stack.push_back({&e, &arr[k++]});
    } else if (item.src->is_object()) {
      *item.dst = To::object();
      auto& obj = item.dst->template get_ref<typename To::object_t&>();
      // ordered_map is a vector: reserving keeps the slots taken below in place.
      if constexpr (requires { obj.reserve(size_t{}); }) obj.reserve(item.src->size());
      for (auto it = item.src->cbegin(); it != item.src->cend(); ++it) {
        stack.push_back({&it.value(), &obj[it.key()]});
      }
    } else {
      CopyScalar(*item.src, *item.dst);
    }
  }
  return out;
}

template <class T>
inline constexpr bool kIsJson = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

template <class J, class T>
kv::Result<void> DecodeValue(const J& v, T& out, Context& ctx);

template <class J, class T>
kv::Result<void> DecodeRecord(const J& v, T& out, Context& ctx) {
  if (!v.is_object()) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
  const auto& slots = SlotsOf<T>();
  for (auto it = v.cbegin(); it != v.cend(); ++it) {
    const Slot* slot = FindSlot(slots, it.key());
    if (!slot) continue;
    kv::Result<void> r;
    int leaf = 0;
    VisitLeaf(out, slot->leaf, leaf, [&](const auto& field, auto& member) {
      ctx.fields.push_back(field.key);
      r = DecodeValue(it.value(), member, ctx);
      ctx.fields.pop_back();
    });
    if (!r) return r;
  }
  return {};
}

template <class J, class T>
kv::Result<void> DecodeValue(const J& v, T& out, Context& ctx) {
  if constexpr (kIsJson<T>) {
    out = ConvertJson<T>(v);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return DecodeValue(v, *out, ctx);
  } else {
    if (v.is_null()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return {};
    }
    if constexpr (std::same_as<T, bool>) {
      if (!v.is_boolean()) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
      out = v.template get<bool>();
      return {};
    } else if constexpr (Integer<T>) {
      if (v.is_number_unsigned()) {
        auto n = v.template get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
        out = static_cast<T>(n);
        return {};
      }
      if (v.is_number_integer()) {
        auto n = v.template get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
          if (n < 0) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
          if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
            return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
        } else {
          if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
            return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
        }
        out = static_cast<T>(n);
        return {};
      }
      return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
    } else if constexpr (std::floating_point<T>) {
      if (!v.is_number()) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
      double d = v.template get<double>();
      if constexpr (std::same_as<T, float>) {
        float f = static_cast<float>(d);
        if (std::isinf(f) && !std::isinf(d)) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
        out = f;
      } else {
        out = static_cast<T>(d);
      }
      return {};
    } else if constexpr (std::same_as<T, std::string>) {
      if (!v.is_string()) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
      out = v.template get_ref<const std::string&>();
      return {};
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
      out.clear();
      out.reserve(v.size());
      for (const auto& e : v) {
        typename T::value_type elem{};
        if (auto r = DecodeValue(e, elem, ctx); !r) return r;
        out.push_back(std::move(elem));
      }
      return {};
    } else if constexpr (IsMap<T>::value) {
      if (!v.is_object()) return std::unexpected(Mismatch(ctx, v, TypeName<T>()));
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        typename T::mapped_type elem{};
        if (auto r = DecodeValue(it.value(), elem, ctx); !r) return r;
        out.insert_or_assign(it.key(), std::move(elem));
      }
      return {};
    } else if constexpr (Record<T>) {
      return DecodeRecord(v, out, ctx);
    } else {
      static_assert(sizeof(T) == 0, "kv::json::Decode: field type not supported");
    }
  }
}

template <class T>
nlohmann::ordered_json EncodeValue(const T& v);

template <class T>
nlohmann::ordered_json EncodeRecord(const T& rec) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Slot& slot : SlotsOf<T>()) {
    int leaf = 0;
    VisitLeaf(rec, slot.leaf, leaf, [&](const auto& field, const auto& member) {
      out[std::string(field.key)] = EncodeValue(member);
    });
  }
  return out;
}

template <class T>
nlohmann::ordered_json EncodeValue(const T& v) {
  if constexpr (kIsJson<T>) {
    return ConvertJson<nlohmann::ordered_json>(v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return nullptr;
    return EncodeValue(*v);
  } else if constexpr (std::same_as<T, float>) {
    // Written with the float's own shortest digits (0.1f as 0.1, not 0.10000000149011612).
    return ShortestAsDouble(v);
  } else if constexpr (std::same_as<T, bool> || Integer<T> || std::same_as<T, double> ||
                       std::same_as<T, std::string>) {
    return v;
  } else if constexpr (IsVector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(EncodeValue(e));
    return out;
  } else if constexpr (IsMap<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [k, e] : v) out[k] = EncodeValue(e);
    return out;
  } else if constexpr (Record<T>) {
    return EncodeRecord(v);
  } else {
    static_assert(sizeof(T) == 0, "kv::json::ToJson: field type not supported");
  }
}

kv::Result<nlohmann::ordered_json> ParseInDocumentOrder(std::string_view text);

}  // namespace detail

// Fills `out` from `v` by the rules above. On failure `out` may hold the fields decoded before the fault.
template <class T>
kv::Result<void> Decode(const nlohmann::json& v, T& out) {
  detail::Context ctx{detail::TypeName<T>(), {}};
  return detail::DecodeValue(v, out, ctx);
}

// Parses `text` (members kept in document order, so repeated keys that differ in case apply in order) and
// decodes it; text that does not parse fails with the parser's message.
template <class T>
kv::Result<void> Decode(std::string_view text, T& out) {
  auto doc = detail::ParseInDocumentOrder(text);
  if (!doc) return std::unexpected(doc.error());
  detail::Context ctx{detail::TypeName<T>(), {}};
  return detail::DecodeValue(*doc, out, ctx);
}

template <class T>
kv::Result<void> Decode(const nlohmann::ordered_json& v, T& out) {
  detail::Context ctx{detail::TypeName<T>(), {}};
  return detail::DecodeValue(v, out, ctx);
}
template <class T>
kv::Result<void> Decode(const std::string& text, T& out) {
  return Decode(std::string_view(text), out);
}
template <class T>
kv::Result<void> Decode(const char* text, T& out) {
  return Decode(std::string_view(text), out);
}

// The record as a JSON object: fields in declaration order under their names (or own key names); embedded
// records' fields at the same level. An unset optional is null; an empty list or map is [] or {}, so a
// list that must be written as null when unset (Go's nil slice) is declared std::optional<std::vector<T>>.
template <class T>
nlohmann::ordered_json ToJson(const T& rec) {
  return detail::EncodeValue(rec);
}

}  // namespace kv::json
