#pragma once
// Whether a model file on disk is the file its catalog entry describes, and what the program knows about a
// speech model that turned out unusable. A file cut short by a full disk or a crash, or damaged on disk, is
// refused before whisper.cpp reads it: whisper.cpp takes some such files without complaint and then throws out
// of its decoder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "models/catalog.h"

namespace q::models {

// The speech entry whose fileName is `file_name`, when its checksum can be compared (64 hex digits); an entry
// with a placeholder checksum describes no file that could be checked.
std::optional<CatalogModel> checkable_speech_model(std::string_view file_name);

struct FileCheck {
    bool matches = false;
    std::string reason;  // for the log when it does not match
};

// Size first, then the SHA-256. Reading a speech model takes about a second, so the digest is remembered with
// the file's path, size and modification time (model-checks.json in the data folder) and an unchanged file is
// never read twice. A file that cannot be read does not match and nothing is remembered.
FileCheck check_model_file(const CatalogModel& model, const std::filesystem::path& file);

// From what is remembered alone, without reading the file: it was checked as it is now and did not match.
bool known_mismatch(const CatalogModel& model, const std::filesystem::path& file);

// Remembers the catalog's digest for a file whose SHA-256 was just compared while it was written (a finished
// download), so that loading it does not read the whole model again.
void remember_verified(const CatalogModel& model, const std::filesystem::path& file);

// Where the remembered digests live.
std::optional<std::filesystem::path> model_checks_file();

// The speech model in use could not be used (failed check, load or run). `id` is its catalog id, empty for a
// file the catalog does not describe; `message` is the sentence the user sees.
struct ModelProblem {
    std::string id;
    std::string message;
    bool operator==(const ModelProblem&) const = default;
};
void set_model_problem(std::optional<ModelProblem> problem);
std::optional<ModelProblem> model_problem();
// {"id": id or null, "message": text}, or null when there is no problem.
json::Value model_problem_json();

}  // namespace q::models
