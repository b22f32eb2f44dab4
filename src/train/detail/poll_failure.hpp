#pragma once
#ifndef RW_INSIDE_TRAIN  // defined for rw_train and its tests alone (cmake/modules.cmake)
#error "train/detail/ is private to src/train: include the module's public headers instead"
#endif
// Why a fetch or a connect failed, as the poll statistics count it.
#include "core/error.hpp"
#include "devicemetrics/poll_statistics.hpp"

namespace rw::train {

// The reason recognised in `error` after any wrapping; Other when none is.
devicemetrics::PollFailure ReasonOf(const Error& error) noexcept;

}  // namespace rw::train
