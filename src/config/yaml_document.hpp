#pragma once
// Reading a YAML text that must hold one document. yaml-cpp's LoadAll never returns for some
// malformed texts ("[],x" among them): its parser keeps reporting empty documents without
// consuming input, and LoadAll keeps collecting them until memory runs out. The documents are
// therefore counted with a bound first, and only the first one is built.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>

namespace rw::config {

struct YamlDocuments {
  YAML::Node first;      // a null node when the text holds no document
  std::size_t count{0};  // how many documents the text holds, counted no further than a few
  YAML::Mark secondAt;   // where the second document begins, when there is one

  // The count for a message: "2", or "16 or more" where counting stopped.
  std::string CountText() const;
};

// Throws YAML::Exception for a syntax error, as yaml-cpp's own loaders do.
YamlDocuments ReadDocuments(const std::string& text);

}  // namespace rw::config
