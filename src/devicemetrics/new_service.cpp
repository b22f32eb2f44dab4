// Kept apart from the recorder so that tests can build a Service without touching the
// process-wide registry.
#include "devicemetrics/service.hpp"

#include "metrics/registry.hpp"

namespace rw::devicemetrics {

std::shared_ptr<Service> NewService(std::string rollingStockNumber, std::string trainType, std::string subTrainType) {
  auto families =
      std::make_shared<DeviceFamilies>(std::move(rollingStockNumber), std::move(trainType), std::move(subTrainType));
  metrics::RegisterCollectable(families);
  return std::make_shared<Service>(std::move(families));
}

}  // namespace rw::devicemetrics
