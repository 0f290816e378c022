#pragma once
// A small "{}" formatter: the toolchain's standard library has no <format> yet. Replacement fields are "{}" or
// "{:spec}" with spec = [[fill]align][0][width][.precision][type], align one of < > ^, type one of d x X b o f e
// g s. "{{" and "}}" give literal braces. The number of fields is checked against the arguments at compile time.
#include <charconv>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace q {

namespace format_detail {

// Not constexpr on purpose: reaching it while checking a format string at compile time is the error.
void format_string_has_wrong_number_of_fields();
void format_string_has_unmatched_brace();

consteval std::size_t count_fields(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '{') {
            if (i + 1 < s.size() && s[i + 1] == '{') { ++i; continue; }
            std::size_t close = s.find('}', i);
            if (close == std::string_view::npos) format_string_has_unmatched_brace();
            if (close != i + 1 && s[i + 1] != ':') format_string_has_unmatched_brace();
            ++n;
            i = close;
        } else if (s[i] == '}') {
            if (i + 1 < s.size() && s[i + 1] == '}') { ++i; continue; }
            format_string_has_unmatched_brace();
        }
    }
    return n;
}

struct Spec {
    char fill = ' ';
    char align = 0;  // 0: numbers right, text left
    bool zero = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

Spec parse_spec(std::string_view spec);
void pad(std::string& out, std::string_view body, const Spec& spec, bool numeric);
void put(std::string& out, const Spec& spec, std::string_view v);
void put(std::string& out, const Spec& spec, bool v);
void put(std::string& out, const Spec& spec, char v);
void put(std::string& out, const Spec& spec, long long v);
void put(std::string& out, const Spec& spec, unsigned long long v);
void put(std::string& out, const Spec& spec, double v);

template <typename T>
void put_any(std::string& out, const Spec& spec, const T& v) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, bool>) put(out, spec, v);
    else if constexpr (std::is_same_v<D, char>) put(out, spec, v);
    else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) put(out, spec, static_cast<long long>(v));
    else if constexpr (std::is_integral_v<D>) put(out, spec, static_cast<unsigned long long>(v));
    else if constexpr (std::is_enum_v<D>) put_any(out, spec, static_cast<std::underlying_type_t<D>>(v));
    else if constexpr (std::is_floating_point_v<D>) put(out, spec, static_cast<double>(v));
    else if constexpr (std::is_same_v<D, std::filesystem::path>) put(out, spec, std::string_view(v.native()));
    else if constexpr (std::is_convertible_v<const D&, std::string_view>) put(out, spec, std::string_view(v));
    else static_assert(sizeof(D) == 0, "q::format cannot write this type");
}

// Appends text up to the next replacement field (unescaping "{{" and "}}"); gives the field's spec, or
// false at the end of the format string.
bool next_field(std::string& out, std::string_view& rest, std::string_view& spec);

}  // namespace format_detail

template <typename... Args>
struct basic_format_string {
    std::string_view str;
    template <typename S>
        requires std::convertible_to<const S&, std::string_view>
    consteval basic_format_string(const S& s) : str(s) {
        if (format_detail::count_fields(str) != sizeof...(Args)) format_detail::format_string_has_wrong_number_of_fields();
    }
};

template <typename... Args>
using format_string = basic_format_string<std::type_identity_t<Args>...>;

template <typename... Args>
std::string format(format_string<Args...> fmt, Args&&... args) {
    std::string out;
    std::string_view rest = fmt.str;
    std::string_view spec;
    [[maybe_unused]] auto one = [&](const auto& arg) {
        if (format_detail::next_field(out, rest, spec)) format_detail::put_any(out, format_detail::parse_spec(spec), arg);
    };
    (one(args), ...);
    while (format_detail::next_field(out, rest, spec)) {
    }
    return out;
}

}  // namespace q
