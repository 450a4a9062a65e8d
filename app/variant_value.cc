#include "app/variant_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace zylo {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::int64_t kScale = 10000;
// OLE dates of 1 January 100 and of the day after 31 December 9999.
constexpr double kFirstTextDate = -657434;
constexpr double kEndTextDate = 2958466;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The digits of a number text: without blanks around it and without one
// leading '+', which from_chars does not take; nothing for "+-1".
std::optional<std::string_view> NumberBody(std::string_view text) {
  std::string_view s = Trimmed(text);
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  return s;
}

// A decimal number filling all of `text`.
std::optional<double> ParseNumber(std::string_view text) {
  const std::optional<std::string_view> s = NumberBody(text);
  if (!s) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), d, std::chars_format::general);
  if (ec != std::errc() || end != s->data() + s->size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// `d` rounded to the nearest integer (halves to even) when it fits in T.
template <class T>
std::optional<T> Rounded(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double r = std::nearbyint(d);
  // The bounds as doubles: -2^(n-1) is exact, 2^(n-1) is the first too large.
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
  if (r < kLow || r >= -kLow) return std::nullopt;
  return static_cast<T>(r);
}

// c / 10000 rounded to the nearest integer, halves to even.
std::int64_t RoundedUnits(std::int64_t c) {
  std::int64_t q = c / kScale;
  const std::int64_t r = c % kScale;  // the sign of c
  const std::int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > kScale || (twice == kScale && q % 2 != 0)) q += c < 0 ? -1 : 1;
  return q;
}

std::optional<std::int32_t> Int32Of(std::int64_t n) {
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::string CurrencyText(std::int64_t c) {
  const bool negative = c < 0;
  // Digits of the magnitude, taken one by one so the most negative amount works.
  std::string digits;
  for (std::int64_t n = c; n != 0; n /= 10) digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -(n % 10) : n % 10)));
  while (digits.size() < 5) digits.insert(digits.begin(), '0');
  std::string whole = digits.substr(0, digits.size() - 4);
  std::string fraction = digits.substr(digits.size() - 4);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

std::string DoubleText(double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// The civil date of a count of days since 1 January 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The OLE date's day is its whole part (towards zero) and its time of day
// the fraction's magnitude, so -1.25 is 29 December 1899, 06:00.
std::optional<std::string> DateText(double days) {
  if (!std::isfinite(days) || days < kFirstTextDate || days >= kEndTextDate) return std::nullopt;
  double whole = std::trunc(days);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
  if (seconds == 86400) {
    seconds = 0;
    whole += days < 0 ? -1 : 1;
  }
  constexpr std::int64_t kOleEpochToUnix = 25569;  // days from 30 December 1899 to 1 January 1970
  int year = 0, month = 0, day = 0;
  CivilFromDays(static_cast<std::int64_t>(whole) - kOleEpochToUnix, year, month, day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", month, day, year, static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return std::string(buf);
}

}  // namespace

std::optional<bool> VariantToBool(const Variant& v) {
  return std::visit(Overloaded{
                        [](bool b) -> std::optional<bool> { return b; },
                        [](Currency c) -> std::optional<bool> { return c.ten_thousandths != 0; },
                        [](DateTime d) -> std::optional<bool> { return d.days != 0; },
                        [](double d) -> std::optional<bool> { return d != 0; },
                        [](std::int32_t i) -> std::optional<bool> { return i != 0; },
                        [](const std::string& s) -> std::optional<bool> {
                          const std::string_view t = Trimmed(s);
                          if (EqualsNoCase(t, "true")) return true;
                          if (EqualsNoCase(t, "false")) return false;
                          if (std::optional<double> d = ParseNumber(s)) return *d != 0;
                          return std::nullopt;
                        },
                    },
                    v);
}

std::optional<Currency> VariantToCurrency(const Variant& v) {
  auto scaled = [](double d) -> std::optional<Currency> {
    if (std::optional<std::int64_t> c = Rounded<std::int64_t>(d * kScale)) return Currency{*c};
    return std::nullopt;
  };
  return std::visit(Overloaded{
                        [](bool b) -> std::optional<Currency> { return Currency{b ? -kScale : 0}; },
                        [](Currency c) -> std::optional<Currency> { return c; },
                        [&](DateTime d) { return scaled(d.days); },
                        [&](double d) { return scaled(d); },
                        [](std::int32_t i) -> std::optional<Currency> { return Currency{i * kScale}; },
                        [&](const std::string& s) -> std::optional<Currency> {
                          std::optional<double> d = ParseNumber(s);
                          return d ? scaled(*d) : std::nullopt;
                        },
                    },
                    v);
}

std::optional<double> VariantToDouble(const Variant& v) {
  return std::visit(Overloaded{
                        [](bool b) -> std::optional<double> { return b ? -1.0 : 0.0; },
                        [](Currency c) -> std::optional<double> {
                          return static_cast<double>(c.ten_thousandths) / kScale;
                        },
                        [](DateTime d) -> std::optional<double> { return d.days; },
                        [](double d) -> std::optional<double> {
                          return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
                        },
                        [](std::int32_t i) -> std::optional<double> { return i; },
                        [](const std::string& s) { return ParseNumber(s); },
                    },
                    v);
}

std::optional<std::int32_t> VariantToInt32(const Variant& v) {
  return std::visit(Overloaded{
                        [](bool b) -> std::optional<std::int32_t> { return b ? -1 : 0; },
                        [](Currency c) { return Int32Of(RoundedUnits(c.ten_thousandths)); },
                        [](DateTime d) { return Rounded<std::int32_t>(d.days); },
                        [](double d) { return Rounded<std::int32_t>(d); },
                        [](std::int32_t i) -> std::optional<std::int32_t> { return i; },
                        [](const std::string& s) -> std::optional<std::int32_t> {
                          // Whole numbers exactly, beyond the 53 bits a double holds.
                          if (const std::optional<std::string_view> t = NumberBody(s)) {
                            std::int64_t n = 0;
                            const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), n);
                            if (ec == std::errc() && end == t->data() + t->size()) return Int32Of(n);
                          }
                          std::optional<double> d = ParseNumber(s);
                          return d ? Rounded<std::int32_t>(*d) : std::nullopt;
                        },
                    },
                    v);
}

std::optional<std::string> VariantToText(const Variant& v) {
  return std::visit(Overloaded{
                        [](bool b) -> std::optional<std::string> { return b ? "True" : "False"; },
                        [](Currency c) -> std::optional<std::string> { return CurrencyText(c.ten_thousandths); },
                        [](DateTime d) { return DateText(d.days); },
                        [](double d) -> std::optional<std::string> {
                          if (!std::isfinite(d)) return std::nullopt;
                          return DoubleText(d);
                        },
                        [](std::int32_t i) -> std::optional<std::string> { return std::to_string(i); },
                        [](const std::string& s) -> std::optional<std::string> { return s; },
                    },
                    v);
}

}  // namespace zylo
