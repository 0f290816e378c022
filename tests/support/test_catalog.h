#pragma once
// The program checks a catalog model against the catalog's size and SHA-256 before loading it, so a test that
// starts it on a generated model ships a catalog that describes that model as the real one describes the
// published file.
#include <filesystem>
#include <string>

namespace q::testing {

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);

// Writes <resources>/catalog/models.json: the shipped catalog with the entry `id` describing `model` byte for
// byte (its size and SHA-256) and showing `display_name` when one is given.
void ship_catalog_describing(const std::filesystem::path& resources, const std::filesystem::path& model,
                             const std::string& id = "whisper-base-en", const std::string& display_name = "");

}  // namespace q::testing
