#pragma once
// The process-wide default registry and everything a scrape of "/metrics" exposes.
#include <prometheus/collectable.h>
#include <prometheus/registry.h>

#include <memory>
#include <string>

namespace rw::metrics {

// Families made with prometheus-cpp's builders (standard families, build info).
prometheus::Registry& DefaultRegistry();

// A collectable that can also write its families in the text format 0.0.4 directly, without
// building MetricFamily objects: the scrape's fast path for thousands of device families. Its
// text must be what AppendFamilies (metrics/text_format.hpp) makes of Collect().
class TextCollectable : public prometheus::Collectable {
 public:
  virtual void AppendText(std::string& out) const = 0;
};

// Adds a collectable exposed beside the registry (the process collector, the device families).
// Collectables are kept for the life of the process.
void RegisterCollectable(std::shared_ptr<prometheus::Collectable> collectable);

}  // namespace rw::metrics
