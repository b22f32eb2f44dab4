#include "config/yaml_document.hpp"

#include <yaml-cpp/eventhandler.h>

#include <sstream>

namespace rw::config {
namespace {

// More than one is refused anyway; the bound only has to end the count.
constexpr std::size_t kCountedDocuments = 16;

// Counts documents and ignores their content.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++count == 2) secondAt = mark;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  std::size_t count = 0;
  YAML::Mark secondAt;
};

}  // namespace

std::string YamlDocuments::CountText() const {
  return std::to_string(count) + (count >= kCountedDocuments ? " or more" : "");
}

YamlDocuments ReadDocuments(const std::string& text) {
  std::istringstream input(text);
  YAML::Parser parser(input);
  DocumentCounter counter;
  while (counter.count < kCountedDocuments && parser.HandleNextDocument(counter)) {
  }
  YamlDocuments documents;
  documents.count = counter.count;
  documents.secondAt = counter.secondAt;
  if (documents.count == 1) documents.first = YAML::Load(text);
  return documents;
}

}  // namespace rw::config
