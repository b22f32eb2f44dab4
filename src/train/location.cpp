#include "train/location.hpp"

#include <fmt/format.h>

#include "fetch/getter.hpp"
#include "fetch/walker.hpp"
#include "train/address.hpp"
#include "train/detail/poll_failure.hpp"

namespace rw::train {

location::location(std::string name, std::string deviceType, std::string address,
                   std::unique_ptr<snmp::SnmpClient> snmpConn, std::shared_ptr<devicemetrics::MetricsService> metrics,
                   const std::map<std::string, std::string>& snmpItems,
                   const std::map<std::string, fetch::PreferredType>& preferredTypes,
                   const std::map<std::string, fetch::WalkItem>& walkItems,
                   std::shared_ptr<devicemetrics::PollStatistics> statistics, PollClocks clocks)
    : name_(std::move(name)),
      deviceType_(std::move(deviceType)),
      address_(std::move(address)),
      source_(fmt::format("{}_{}", deviceType_, name_)),
      snmpConn_(std::move(snmpConn)),
      metrics_(std::move(metrics)),
      statistics_(std::move(statistics)),
      clocks_(std::move(clocks)) {
  // The getter comes first also without items: it then always succeeds, so such a device
  // counts as connected.
  fetchers_.push_back(fetch::NewGetter(*snmpConn_, snmpItems, preferredTypes));
  if (statistics_) {
    // The port too where the address leaves it to the default, as the client sends to it.
    auto hostAndPort = getAddressAndPort(address_);
    statistics_->AddDevice(source_,
                           hostAndPort ? fmt::format("{}:{}", hostAndPort->host, hostAndPort->port) : address_);
    series_.push_back(&statistics_->Add(source_, kGetterLabel));
  }
  for (const auto& [walkName, item] : walkItems) {
    fetchers_.push_back(std::make_unique<fetch::Walker>(*snmpConn_, walkName, item, String(), kMaxLogLines));
    if (statistics_) series_.push_back(&statistics_->Add(source_, fmt::format("{}{}", kWalkerLabelPrefix, walkName)));
  }
}

std::string location::String() const { return fmt::format("'{}' ({} - {})", deviceType_, name_, address_); }

// The shut-down does not wait for the cycle: the client's wait watches the context, so the request
// under way ends at once (a walk of a slow device can take minutes).
Status location::Run(const Context& ctx) {
  snmpConn_->CancelWith(ctx.Token());
  std::size_t counted = 0;
  // Fetchers that did not run to their outcome (a failed connect, or a cycle ended by an
  // exception) each count why.
  auto notRun = [&](devicemetrics::PollFailure reason) {
    for (std::size_t i = counted; i < series_.size(); ++i) series_[i]->NotRun(reason);
  };
  try {
    if (!connectionEstablished_) {
      if (Status connect = snmpConn_->Connect(); !connect) {
        notRun(ReasonOf(connect.error()));
        return Fail(
            Wrap(connect.error(), fmt::format("device {} unable to connect: {}", String(), connect.error().Text())));
      }
      connectionEstablished_ = true;
    }
    return retrieve(counted);
  } catch (...) {
    // Out of memory in the middle of a walk: the task runner logs the cycle as failed, and the
    // poll statistics explain it like any other cycle that recorded nothing.
    notRun(devicemetrics::PollFailure::Other);
    throw;
  }
}

Status location::retrieve(std::size_t& counted) {
  connected_ = true;
  std::vector<Error> errs;
  bool anySucceeded = false;
  for (std::size_t i = 0; i < fetchers_.size(); ++i) {
    const auto started = clocks_.steady();
    auto values = fetchers_[i]->FetchItems();
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(clocks_.steady() - started);
    const auto fetchTime = clocks_.wall();
    if (!values) {
      // The shut-down ended the request: nothing more of this cycle is recorded, not even its
      // failure, and the task runner logs nothing for it.
      if (errors::Is(values.error(), ErrCancelled)) return Fail(values.error());
      if (!series_.empty()) series_[i]->Failed(took, ReasonOf(values.error()));
      counted = i + 1;
      errs.push_back(values.error());
      continue;
    }
    metrics_->RecordUnknownTypes(source_, *values, fetchTime);
    if (!series_.empty()) series_[i]->Succeeded(took, fetchTime);
    counted = i + 1;
    anySucceeded = true;
  }
  // One answering fetcher is enough: the others' errors are dropped. A walk that could not be laid
  // out has been logged by its walker, so the task runner is not given it to log a second time.
  std::optional<Error> failure;
  if (!anySucceeded && !errs.empty()) {
    connected_ = false;
    std::erase_if(errs, [](const Error& err) { return errors::Is(err, fetch::ErrColumnCount); });
    if (!errs.empty()) failure = Join(std::move(errs));
  }
  metrics_->RecordUnknownTypes(source_, ValueMap{{"connected", connected_}}, clocks_.wall());
  if (failure) return Fail(*failure);
  return {};
}

}  // namespace rw::train
