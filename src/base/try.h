// TRY(expr): evaluates a std::expected<_, base::Error> once; on failure returns
// the error from the enclosing function, else yields the value. Only inside
// functions that return std::expected<_, base::Error>.
#pragma once

#include <expected>
#include <utility>

#include "base/error.h"

#define TRY(expression)                                                         \
  __extension__({                                                               \
    auto&& _kp_try_result = (expression);                                       \
    if (!_kp_try_result.has_value()) [[unlikely]]                               \
      return std::unexpected<::base::Error>(std::move(_kp_try_result).error()); \
    std::move(_kp_try_result).value();                                          \
  })
