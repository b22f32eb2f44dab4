#include "train/location.hpp"

#include <fmt/format.h>

#include "snmp/getter.hpp"
#include "snmp/walker.hpp"

namespace rw::train {

location::location(std::string name, std::string deviceType, std::string address,
                   std::unique_ptr<snmp::SnmpClient> snmpConn, std::shared_ptr<devicemetrics::MetricsService> metrics,
                   const std::map<std::string, std::string>& snmpItems,
                   const std::map<std::string, service::PreferredType>& preferredTypes,
                   const std::map<std::string, service::WalkItem>& walkItems)
    : name_(std::move(name)),
      deviceType_(std::move(deviceType)),
      address_(std::move(address)),
      snmpConn_(std::move(snmpConn)),
      metrics_(std::move(metrics)) {
  // The getter comes first also without items: it then always succeeds, so such a device
  // counts as connected.
  fetchers_.push_back(snmp::NewGetter(*snmpConn_, snmpItems, preferredTypes));
  for (const auto& [walkName, item] : walkItems) {
    fetchers_.push_back(std::make_unique<snmp::Walker>(*snmpConn_, walkName, item));
  }
}

std::string location::String() const { return fmt::format("'{}' ({} - {})", deviceType_, name_, address_); }

// The context is not consulted: a cycle that has started runs to its end, bounded by the
// request time-outs.
Status location::Run(const Context& /*ctx*/) {
  if (!connectionEstablished_) {
    if (Status connect = snmpConn_->Connect(); !connect) {
      return Fail(
          Wrap(connect.error(), fmt::format("device {} unable to connect: {}", String(), connect.error().Text())));
    }
    connectionEstablished_ = true;
  }
  return retrieve();
}

Status location::retrieve() {
  connected_ = true;
  const std::string source = fmt::format("{}_{}", deviceType_, name_);
  std::vector<Error> errs;
  bool anySucceeded = false;
  for (const auto& fetcher : fetchers_) {
    auto values = fetcher->FetchItems();
    if (!values) {
      errs.push_back(values.error());
      continue;
    }
    metrics_->RecordUnknownTypes(source, *values, std::chrono::system_clock::now());
    anySucceeded = true;
  }
  // One answering fetcher is enough: the others' errors are dropped. A walk that could not be laid
  // out has written its own error line, so the task runner is not given it to log a second time.
  std::optional<Error> failure;
  if (!anySucceeded && !errs.empty()) {
    connected_ = false;
    std::erase_if(errs, [](const Error& err) { return errors::Is(err, snmp::ErrColumnCount); });
    if (!errs.empty()) failure = Join(std::move(errs));
  }
  metrics_->RecordUnknownTypes(source, ValueMap{{"connected", connected_}}, std::chrono::system_clock::now());
  if (failure) return Fail(*failure);
  return {};
}

}  // namespace rw::train
