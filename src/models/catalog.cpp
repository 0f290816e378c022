/*
 * Turns the JSON catalog into typed entries, keeps one copy for the process, and answers the model
 * look-ups and commands from it. A load goes from read_catalog_file through parse_catalog to
 * parse_model, and load_catalog stores the outcome under a mutex and hands out copies. The
 * commands join the file names of the entries to models_dir() to reach files on disk. The active
 * model ids live in the settings store, so deleting a model changes both the disk and the
 * settings.
 */
#include "models/catalog.h"

#include <limits>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "models/model_check.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "settings/store.h"

namespace q::models {
namespace {

namespace fs = std::filesystem;

// Reads the members of one JSON object by name and type, remembering the first problem.
class Fields {
public:
    // Keeps a reference, so the JSON value must outlive the reader. For a value that is not an
    // object the error set here also stops find() from searching it.
    Fields(const json::Value& object, std::string_view expected) : object_(object) {
        if (!object.is_object()) error_ = "invalid type: " + json::describe(object) + ", expected " + std::string(expected);
    }

    // Passing a fallback is what makes the key optional. It covers an absent key only: a note of
    // null is present, so it is a type error.
    std::string text(const char* key, std::optional<std::string> fallback = std::nullopt) {
        const json::Value* v = find(key, fallback.has_value());
        if (!v) return fallback.value_or("");
        if (!v->is_string()) {
            wrong(*v, "a string");
            return {};
        }
        return v->get<std::string>();
    }

    // The limit also picks the type named in the message. Negative and fractional numbers fail the
    // unsigned check; 4294967296 passes it but is one above the u32 limit, so it gets the range
    // message.
    std::uint64_t number(const char* key, std::uint64_t max) {
        const json::Value* v = find(key, false);
        if (!v) return 0;
        if (!v->is_number_unsigned()) {
            wrong(*v, max == std::numeric_limits<std::uint32_t>::max() ? "u32" : "u64");
            return 0;
        }
        auto n = v->get<std::uint64_t>();
        if (n > max) {
            if (error_.empty())
                error_ = "invalid value: integer `" + std::to_string(n) + "`, expected u32";
            return 0;
        }
        return n;
    }

    bool flag(const char* key, bool fallback) {
        const json::Value* v = find(key, true);
        if (!v) return fallback;
        if (!v->is_boolean()) {
            wrong(*v, "a boolean");
            return fallback;
        }
        return v->get<bool>();
    }

    // Null means missing, of the wrong type, or skipped after an earlier error, so callers must
    // look at error() before using the pointer.
    const json::Value* array(const char* key) {
        const json::Value* v = find(key, false);
        if (v && !v->is_array()) {
            wrong(*v, "a sequence");
            return nullptr;
        }
        return v;
    }

    const std::string& error() const { return error_; }

private:
    // Once an error is recorded every look-up gives null. The getters then return defaults, and
    // the message kept is the first problem in reading order, not in file order.
    const json::Value* find(const char* key, bool optional) {
        if (!error_.empty()) return nullptr;
        auto it = object_.find(key);
        if (it == object_.end()) {
            if (!optional) error_ = std::string("missing field `") + key + "`";
            return nullptr;
        }
        return &*it;
    }

    void wrong(const json::Value& v, std::string_view expected) {
        if (error_.empty()) error_ = "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
    }

    const json::Value& object_;
    std::string error_;
};

// Reads all keys first and checks for an error once at the end. The order of the reads decides
// which problem is reported: with both kind and url missing, the message names kind.
Result<CatalogModel> parse_model(const json::Value& v) {
    Fields f(v, "struct CatalogModel");
    CatalogModel m;
    m.id = f.text("id");
    m.kind = f.text("kind");
    m.tier = f.text("tier");
    m.displayName = f.text("displayName");
    m.fileName = f.text("fileName");
    m.url = f.text("url");
    m.sizeBytes = f.number("sizeBytes", std::numeric_limits<std::uint64_t>::max());
    m.sha256 = f.text("sha256");
    m.minRamBytes = f.number("minRamBytes", std::numeric_limits<std::uint64_t>::max());
    m.multilingual = f.flag("multilingual", false);
    m.note = f.text("note", std::string());
    if (!f.error().empty()) return fail(f.error());
    return m;
}

// An empty optional means not loaded yet. A failed load stores a Catalog without models instead,
// which is why it is not tried again.
struct Cache {
    std::mutex mu;
    std::optional<Catalog> catalog;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The error texts tell the causes apart for the caller, but load_catalog drops them and logs one
// fixed line.
Result<Catalog> read_catalog_file() {
    auto path = platform::resolve_resource("catalog/models.json");
    if (!path) return fail(path.error());
    std::error_code err;
    if (!fs::is_regular_file(*path, err)) return fail("no catalog file");
    auto text = files::read_all(*path);
    if (!text) return fail(text.error());
    if (!text::is_valid_utf8(*text)) return fail("catalog is not UTF-8");
    return parse_catalog(*text);
}

}  // namespace

Result<Catalog> parse_catalog(std::string_view text) {
    auto root = json::parse_strict(text);
    if (!root) return fail(root.error());
    Fields f(*root, "struct Catalog");
    Catalog catalog;
    catalog.catalogVersion = static_cast<std::uint32_t>(f.number("catalogVersion", std::numeric_limits<std::uint32_t>::max()));
    const json::Value* models = f.array("models");
    // Has to come before the loop, because models is null whenever the key is missing or is not a
    // list.
    if (!f.error().empty()) return fail(f.error());
    for (const json::Value& entry : *models) {
        auto model = parse_model(entry);
        // One bad entry refuses the whole catalog; no partial list is returned.
        if (!model) return fail(model.error());
        catalog.models.push_back(std::move(*model));
    }
    return catalog;
}

// The order of these assignments is the key order of the written JSON, which callers can see.
json::Value to_json(const CatalogModel& m) {
    json::Value v = json::Value::object();
    v["id"] = m.id;
    v["kind"] = m.kind;
    v["tier"] = m.tier;
    v["displayName"] = m.displayName;
    v["fileName"] = m.fileName;
    v["url"] = m.url;
    v["sizeBytes"] = m.sizeBytes;
    v["sha256"] = m.sha256;
    v["minRamBytes"] = m.minRamBytes;
    v["multilingual"] = m.multilingual;
    v["note"] = m.note;
    return v;
}

// Returns a copy, so a caller may change or move from the result without touching the cache or
// holding the lock.
Catalog load_catalog() {
    Cache& c = cache();
    {
        std::lock_guard lock(c.mu);
        if (c.catalog) return *c.catalog;
    }
    // Read outside the lock; when two first callers race, the first stored value wins.
    Catalog loaded;
    if (auto read = read_catalog_file()) {
        loaded = std::move(*read);
    } else {
        log::error("model catalog missing or unparseable");
    }
    std::lock_guard lock(c.mu);
    if (!c.catalog) c.catalog = loaded;
    return *c.catalog;
}

// Compares ids exactly, including case, and takes the first match. Moving the entry out is fine
// because the catalog here is a local copy.
std::optional<CatalogModel> find_catalog_model(std::string_view id) {
    Catalog catalog = load_catalog();
    for (CatalogModel& m : catalog.models)
        if (m.id == id) return std::move(m);
    return std::nullopt;
}

// Looks only at the first entry with that id; a later duplicate of the wanted kind is not
// considered.
std::optional<CatalogModel> find_catalog_model_of_kind(std::string_view id, std::string_view kind) {
    auto model = find_catalog_model(id);
    if (!model || model->kind != kind) return std::nullopt;
    return model;
}

// Creates the folder as a side effect, so merely listing the installed models makes it. A failure
// to find the data folder is always reported as "unknown path".
Result<fs::path> models_dir() {
    auto data = settings::data_dir();
    if (!data) return fail("unknown path");
    fs::path dir = *data / "models";
    if (auto made = files::ensure_dir(dir); !made) return fail(made.error());
    return dir;
}

// Lower bounds are inclusive: exactly 8 GiB (8589934592 bytes) already gets a writing model, while
// one byte less gets none. The last return is reached only from 8 GiB up to just under 16 GiB.
Recommendation recommend_for_memory(std::uint64_t total) {
    constexpr std::uint64_t k8GiB = 1ULL << 33;
    constexpr std::uint64_t k16GiB = 1ULL << 34;
    if (total >= k16GiB) return {"whisper-base-en", "gemma-3-4b"};
    if (total < k8GiB) return {"whisper-tiny-en", std::nullopt};
    return {"whisper-base-en", "gemma-3-1b"};
}

json::Value list_catalog() {
    json::Value out = json::Value::array();
    for (const CatalogModel& m : load_catalog().models) out.push_back(to_json(m));
    return out;
}

Result<json::Value> list_installed() {
    auto dir = models_dir();
    if (!dir) return fail(dir.error());
    json::Value out = json::Value::array();
    for (const CatalogModel& m : load_catalog().models) {
        std::error_code err;
        const fs::path file = *dir / m.fileName;
        if (!fs::is_regular_file(file, err)) continue;
        // The file can vanish after the check above; the error code then drops the entry instead
        // of throwing.
        const std::uintmax_t size = fs::file_size(file, err);
        if (err) continue;
        // A file that was checked and found damaged is offered for download again.
        if (known_mismatch(m, file)) continue;
        json::Value entry = json::Value::object();
        entry["id"] = m.id;
        entry["fileName"] = m.fileName;
        entry["sizeBytes"] = static_cast<std::uint64_t>(size);
        out.push_back(std::move(entry));
    }
    return out;
}

// Passes the saved ids on without checking them against the catalog or the disk; an unset one
// becomes null.
json::Value get_active_models() {
    const settings::Settings s = settings::settings_snapshot();
    json::Value out = json::Value::object();
    out["whisper"] = s.activeWhisper ? json::Value(*s.activeWhisper) : json::Value(nullptr);
    out["formatter"] = s.activeFormatter ? json::Value(*s.activeFormatter) : json::Value(nullptr);
    return out;
}

json::Value recommended_tier() {
    const std::uint64_t total = platform::installed_memory_bytes();
    Recommendation r = recommend_for_memory(total);
    json::Value out = json::Value::object();
    out["totalRamBytes"] = total;
    out["whisperId"] = r.whisperId;
    out["formatterId"] = r.formatterId ? json::Value(*r.formatterId) : json::Value(nullptr);
    return out;
}

// The file goes first and the settings change follows, so a failed save returns an error with the
// file already gone. A missing file is not an error, so the call can be repeated.
Result<json::Value> delete_model(std::string_view id) {
    auto model = find_catalog_model(id);
    if (!model) return fail("unknown model id: " + std::string(id));
    auto dir = models_dir();
    if (!dir) return fail(dir.error());
    // The file name comes from our own shipped catalog, but a name with a folder part would reach outside the
    // models folder: such an entry deletes nothing.
    const fs::path name(model->fileName);
    // "." and ".." need their own tests because neither has a parent path. An empty name would
    // make the joined path the models folder itself.
    if (name.empty() || name.has_parent_path() || name.is_absolute() || name == "." || name == "..")
        return fail("invalid model file name: " + model->fileName);
    const fs::path file = *dir / name;
    std::error_code err;
    // symlink_status does not follow links, so a dangling link still counts as present, and remove
    // then takes the link and not its target.
    if (fs::exists(fs::symlink_status(file, err))) {
        if (!fs::remove(file, err) && err) return fail(err.message());
        if (err) return fail(err.message());
    }
    const std::string key(id);
    auto saved = settings::update_settings([&key](settings::Settings& s) {
        // An unset optional never equals a string, so no separate check is needed.
        if (s.activeWhisper == key) s.activeWhisper.reset();
        if (s.activeFormatter == key) s.activeFormatter.reset();
    });
    if (!saved) return fail(saved.error());
    return json::Value(nullptr);
}

void reset_catalog_for_tests() {
    std::lock_guard lock(cache().mu);
    cache().catalog.reset();
}

}  // namespace q::models
