#pragma once
// Early return of a failed nb_core result from a function that returns any
// nb_core result type.
#define NB_TRY(expr)                                                                               \
  do {                                                                                             \
    if (auto nb_try_r_ = (expr); !nb_try_r_) return std::unexpected(std::move(nb_try_r_.error())); \
  } while (0)
