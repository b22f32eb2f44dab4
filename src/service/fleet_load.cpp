// Decoding of the fleet file. yaml-cpp neither keeps plain and quoted scalars apart in as<T>()
// nor resolves merge keys, so the tree is walked by hand through the configuration module's
// YAML reader: every problem is collected with its line and the whole list is returned as one
// error.
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "config/scalars.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_reader.hpp"
#include "core/errno_text.hpp"
#include "service/fleet.hpp"
#include "service/key_lines.hpp"

namespace rw::service {
namespace {

class Decoder {
 public:
  explicit Decoder(config::YamlReader& reader) : reader_(reader) {}
  // The node of the key being decoded, when the caller asked where the keys stand.
  KeyLines* lines = nullptr;

  void Problem(const YAML::Node& node, std::string text) { reader_.Problem(node, std::move(text)); }

  // A missing key and a key with an empty value mean the same.
  static bool Absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

  // Calls fn(key, value) for every entry of a mapping, merge keys resolved; a repeated key is a
  // problem and its later value is not decoded.
  template <typename Fn>
  void Entries(const YAML::Node& node, std::string_view what, Fn&& fn) {
    if (Absent(node)) return;
    if (!node.IsMap()) {
      Problem(node, fmt::format("{} must be a mapping, not {}", what, KindName(node)));
      return;
    }
    for (const config::YamlEntry& entry : reader_.Entries(node)) {
      Descend(entry.name, entry.key, [&] { fn(entry.name, entry.value); });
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

  // Integers are plain YAML numbers in YAML's integer forms (sign, 0x, 0o, 0b, "_" between
  // digits); a quoted text or a float is refused.
  void Integer(const YAML::Node& node, std::string_view key, std::int64_t& out) {
    if (Absent(node)) return;
    if (!node.IsScalar() || node.Tag() == "!") {
      Problem(node, fmt::format("{} must be an integer, not {}", key, KindName(node)));
      return;
    }
    const auto value = config::ParseInteger(node.Scalar(), config::kYamlIntegers);
    if (!value) {
      Problem(node,
              fmt::format("{} must be an integer: parsing \"{}\": {}", key, node.Scalar(),
                          value.error() == config::IntegerFault::Range ? "value out of range" : "invalid syntax"));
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
    if (!reader_.Charge(node, node.size())) return;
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

  void Field(const YAML::Node& node, fetch::WalkField& out) {
    Entries(node, "a walk field", [&](const std::string& key, const YAML::Node& value) {
      if (key == "name") Text(value, key, out.Name);
      if (key == "stride") Integer(value, key, out.Stride);
      if (key == "format") Text(value, key, out.Format);
    });
  }

  void Walk(const YAML::Node& node, fetch::WalkItem& out) {
    Entries(node, "a walk item", [&](const std::string& key, const YAML::Node& value) {
      if (key == "oid") Text(value, key, out.OID);
      if (key == "index_start") Integer(value, key, out.IndexStart);
      if (key == "total_fields") Integer(value, key, out.TotalFields);
      if (key == "fields") List(value, key, out.Fields, [&](const YAML::Node& n, fetch::WalkField& f) { Field(n, f); });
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

  config::YamlReader& reader_;

  static std::string_view KindName(const YAML::Node& node) {
    if (node.IsMap()) return "a mapping";
    if (node.IsSequence()) return "a list";
    if (node.IsScalar()) return node.Tag() == "!" ? "a quoted text" : "a scalar";
    return "an empty value";
  }
};

Result<std::string> ReadFile(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) return Fail(Error(fmt::format("open {}: {}", filename, ErrnoText(errno))));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(Error(fmt::format("read {}: {}", filename, ErrnoText(errno))));
  return std::move(text).str();
}

}  // namespace

Result<Fleet> LoadFleetConfiguration(const std::string& filename, KeyLines* lines) {
  auto text = ReadFile(filename);
  if (!text) return Fail(text.error());

  auto document = config::LoadFirstDocument(*text);
  if (!document) return Fail(Error(fmt::format("line {}: {}", document.error().mark.line + 1, document.error().msg)));
  config::WarnAboutLaterDocuments(*document, filename);

  Fleet fleet;
  config::YamlReader reader(text->size());
  Decoder decoder(reader);
  decoder.lines = lines;
  decoder.Root(document->root, fleet);
  if (!reader.Problems().empty()) {
    std::vector<Error> problems;
    problems.reserve(reader.Problems().size());
    for (const config::YamlProblem& p : reader.Problems())
      problems.emplace_back(fmt::format("line {}: {}", p.line, p.text));
    return Fail(Join(std::move(problems)));
  }

  fleet.FillSnmpValues();
  return fleet;
}

}  // namespace rw::service
