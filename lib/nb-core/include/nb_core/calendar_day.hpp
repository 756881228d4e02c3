#pragma once
// Days of the Gregorian calendar as "YYYY-MM-DD", years 1 to 9999: the days
// a date field of a task and of the desktop's task store can both hold.

#include <array>
#include <optional>
#include <string_view>

namespace nb_core {

constexpr bool is_calendar_day(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Year, month and day of exactly "YYYY-MM-DD" naming a calendar day.
constexpr std::optional<std::array<int, 3>> calendar_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!is_calendar_day(y, m, d)) return std::nullopt;
  return std::array<int, 3>{y, m, d};
}

}  // namespace nb_core
