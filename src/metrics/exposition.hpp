#pragma once
// The exposition of "/metrics": the text format 0.0.4, gzip when the client accepts it, and the
// handler's own scrape counts.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/message.hpp"
#include "metrics/registry.hpp"

namespace rw::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Appends every family that has a series, in the text format; an error when gathering failed.
using Gatherer = std::function<Status(std::string& out)>;

// The registry's families, then each collectable's, in registration order. Text collectables
// write their text directly; the others' families go through AppendFamilies.
Status GatherText(const Registry& registry, const std::vector<std::shared_ptr<Collectable>>& collectables,
                  std::string& out);

// The default registry and every collectable registered with RegisterCollectable.
Gatherer DefaultGatherer();

// Answers with what `gather` writes; 500 with the error's text when it fails.
http::Handler HandlerFor(Gatherer gather);

// Counts the scrapes that `next` answers by status code, and those in flight, in two families
// registered in `registry`.
http::Handler InstrumentMetricHandler(Registry& registry, http::Handler next);

// The default registry's handler, instrumented in the default registry.
http::Handler Handler();

// Whether an Accept-Encoding value accepts gzip.
bool GzipAccepted(std::string_view acceptEncoding) noexcept;

}  // namespace rw::metrics
