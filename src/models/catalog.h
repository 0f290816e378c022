#pragma once
// The model catalog shipped in the resource folder (catalog/models.json), the per-user models folder, and the
// model commands that do not download.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace q::models {

// The two kinds a catalog entry may have. A speech id may only become the speech model, a writing id only the
// writing model.
inline constexpr std::string_view kSpeechKind = "whisper";
inline constexpr std::string_view kWritingKind = "formatter";

struct CatalogModel {
    std::string id;
    std::string kind;
    std::string tier;
    std::string displayName;
    std::string fileName;
    std::string url;
    std::uint64_t sizeBytes = 0;
    std::string sha256;
    std::uint64_t minRamBytes = 0;
    bool multilingual = false;
    std::string note;
    bool operator==(const CatalogModel&) const = default;
};

struct Catalog {
    std::uint32_t catalogVersion = 0;
    std::vector<CatalogModel> models;
};

// Strict reading of the catalog file: unknown keys are ignored; a missing required key, a duplicate key, a
// wrong type or anything after the root value is an error.
Result<Catalog> parse_catalog(std::string_view text);

json::Value to_json(const CatalogModel& model);

// Read once per process from the resource folder; a missing or broken file gives (and keeps) an empty catalog.
Catalog load_catalog();
std::optional<CatalogModel> find_catalog_model(std::string_view id);
// The entry of that id when it is of that kind (kSpeechKind or kWritingKind).
std::optional<CatalogModel> find_catalog_model_of_kind(std::string_view id, std::string_view kind);

// <data folder>/models, created with its parents.
Result<std::filesystem::path> models_dir();

struct Recommendation {
    std::string whisperId;
    std::optional<std::string> formatterId;
};
Recommendation recommend_for_memory(std::uint64_t total_ram_bytes);

// Command bodies.
json::Value list_catalog();
Result<json::Value> list_installed();
json::Value get_active_models();
json::Value recommended_tier();
Result<json::Value> delete_model(std::string_view id);

// Tests only: forget the cached catalog so the next load reads the file again.
void reset_catalog_for_tests();

}  // namespace q::models
