/*
 * Holds the one instantiation of each family kind declared extern in the header.
 */
#include "metrics/family.hpp"

namespace rw::metrics {

template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

}  // namespace rw::metrics
