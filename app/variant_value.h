// The variant the settings component exchanges with its callers: a tagged
// value holding a boolean, a currency amount, a date-time, a double, a
// 32-bit integer or a text (Windows-1252), and the conversions between the
// kinds. A conversion that cannot be made gives no value (std::nullopt):
//
//   from \ to   bool          currency        double       int32           text
//   bool        itself        -1 or 0         -1 or 0      -1 or 0         "True" / "False"
//   currency    != 0          itself          c / 10000    rounded         "12.5", "-0.0001"
//   date-time   days != 0     as its double   its days     as its double   "mm/dd/yyyy hh:mm:ss"
//   double      != 0          x 10000, rnd    itself       rounded         up to 15 digits
//   int32       != 0          x 10000         exact        itself          decimal
//   text        see below     number          number       number, rnd     itself
//
// True is -1 as a number, as in the platform's variants. Rounding goes to
// the nearest integer, halves to the even one. A result outside the target
// (an int32 beyond 32 bits, a currency beyond 64 bits of ten-thousandths, a
// date-time outside the years 100 to 9999 as text) and a double that is not
// finite give no value. A text converts to a number when, without blanks
// around it, it is a decimal number ("12", "-1.5", "+2e3"); to a boolean
// when it is "true" or "false" in any case, or a number (true when not 0).
// "abc" converts only to a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zylo {

// A currency amount: a count of ten-thousandths (four decimal places).
struct Currency {
  std::int64_t ten_thousandths = 0;
  bool operator==(const Currency&) const = default;
};

// A date and time as an OLE Automation date: days since 30 December 1899,
// the time of day as the fraction.
struct DateTime {
  double days = 0;
  bool operator==(const DateTime&) const = default;
};

using Variant = std::variant<bool, Currency, DateTime, double, std::int32_t, std::string>;

std::optional<bool> VariantToBool(const Variant& v);
std::optional<Currency> VariantToCurrency(const Variant& v);
std::optional<double> VariantToDouble(const Variant& v);
std::optional<std::int32_t> VariantToInt32(const Variant& v);
std::optional<std::string> VariantToText(const Variant& v);

}  // namespace zylo
