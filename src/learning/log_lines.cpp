#include "learning/log_lines.h"

#include "core/files.h"
#include "core/text.h"

namespace q::learning {

std::vector<json::Value> parse_log_lines(std::string_view text) {
    std::vector<json::Value> out;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (auto v = json::parse_strict(line)) out.push_back(std::move(*v));
    }
    return out;
}

std::optional<std::vector<json::Value>> read_log_lines(const std::filesystem::path& log) {
    auto text = files::read_all(log);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return parse_log_lines(*text);
}

}  // namespace q::learning
