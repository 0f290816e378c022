#pragma once
// The front-end files carried inside the program: each file one Brotli stream, looked up by path and
// decompressed only when a window asks for it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace q::app {

// One embedded file, as the build step emits it.
struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-….js"
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t size;  // bytes after decompression
};

// The inline-script hashes of one page (empty when the page has none).
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

// The constant record the build step emits: the files, the hashes of the script files ("'sha256-…'") and the
// hashes of each page's inline scripts.
struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;
    std::span<const std::string_view> script_hashes;
    std::span<const PageScriptHashes> page_script_hashes;
};

// The context's own copy: the record plus an index for constant-time lookup by exact path.
struct AssetTable {
    EmbeddedAssets source;
    std::unordered_map<std::string_view, const EmbeddedFile*> by_path;
};

AssetTable index_assets(const EmbeddedAssets& assets);

// Exact lookup; nothing when the path is not in the table.
const EmbeddedFile* find_asset(const AssetTable& table, std::string_view key);

// The file served for a request path: a trailing "/" is dropped, an empty path means "index.html", and the
// key is the path with one leading "/". A miss is retried with ".html" appended, then with "/index.html"
// appended, and finally answered with "/index.html". Nothing only when the table has no page at all.
const EmbeddedFile* resolve_asset(const AssetTable& table, std::string_view request_path);

// The file's bytes; an error only for a stream the build damaged.
Result<std::string> decompress(const EmbeddedFile& file);

// Content type by file extension ("text/javascript" for module scripts).
std::string_view content_type(std::string_view path);

// Whether the path is an HTML page (the responses that carry the content security policy).
bool is_page(std::string_view path);

}  // namespace q::app
