// Build step: packs every file of a front-end folder (a Vite dist/ folder or the test page) into the program.
// Each file becomes one Brotli stream in a blob that the assembler includes; a generated C++ file holds the
// table (path, offset, sizes) and the SHA-256 hashes of the scripts for the content security policy.
//
//   pack_assets DIR OUT_PREFIX NAMESPACE FUNCTION
// writes OUT_PREFIX.bin, OUT_PREFIX.S and OUT_PREFIX.cpp.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

struct Packed {
    std::string path;
    std::size_t offset = 0;
    std::size_t compressed = 0;
    std::size_t size = 0;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string csp_hash(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Inline scripts of a page: <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = lower.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::size_t close = lower.find("</script", tag_end);
        if (close == std::string::npos) break;
        std::string tag = lower.substr(pos, tag_end - pos);
        if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos &&
            tag.find("\nsrc=") == std::string::npos) {
            std::string body = html.substr(tag_end + 1, close - tag_end - 1);
            if (!body.empty()) out.push_back(body);
        }
        pos = close;
    }
    return out;
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pack_assets DIR OUT_PREFIX NAMESPACE FUNCTION\n");
        return 2;
    }
    if (sodium_init() < 0) return 1;
    const fs::path dir = argv[1];
    const std::string prefix = argv[2];
    const std::string ns = argv[3];
    const std::string function = argv[4];
    const std::string symbol = "q_assets_" + function;

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (std::none_of(files.begin(), files.end(), [&](const fs::path& p) { return p == dir / "index.html"; })) {
        std::fprintf(stderr, "pack_assets: %s has no index.html\n", dir.c_str());
        return 1;
    }

    std::string blob;
    std::vector<Packed> packed;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    for (const fs::path& p : files) {
        std::string bytes = read_file(p);
        std::string key = "/" + fs::relative(p, dir).generic_string();
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
        std::size_t out_size = out.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                   reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size, out.data())) {
            std::fprintf(stderr, "pack_assets: cannot compress %s\n", p.c_str());
            return 1;
        }
        // A damaged stream must never ship: decode it once here and compare.
        std::string check(bytes.size(), '\0');
        std::size_t check_size = check.size();
        if (BrotliDecoderDecompress(out_size, out.data(), &check_size,
                                    reinterpret_cast<std::uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
            check_size != bytes.size() || check != bytes) {
            std::fprintf(stderr, "pack_assets: round trip failed for %s\n", p.c_str());
            return 1;
        }
        packed.push_back({key, blob.size(), out_size, bytes.size()});
        blob.append(reinterpret_cast<const char*>(out.data()), out_size);
        if (is_script(key)) script_hashes.push_back(csp_hash(bytes));
        if (key.ends_with(".html")) {
            std::vector<std::string> hashes;
            for (const std::string& s : inline_scripts(bytes)) hashes.push_back(csp_hash(s));
            page_hashes.emplace_back(key, std::move(hashes));
        }
    }

    {
        std::ofstream out(prefix + ".bin", std::ios::binary);
        out << blob;
    }
    {
        std::ofstream out(prefix + ".S");
        out << "    .section .rodata\n    .global " << symbol << "\n    .balign 16\n"
            << symbol << ":\n    .incbin \"" << fs::absolute(prefix + ".bin").string() << "\"\n    .byte 0\n"
            << "    .section .note.GNU-stack,\"\",@progbits\n";
    }
    std::ostringstream cpp;
    cpp << "// Generated by pack_assets from " << dir.string() << "; do not edit.\n"
        << "#include \"app/assets.h\"\n\n"
        << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
        << "namespace " << ns << " {\nnamespace {\n\n"
        << "using q::app::EmbeddedFile;\n\n"
        << "const EmbeddedFile kFiles[] = {\n";
    for (const Packed& f : packed) {
        cpp << "    {" << cpp_string(f.path) << ", " << symbol << " + " << f.offset << ", " << f.compressed << ", "
            << f.size << "},\n";
    }
    cpp << "};\n\n";
    cpp << "const std::string_view kScriptHashes[] = {\n";
    for (const std::string& h : script_hashes) cpp << "    " << cpp_string(h) << ",\n";
    if (script_hashes.empty()) cpp << "    \"\",\n";
    cpp << "};\n\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
        cpp << "const std::string_view kPage" << i << "[] = {";
        for (const std::string& h : page_hashes[i].second) cpp << cpp_string(h) << ", ";
        cpp << "\"\"};\n";
    }
    cpp << "\nconst q::app::PageScriptHashes kPageHashes[] = {\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
        cpp << "    {" << cpp_string(page_hashes[i].first) << ", {kPage" << i << ", "
            << page_hashes[i].second.size() << "}},\n";
    }
    cpp << "};\n\n}  // namespace\n\n"
        << "q::app::EmbeddedAssets " << function << "() {\n"
        << "    return {kFiles, {kScriptHashes, " << script_hashes.size() << "}, kPageHashes};\n"
        << "}\n\n}  // namespace " << ns << "\n";
    std::ofstream(prefix + ".cpp") << cpp.str();
    return 0;
}
