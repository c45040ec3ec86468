// A typed value as the router reports it (text, unsigned or signed 64-bit
// integer, boolean) or none, and the default text form shared by label
// values, cache keys, SOAP arguments and printed results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace util {

using Value = std::variant<std::monostate, std::string, std::uint64_t, std::int64_t, bool>;

// "<nil>" for no value, decimal integers, "true"/"false", text unchanged.
std::string ToText(const Value& v);
// ToText appended to out.
void AppendText(std::string& out, const Value& v);

// The shortest text that reads back as d; exponent form ("1e+06",
// "1.234567e-05") when the decimal exponent is below -4 or 6 and above,
// plain decimal otherwise; "+Inf", "-Inf", "NaN".
std::string FormatDouble(double d);

// FormatDouble into buf without allocating; returns the length written.
inline constexpr std::size_t kMaxDoubleText = 32;
std::size_t FormatDoubleTo(double d, char (&buf)[kMaxDoubleText]);

}  // namespace util
