// The JSON form of CommandError: "code" and "detail", then "reason" and "http" only when present.
#pragma once

#include "app/errors.hpp"
#include "util/json.hpp"

template <>
struct vl::json::Record<vl::CommandError> {
  static constexpr std::string_view name = "CommandError";
  static constexpr auto fields =
      std::make_tuple(req("code", &CommandError::code), req("detail", &CommandError::detail),
                      omit_empty("reason", &CommandError::reason), omit_empty("http", &CommandError::http));
};
