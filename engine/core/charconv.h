#pragma once
// Decimal text to double and back, locale-free: std::from_chars / std::to_chars where the
// standard library has them for floating point, and an equivalent on strtod / snprintf where it
// has only the integer ones (libc++ 13, the browser build's).

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace engine {

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
#define VEXMOOR_NO_FLOAT_CHARCONV 1
#endif

template <class T>
std::from_chars_result FromChars(const char* first, const char* last, T& value) {
  return std::from_chars(first, last, value);
}

inline std::from_chars_result FromChars(const char* first, const char* last, double& value,
                                        std::chars_format format = std::chars_format::general) {
#ifndef VEXMOOR_NO_FLOAT_CHARCONV
  return std::from_chars(first, last, value, format);
#else
  // strtod also takes what from_chars refuses: leading blanks, a plus sign, hexadecimal.
  std::string_view text(first, static_cast<std::size_t>(last - first));
  const bool refused =
      text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
      text.front() == '+' || text.find_first_of("xX") != std::string_view::npos ||
      (format == std::chars_format::fixed && text.find_first_of("eE") != std::string_view::npos);
  if (refused) return {first, std::errc::invalid_argument};
  const std::string copy(text);
  char* end = nullptr;
  const double parsed = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return {first, std::errc::invalid_argument};
  value = parsed;
  return {first + (end - copy.c_str()), std::errc()};
#endif
}

// Plain decimal (never an exponent), as short as still reads back the same.
inline std::to_chars_result ToCharsFixed(char* first, char* last, double value) {
#ifndef VEXMOOR_NO_FLOAT_CHARCONV
  return std::to_chars(first, last, value, std::chars_format::fixed);
#else
  const auto room = static_cast<std::size_t>(last - first);
  for (int digits = 0; digits <= 340; ++digits) {
    const int n = std::snprintf(first, room, "%.*f", digits, value);
    if (n < 0 || static_cast<std::size_t>(n) >= room) return {last, std::errc::value_too_large};
    if (std::strtod(first, nullptr) == value) return {first + n, std::errc()};
  }
  return {last, std::errc::value_too_large};
#endif
}

}  // namespace engine
