#include "train/detail/poll_failure.hpp"

#include "fetch/walker.hpp"
#include "snmp/snmp_client.hpp"
#include "snmp/transport.hpp"
#include "snmp/usm_session.hpp"

namespace rw::train {
namespace {

struct Recognised {
  const Sentinel* sentinel;
  devicemetrics::PollFailure reason;
};

// The sentinels the SNMP client and the fetchers mark their failures with.
constexpr Recognised kRecognised[] = {
    {&snmp::ErrRequestTimeout, devicemetrics::PollFailure::Timeout},
    {&snmp::ErrConnectionRefused, devicemetrics::PollFailure::Refused},
    {&snmp::ErrAuthentication, devicemetrics::PollFailure::Authentication},
    {&snmp::ErrNameResolution, devicemetrics::PollFailure::NameResolution},
    // Answers and tables that cannot be read or laid out; a fetcher's own sentinel for a table it
    // cannot lay out belongs here too.
    {&snmp::ErrMalformedAnswer, devicemetrics::PollFailure::Decode},
    {&fetch::ErrNoColumns, devicemetrics::PollFailure::Decode},
    {&fetch::ErrColumnCount, devicemetrics::PollFailure::Decode},
};

}  // namespace

devicemetrics::PollFailure ReasonOf(const Error& error) noexcept {
  for (const Recognised& r : kRecognised) {
    if (errors::Is(error, *r.sentinel)) return r.reason;
  }
  return devicemetrics::PollFailure::Other;
}

}  // namespace rw::train
