#pragma once
// Formatting is {fmt}'s, the library <format> was made from: q::format is fmt::format with the format string
// checked against the arguments at compile time, so the day the toolchain has <format> this is a rename.
// Three kinds of argument are handed on as the program has always written them, which is also how <format>
// writes them where {fmt} 9 does not:
//   - a floating point number in a bare "{}" as the shortest text that reads back, by std::to_chars
//     (2.0 -> "2", 1e15 -> "1e+15", 0.0001 -> "1e-04"), a float as the double it widens to, a NaN as "nan";
//     with a precision or a type ("{:.2f}") as {fmt} writes it;
//   - a path bare, as its native string ({fmt}'s std.h would quote it);
//   - an enumeration as its number ({fmt} 9 wants it converted).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace q {
namespace format_detail {

// A floating point argument.
struct Floating {
    double value;
};

template <typename T>
decltype(auto) argument(const T& v) {
    if constexpr (std::is_floating_point_v<T>) return Floating{static_cast<double>(v)};
    else if constexpr (std::is_enum_v<T>) return static_cast<std::underlying_type_t<T>>(v);
    else if constexpr (std::is_same_v<T, std::filesystem::path>) return std::string_view(v.native());
    else return (v);
}

template <typename T>
using argument_t = decltype(argument(std::declval<const std::remove_cvref_t<T>&>()));

}  // namespace format_detail

template <typename... Args>
using format_string = fmt::format_string<format_detail::argument_t<Args>...>;

template <typename... Args>
std::string format(format_string<Args...> fmt, Args&&... args) {
    return fmt::format(fmt, format_detail::argument(args)...);
}

}  // namespace q

template <>
struct fmt::formatter<q::format_detail::Floating> : fmt::formatter<double> {
    bool shortest = false;

    constexpr auto parse(format_parse_context& ctx) {
        auto end = ctx.begin();
        while (end != ctx.end() && *end != '}') ++end;
        const std::string_view spec(ctx.begin(), static_cast<std::size_t>(end - ctx.begin()));
        shortest = spec.empty();
        // A width alone would pad {fmt}'s own shortest form, which differs from the one above.
        const bool typed = !spec.empty() && std::string_view("aAeEfFgG%").find(spec.back()) != std::string_view::npos;
        if (!shortest && !typed && spec.find('.') == std::string_view::npos)
            ctx.on_error("a floating point field with a width needs a precision or a type");
        return fmt::formatter<double>::parse(ctx);
    }

    template <typename FormatContext>
    auto format(q::format_detail::Floating f, FormatContext& ctx) const {
        const double v = std::isnan(f.value) ? std::numeric_limits<double>::quiet_NaN() : f.value;
        if (!shortest) return fmt::formatter<double>::format(v, ctx);
        char buf[32];
        const auto written = std::to_chars(buf, buf + sizeof buf, v);
        return std::copy(buf, written.ptr, ctx.out());
    }
};
