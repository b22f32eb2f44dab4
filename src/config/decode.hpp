#pragma once
// Decoding a configuration tree into records.
//
// A record declares its fields once, with their keys, in a function found by argument-dependent
// lookup beside the record:
//
//   template <typename Fields>
//   void Describe(Fields& f, ServiceConfig& c) {
//     f.Field("port", c.Port);
//     f.Field("snmp", c.snmp);
//   }
//
// The description is generic over `Fields`, so a record's header needs nothing from this module.
// Supported field types: std::string, rw::Secret (a text that is never shown), bool, integers,
// std::chrono::nanoseconds (durations), records, std::optional<T> and std::unique_ptr<T> (a section or value that
// exists only when its key is present), std::vector<T> (lists). A key that is absent or null leaves the field as it
// was; keys that match no field are ignored; fields not described are never touched.
#include <chrono>
#include <concepts>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/scalars.hpp"
#include "config/tree.hpp"
#include "core/result.hpp"
#include "core/secret.hpp"

namespace rw::config {

class Decoder;

template <typename T>
concept Record = requires(Decoder& d, T& t) {
  Describe(d, t);
};

// Decodes `node` into `out`; `path` is the dotted key path of `node`, named in every error.
template <typename T>
Status DecodeValue(const Node& node, const std::string& path, T& out);

// Visits the fields of one record against one map node; remembers the first failure.
class Decoder {
 public:
  Decoder(const Node& node, std::string path) : node_(node), path_(std::move(path)) {}

  template <typename T>
  void Field(std::string_view key, T& field) {
    if (failure_) return;
    const Node* child = node_.FindFolded(key);
    if (child == nullptr) return;
    Status status = DecodeValue(*child, path_.empty() ? std::string(key) : path_ + "." + std::string(key), field);
    if (!status) failure_ = std::move(status.error());
  }

  Status Result() && {
    if (failure_) return Fail(std::move(*failure_));
    return {};
  }

 private:
  const Node& node_;
  std::string path_;
  std::optional<Error> failure_;
};

// The error of a value that does not convert, naming its key path.
Error DecodeError(const std::string& path, const Error& cause);
Error ShapeError(const std::string& path, std::string_view expected, const Node& node);

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsUniquePtr : std::false_type {};
template <typename T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
Status Assign(const std::string& path, Result<T> converted, T& out) {
  if (!converted) return Fail(DecodeError(path, converted.error()));
  out = std::move(*converted);
  return {};
}

template <std::integral T>
Status DecodeInteger(const Node& node, const std::string& path, T& out) {
  if constexpr (std::is_signed_v<T>) {
    Result<std::int64_t> v = ScalarToSigned(node);
    if (!v) return Fail(DecodeError(path, v.error()));
    if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
      return Fail(DecodeError(path, Error("value out of range")));
    }
    out = static_cast<T>(*v);
  } else {
    Result<std::uint64_t> v = ScalarToUnsigned(node);
    if (!v) return Fail(DecodeError(path, v.error()));
    if (*v > std::numeric_limits<T>::max()) return Fail(DecodeError(path, Error("value out of range")));
    out = static_cast<T>(*v);
  }
  return {};
}

}  // namespace detail

template <typename T>
Status DecodeValue(const Node& node, const std::string& path, T& out) {
  if (node.IsNull()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    return detail::Assign(path, ScalarToText(node), out);
  } else if constexpr (std::is_same_v<T, Secret>) {
    Result<std::string> text = ScalarToText(node);
    if (!text) return Fail(DecodeError(path, text.error()));
    out = Secret(std::move(*text));
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::Assign(path, ScalarToBool(node), out);
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return detail::Assign(path, ScalarToDuration(node), out);
  } else if constexpr (std::integral<T>) {
    return detail::DecodeInteger(node, path, out);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!out) out.emplace();
    return DecodeValue(node, path, *out);
  } else if constexpr (detail::IsUniquePtr<T>::value) {
    if (!out) out = std::make_unique<typename T::element_type>();
    return DecodeValue(node, path, *out);
  } else if constexpr (detail::IsVector<T>::value) {
    if (node.kind != Node::Kind::List) return Fail(ShapeError(path, "a list", node));
    T decoded;
    decoded.reserve(node.children.size());
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      typename T::value_type element{};
      Status status = DecodeValue(node.children[i], path + "[" + std::to_string(i) + "]", element);
      if (!status) return status;
      decoded.push_back(std::move(element));
    }
    out = std::move(decoded);
    return {};
  } else {
    static_assert(Record<T>, "a configuration field must be a scalar, a list, an optional or a described record");
    if (!node.IsMap()) return Fail(ShapeError(path, "a map", node));
    Decoder fields(node, path);
    Describe(fields, out);
    return std::move(fields).Result();
  }
}

// Decodes the whole tree into the root record `out`.
template <Record T>
Status Decode(const Node& tree, T& out) {
  return DecodeValue(tree, std::string(), out);
}

}  // namespace rw::config
