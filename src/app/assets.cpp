/*
 * Turns request paths into embedded files and inflates them on demand. index_assets builds the
 * path map once, resolve_asset looks candidates up in it through find_asset, and decompress makes
 * a fresh string on each call, so nothing is cached. The map's keys and pointers refer into the
 * record's own arrays, which must therefore outlive the table.
 */
#include "app/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace q::app {

AssetTable index_assets(const EmbeddedAssets& assets) {
    AssetTable table{assets, {}};
    table.by_path.reserve(assets.files.size());
    // emplace keeps the first entry when two files share a path.
    for (const EmbeddedFile& f : assets.files) table.by_path.emplace(f.path, &f);
    return table;
}

const EmbeddedFile* find_asset(const AssetTable& table, std::string_view key) {
    auto it = table.by_path.find(key);
    return it == table.by_path.end() ? nullptr : it->second;
}

const EmbeddedFile* resolve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view p = request_path;
    // One trailing slash goes but every leading one does: "//docs//" becomes the key "/docs/",
    // which no longer matches "/docs/index.html".
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    std::string key = "/";
    key += p.empty() ? std::string_view("index.html") : p;
    if (const EmbeddedFile* f = find_asset(table, key)) return f;
    if (const EmbeddedFile* f = find_asset(table, key + ".html")) return f;
    if (const EmbeddedFile* f = find_asset(table, key + "/index.html")) return f;
    return find_asset(table, "/index.html");
}

Result<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    // Goes in as the room available and comes back as the bytes written.
    std::size_t decoded = out.size();
    // The exact size is known, so one call decodes the whole stream; a stream that wants more room than
    // the recorded size is as broken as one that stops short.
    BrotliDecoderResult r = BrotliDecoderDecompress(file.compressed_size, file.data, &decoded,
                                                    reinterpret_cast<std::uint8_t*>(out.data()));
    // A valid stream that ends early still reports success; without the size check the string
    // would keep trailing NUL bytes.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        return fail("embedded asset " + std::string(file.path) + " does not decompress");
    }
    return out;
}

std::string_view content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory. Only the last extension counts, so
    // "/app.js.map" is looked up as ".map", and case must match.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string_view ext = path.substr(dot);
        for (const auto& [e, type] : types) {
            if (e == ext) return type;
        }
    }
    return "application/octet-stream";
}

// Pass the resolved file's path: the request "/about" fails this test even when it resolves to
// "/about.html".
bool is_page(std::string_view path) { return path.ends_with(".html"); }

}  // namespace q::app
