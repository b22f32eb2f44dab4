// Decoding of the fleet file. yaml-cpp neither refuses repeated keys nor keeps plain and quoted
// scalars apart in as<T>(), so the tree is walked by hand: every problem is collected with its
// line and the whole list is returned as one error.
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "config/yaml_document.hpp"
#include "config/yaml_size.hpp"
#include "service/decimal.hpp"
#include "service/fleet.hpp"
#include "service/key_lines.hpp"

namespace rw::service {
namespace {

// Bounds the copy of a file whose aliases multiply it: a large fleet with its anchors expanded
// holds a few hundred thousand nodes.
constexpr std::size_t kMaxNodes = 1000000;

class Decoder {
 public:
  std::vector<Error> problems;
  // The node of the key being decoded, when the caller asked where the keys stand.
  KeyLines* lines = nullptr;

  void Problem(const YAML::Node& node, std::string_view text) {
    problems.emplace_back(fmt::format("line {}: {}", node.Mark().line + 1, text));
  }

  // A missing key and a key with an empty value mean the same.
  static bool Absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

  // Calls fn(key, value) for every entry of a mapping; a repeated key is a problem and its
  // later value is not decoded.
  template <typename Fn>
  void Entries(const YAML::Node& node, std::string_view what, Fn&& fn) {
    if (Absent(node)) return;
    if (!node.IsMap()) {
      Problem(node, fmt::format("{} must be a mapping, not {}", what, KindName(node)));
      return;
    }
    std::unordered_map<std::string, int> seen;
    for (const auto& entry : node) {
      const YAML::Node& key = entry.first;
      std::string name;
      if (!key.IsNull()) {
        if (!key.IsScalar()) {
          Problem(key, fmt::format("a key of {} must be a scalar, not {}", what, KindName(key)));
          continue;
        }
        name = key.Scalar();
      }
      auto [it, inserted] = seen.emplace(name, key.Mark().line + 1);
      if (!inserted) {
        Problem(key, fmt::format("mapping key \"{}\" already defined at line {}", name, it->second));
        continue;
      }
      Descend(name, key, [&] { fn(name, entry.second); });
    }
  }

  // Any scalar is accepted as text (the bare number 2 is the text "2").
  void Text(const YAML::Node& node, std::string_view key, std::string& out) {
    if (Absent(node)) return;
    if (!node.IsScalar()) {
      Problem(node, fmt::format("{} must be a text, not {}", key, KindName(node)));
      return;
    }
    out = node.Scalar();
  }

  // Integers are plain YAML numbers in decimal; a quoted text is refused.
  void Integer(const YAML::Node& node, std::string_view key, std::int64_t& out) {
    if (Absent(node)) return;
    if (!node.IsScalar() || node.Tag() == "!") {
      Problem(node, fmt::format("{} must be an integer, not {}", key, KindName(node)));
      return;
    }
    auto value = ParseInt64(node.Scalar());
    if (!value) {
      Problem(node, fmt::format("{} must be an integer: {}", key, value.error().Text()));
      return;
    }
    out = *value;
  }

  template <typename T, typename Fn>
  void List(const YAML::Node& node, std::string_view key, std::vector<T>& out, Fn&& decodeOne) {
    if (Absent(node)) return;
    if (!node.IsSequence()) {
      Problem(node, fmt::format("{} must be a list, not {}", key, KindName(node)));
      return;
    }
    out.clear();
    for (const YAML::Node& element : node) {
      T value{};
      Descend(std::to_string(out.size()), element, [&] { decodeOne(element, value); });
      out.push_back(std::move(value));
    }
  }

  void TextMap(const YAML::Node& node, std::string_view key, std::map<std::string, std::string>& out) {
    Entries(node, key, [&](const std::string& name, const YAML::Node& value) { Text(value, name, out[name]); });
  }

  void Field(const YAML::Node& node, WalkField& out) {
    Entries(node, "a walk field", [&](const std::string& key, const YAML::Node& value) {
      if (key == "name") Text(value, key, out.Name);
      if (key == "stride") Integer(value, key, out.Stride);
      if (key == "format") Text(value, key, out.Format);
    });
  }

  void Walk(const YAML::Node& node, WalkItem& out) {
    Entries(node, "a walk item", [&](const std::string& key, const YAML::Node& value) {
      if (key == "oid") Text(value, key, out.OID);
      if (key == "index_start") Integer(value, key, out.IndexStart);
      if (key == "total_fields") Integer(value, key, out.TotalFields);
      if (key == "fields") List(value, key, out.Fields, [&](const YAML::Node& n, WalkField& f) { Field(n, f); });
    });
  }

  void Place(const YAML::Node& node, Location& out) {
    Entries(node, "a location", [&](const std::string& key, const YAML::Node& value) {
      if (key == "IP") Text(value, key, out.IP);
      if (key == "DNS") Text(value, key, out.DNS);
      if (key == "ifOperUp")
        List(value, key, out.IfOperUp, [&](const YAML::Node& n, std::int64_t& v) { Integer(n, key, v); });
    });
  }

  void Device(const YAML::Node& node, std::string_view what, std::shared_ptr<DeviceEntry>& out) {
    if (Absent(node)) return;
    out = std::make_shared<DeviceEntry>();
    DeviceEntry& entry = *out;
    Entries(node, what, [&](const std::string& key, const YAML::Node& value) {
      if (key == "IP") Text(value, key, entry.IP);
      if (key == "DNS") Text(value, key, entry.DNS);
      if (key == "snmp_version") Text(value, key, entry.SNMPVersion);
      if (key == "snmp_items") TextMap(value, key, entry.SNMPItems);
      if (key == "preferred_types") TextMap(value, key, entry.PreferredTypes);
      if (key == "location")
        Entries(value, key, [&](const std::string& name, const YAML::Node& v) { Place(v, entry.Location[name]); });
      if (key == "walk_items")
        Entries(value, key, [&](const std::string& name, const YAML::Node& v) { Walk(v, entry.WalkItems[name]); });
    });
  }

  void Range(const YAML::Node& node, RangeSettings& out) {
    Entries(node, "a range", [&](const std::string& key, const YAML::Node& value) {
      if (key == "subtype") Text(value, key, out.SubType);
      if (key == "cars") Integer(value, key, out.Cars);
      if (key == "switches") Device(value, key, out.Switches);
      if (key == "WAPs") Device(value, key, out.WAPs);
      if (key == "CCU") Device(value, key, out.CCU);
    });
  }

  void Root(const YAML::Node& node, Fleet& out) {
    Entries(node, "the fleet", [&](const std::string& key, const YAML::Node& value) {
      if (key != "train_types") return;
      Entries(value, key, [&](const std::string& type, const YAML::Node& v) {
        TrainType& trainType = out.TrainTypes[type];
        Entries(v, "a train type", [&](const std::string& k, const YAML::Node& ranges) {
          if (k != "ranges") return;
          Entries(ranges, k, [&](const std::string& range, const YAML::Node& r) { Range(r, trainType.Ranges[range]); });
        });
      });
    });
  }

 private:
  // Runs fn with `name` (standing where `at` stands) as the current node of `lines`.
  template <typename Fn>
  void Descend(std::string_view name, const YAML::Node& at, Fn&& fn) {
    if (lines == nullptr) return fn();
    KeyLines* parent = lines;
    lines = &parent->Add(name, at.Mark().line + 1);
    fn();
    lines = parent;
  }

  static std::string_view KindName(const YAML::Node& node) {
    if (node.IsMap()) return "a mapping";
    if (node.IsSequence()) return "a list";
    if (node.IsScalar()) return node.Tag() == "!" ? "a quoted text" : "a scalar";
    return "an empty value";
  }
};

Result<std::string> ReadFile(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) return Fail(Error(fmt::format("open {}: {}", filename, std::strerror(errno))));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(Error(fmt::format("read {}: {}", filename, std::strerror(errno))));
  return std::move(text).str();
}

}  // namespace

Result<Fleet> LoadFleetConfiguration(const std::string& filename, KeyLines* lines) {
  auto text = ReadFile(filename);
  if (!text) return Fail(text.error());

  config::YamlDocuments documents;
  try {
    documents = config::ReadDocuments(*text);
  } catch (const YAML::Exception& e) {
    return Fail(Error(fmt::format("line {}: {}", e.mark.line + 1, e.msg)));
  }
  if (documents.count > 1) {
    return Fail(Error(fmt::format("line {}: the fleet file must hold one YAML document, not {}",
                                  documents.secondAt.line + 1, documents.CountText())));
  }
  if (const std::optional<std::string> problem = config::ExpansionProblem(documents.first, kMaxNodes)) {
    return Fail(Error(*problem));
  }
  Fleet fleet;
  Decoder decoder;
  decoder.lines = lines;
  if (documents.count == 1) decoder.Root(documents.first, fleet);
  if (!decoder.problems.empty()) return Fail(Join(std::move(decoder.problems)));

  fleet.FillSnmpValues();
  return fleet;
}

}  // namespace rw::service
