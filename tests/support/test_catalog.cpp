/*
 * Builds a catalog for a test from the one in the source tree, giving the chosen entry the size
 * and digest of a model file read whole into memory. Both values come from the same bytes, so they
 * agree with each other.
 */
#include "support/test_catalog.h"

#include <sodium.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/json.h"

namespace q::testing {

namespace fs = std::filesystem;

std::string sha256_hex(const std::string& bytes) {
    std::array<unsigned char, 32> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : d) {
        // The high four bits go first, so the byte 0xaf becomes "af".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0f]);
    }
    return hex;
}

void ship_catalog_describing(const fs::path& resources, const fs::path& model, const std::string& id,
                             const std::string& display_name) {
    std::ifstream in(model, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::ifstream shipped(fs::path(QUILLOMAT_SOURCE_DIR) / "resources/catalog/models.json");
    auto catalog = json::parse_strict(std::string{std::istreambuf_iterator<char>(shipped), {}});
    // A model file that cannot be opened also yields no bytes, so it throws here, before anything
    // is written.
    if (!catalog || bytes.empty()) throw std::runtime_error("cannot make the test catalog for " + model.string());
    for (json::Value& m : (*catalog)["models"]) {
        if (m["id"] != id) continue;
        if (!display_name.empty()) m["displayName"] = display_name;
        m["sizeBytes"] = bytes.size();
        m["sha256"] = sha256_hex(bytes);
    }
    fs::create_directories(resources / "catalog");
    // Truncating replaces a catalog left by an earlier call.
    std::ofstream(resources / "catalog" / "models.json", std::ios::trunc) << json::write_pretty(*catalog);
}

}  // namespace q::testing
