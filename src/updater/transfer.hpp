#pragma once
// HTTP GETs of the updater over `net::fetch`: only https (plain http to a
// loopback host), redirects only to https, connect and stall time-outs, and a
// hard cap on the bytes taken.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "nb_core/error.hpp"

namespace nimbra::updater {

struct TransferLimits {
  uint64_t max_bytes;
  long connect_timeout_s = 15;
  long stall_timeout_s = 30;
};

using Headers = std::map<std::string, std::string>;

// Receives each chunk; returning false aborts the transfer.
using Sink = std::function<bool(const char* data, size_t size)>;
// Called once with the announced length (0 when none was announced).
using OnLength = std::function<void(uint64_t length)>;

// GETs `url` into `sink`. Fails on a refused URL, a network error, a status
// other than 2xx, more than `max_bytes` or more than the announced length.
nb_core::Status get(const std::string& url, const Headers& headers, const TransferLimits& limits, const Sink& sink,
                    const OnLength& on_length = {});

}  // namespace nimbra::updater
