/*
 * Tests the catalog from three sides: parsing from text alone, the catalog file in the source
 * tree, and the commands run against throwaway folders. The fixture points the data and resource
 * folders at a temporary directory through environment variables, then clears the catalog cache
 * and the settings store, because both outlive a single test. A test normally ships a catalog,
 * loads the settings if it will change them, puts files in the models folder and then calls a
 * command. Since the first load is cached, a catalog must be shipped before anything reads it.
 */
#include "models/catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "settings/store.h"
#include "support/log_capture.h"

namespace q::models {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a wrong path shows up in the caller's
// own checks.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent folders, so a test can place a model file before any command has made the
// models folder. The temporary stream closes at the end of the statement, so the bytes can be read
// back at once.
void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A catalog entry with every required key, for fixtures that change one thing.
std::string entry(std::string_view id, std::string_view kind, std::string_view file, std::string_view extra = "") {
    // The extra text goes in just before the closing brace and has to start with its own comma.
    // Nothing is escaped, which lets a case add a duplicate key such as a second id.
    return std::string(R"({"id":")") + std::string(id) + R"(","kind":")" + std::string(kind) +
           R"(","tier":"fast","displayName":"X","fileName":")" + std::string(file) +
           R"(","url":"a/b","sizeBytes":10,"sha256":"00","minRamBytes":5)" + std::string(extra) + "}";
}

// Joins the entries as raw text without parsing them, so malformed ones reach the parser as
// written.
std::string catalog_of(const std::vector<std::string>& entries) {
    std::string s = R"({"catalogVersion":1,"models":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) s += (i ? "," : "") + entries[i];
    return s + "]}";
}

// Each test gets its own data folder (XDG_DATA_HOME) and resource folder (QUILLOMAT_RESOURCE_DIR), a fresh
// catalog cache and a fresh settings store.
class CatalogTest : public ::testing::Test {
protected:
    // The variables are set before the resets, so the first load in a test reads from the new
    // folders.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/q-models-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "res").c_str(), 1);
        reset_catalog_for_tests();
        settings::reset_store_for_tests();
        log::set_sink(&log_);
    }
    void TearDown() override {
        // Detaches the sink first: log_ is destroyed with the fixture, and a later message must
        // not reach it.
        log::set_sink(nullptr);
        reset_catalog_for_tests();
        settings::reset_store_for_tests();
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        fs::remove_all(root_);
    }

    // Only writes the file. After a load has been cached, new text is not seen until
    // reset_catalog_for_tests() runs.
    void ship_catalog(std::string_view text) { write_file(root_ / "res" / "catalog" / "models.json", text); }
    // Spelled out by hand instead of asking models_dir(), so a change of folder layout makes the
    // tests fail.
    fs::path models() const { return root_ / "data" / "com.quillomat.app" / "models"; }

    fs::path root_;
    q::testing::ErrorLog log_;
};

// Reads the source tree directly, without the fixture or the cache. parse_catalog accepts any
// string as kind, sha256 or fileName, so the rules on their content are checked here.
TEST(CatalogFile, ShippedCatalogIsStrictlyValidAndNamesTheModelsTheProgramUses) {
    auto catalog = parse_catalog(read_file(fs::path(QUILLOMAT_SOURCE_DIR) / "resources/catalog/models.json"));
    ASSERT_TRUE(catalog) << catalog.error();
    const std::regex hex64("[0-9a-fA-F]{64}");
    std::vector<std::string> ids;
    for (const CatalogModel& m : catalog->models) {
        ids.push_back(m.id);
        EXPECT_TRUE(m.kind == kSpeechKind || m.kind == kWritingKind) << m.id;
        EXPECT_TRUE(std::regex_match(m.sha256, hex64)) << m.id;  // every shipped model must be downloadable
        EXPECT_GT(m.sizeBytes, 0u) << m.id;
        // Equal only when the name has no folder part, which delete_model requires before it
        // removes anything.
        EXPECT_EQ(fs::path(m.fileName).filename().string(), m.fileName) << m.id;
    }
    // Sorting puts equal ids side by side for adjacent_find. The parser accepts duplicates and
    // look-ups take the first, so a repeated id would hide the later entry.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "duplicate id";

    // A null file means that the file name is not compared.
    struct Named {
        const char* id;
        std::string_view kind;
        const char* file;
    };
    // These are the ids that recommend_for_memory returns; renaming one in the catalog alone would
    // recommend a model that cannot be found.
    for (const Named& n : {Named{"whisper-base-en", kSpeechKind, "ggml-base.en.bin"},
                           Named{"whisper-tiny-en", kSpeechKind, "ggml-tiny.en.bin"},
                           Named{"gemma-3-1b", kWritingKind, nullptr}, Named{"gemma-3-4b", kWritingKind, nullptr}}) {
        auto it = std::find_if(catalog->models.begin(), catalog->models.end(),
                               [&](const CatalogModel& m) { return m.id == n.id; });
        // Stops the test here, since the next lines dereference the iterator.
        ASSERT_NE(it, catalog->models.end()) << n.id;
        EXPECT_EQ(it->kind, n.kind) << n.id;
        if (n.file) {
            EXPECT_EQ(it->fileName, n.file) << n.id;
        }
    }
}

// Each error case changes one thing in an otherwise valid text, so the expected message can come
// from that change alone.
TEST(CatalogFile, ParsingTable) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: parses
    };
    // Serves both as the smallest valid entry and as the valid part in front of trailing text.
    const std::string ok = entry("a", "whisper", "a.bin");
    const std::vector<Case> cases = {
        {"minimal entry", catalog_of({ok}), nullptr},
        {"keys in another order",
         R"({"models":[{"sha256":"00","minRamBytes":1,"url":"u","fileName":"f","displayName":"d","tier":"t",)"
         R"("kind":"whisper","id":"x","sizeBytes":2}],"catalogVersion":3})",
         nullptr},
        {"extra keys at both levels", R"({"catalogVersion":1,"extra":[1,{}],"models":[)" +
                                          entry("a", "whisper", "a.bin", R"(,"future":{"x":1})") + "]}",
         nullptr},
        {"empty model list", R"({"catalogVersion":0,"models":[]})", nullptr},
        {"missing sha256",
         R"({"catalogVersion":1,"models":[{"id":"a","kind":"whisper","tier":"t","displayName":"d",)"
         R"("fileName":"f","url":"u","sizeBytes":1,"minRamBytes":1}]})",
         "missing field `sha256`"},
        {"missing catalogVersion", R"({"models":[]})", "missing field `catalogVersion`"},
        {"missing models", R"({"catalogVersion":1})", "missing field `models`"},
        {"second root value", catalog_of({ok}) + " {}", "trailing characters"},
        {"trailing garbage", catalog_of({ok}) + "x", "trailing characters"},
        {"trailing white space only", catalog_of({ok}) + " \n\t\r ", nullptr},
        {"duplicate key in an entry", catalog_of({entry("a", "whisper", "a.bin", R"(,"id":"b")")}),
         "duplicate field `id`"},
        {"negative size", catalog_of({R"({"id":"a","kind":"k","tier":"t","displayName":"d","fileName":"f",)"
                                      R"("url":"u","sizeBytes":-1,"sha256":"s","minRamBytes":1})"}),
         "invalid type: integer `-1`, expected u64"},
        {"size as text", catalog_of({R"({"id":"a","kind":"k","tier":"t","displayName":"d","fileName":"f",)"
                                     R"("url":"u","sizeBytes":"1","sha256":"s","minRamBytes":1})"}),
         "invalid type: string \"1\", expected u64"},
        {"fractional memory figure", catalog_of({R"({"id":"a","kind":"k","tier":"t","displayName":"d",)"
                                                 R"("fileName":"f","url":"u","sizeBytes":1,"sha256":"s","minRamBytes":1.5})"}),
         "expected u64"},
        {"version beyond 32 bits", R"({"catalogVersion":4294967296,"models":[]})", "expected u32"},
        {"kind as number", catalog_of({R"({"id":"a","kind":7,"tier":"t","displayName":"d","fileName":"f",)"
                                       R"("url":"u","sizeBytes":1,"sha256":"s","minRamBytes":1})"}),
         "invalid type: integer `7`, expected a string"},
        {"multilingual as text", catalog_of({entry("a", "whisper", "a.bin", R"(,"multilingual":"yes")")}),
         "expected a boolean"},
        {"null note", catalog_of({entry("a", "whisper", "a.bin", R"(,"note":null)")}), "expected a string"},
        {"models not a list", R"({"catalogVersion":1,"models":{}})", "expected a sequence"},
        {"entry not an object", R"({"catalogVersion":1,"models":[1]})", "expected struct CatalogModel"},
        {"root not an object", R"([])", "expected struct Catalog"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_catalog(c.text);
        if (!c.error) {
            EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
        } else {
            // An assertion, because error() is read next and exists only on failure. It ends the
            // whole table, while a wrong message lets the remaining cases run.
            ASSERT_FALSE(parsed) << c.name;
            // Matches part of the message, so a case may give only the words that matter, such as
            // "expected u64" for 1.5.
            EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
        }
    }
}

// Comparing the written text as a whole fixes the key order, and shows that the two optional keys
// are written out even when the source left them out.
TEST(CatalogFile, OptionalKeysDefaultAndEntryIsWrittenInDeclaredOrder) {
    auto parsed = parse_catalog(catalog_of({entry("whisper-x", "whisper", "x.bin")}));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->models.size(), 1u);
    EXPECT_FALSE(parsed->models[0].multilingual);
    EXPECT_EQ(parsed->models[0].note, "");
    EXPECT_EQ(json::write_compact(to_json(parsed->models[0])),
              R"({"id":"whisper-x","kind":"whisper","tier":"fast","displayName":"X","fileName":"x.bin","url":"a/b",)"
              R"("sizeBytes":10,"sha256":"00","minRamBytes":5,"multilingual":false,"note":""})");
}

TEST_F(CatalogTest, LoadsOnceAndKeepsTheFirstResultUntilRestart) {
    // The id a appears twice with different kinds and file names, so the look-up below can tell
    // which entry it got.
    ship_catalog(catalog_of({entry("a", "whisper", "a.bin"), entry("b", "formatter", "b.gguf"),
                             entry("a", "formatter", "second-a.gguf")}));
    ASSERT_EQ(load_catalog().models.size(), 3u);
    // With the file gone, a second count of 3 can come only from the cache.
    fs::remove(root_ / "res" / "catalog" / "models.json");
    EXPECT_EQ(load_catalog().models.size(), 3u);
    // Duplicated ids both stay; look-ups take the first.
    auto a = find_catalog_model("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fileName, "a.bin");
    // Ids are case-sensitive.
    EXPECT_FALSE(find_catalog_model("A"));
    EXPECT_TRUE(log_.errors.empty());
}

TEST_F(CatalogTest, MissingOrBrokenCatalogIsEmptyAndLoggedOnce) {
    // Three ways to fail: no file at all, a second value after the root, and a byte that is not
    // valid UTF-8 inside otherwise well-formed JSON.
    for (const char* text : {static_cast<const char*>(nullptr), "{\"catalogVersion\":1,\"models\":[]} []",
                             "{\"catalogVersion\":1,\"models\":[\"\xff\"]}"}) {
        // Needed on each pass, or the empty catalog cached by the previous one would answer
        // without reading the file.
        reset_catalog_for_tests();
        log_.errors.clear();
        if (text) ship_catalog(text);
        EXPECT_TRUE(list_catalog().empty());
        EXPECT_FALSE(find_catalog_model("a"));
        EXPECT_EQ(list_catalog(), json::Value::array());
        // Three calls came before this and one line was logged, so the failed result was cached
        // and not read again.
        EXPECT_EQ(log_.errors, std::vector<std::string>{"[quillomat] model catalog missing or unparseable"});
        // Repaired on disk: still empty until the process restarts.
        ship_catalog(catalog_of({entry("a", "whisper", "a.bin")}));
        EXPECT_FALSE(find_catalog_model("a"));
        fs::remove(root_ / "res" / "catalog" / "models.json");
    }
}

// An id of the other kind gives the same empty result as an unknown id, so a caller cannot tell
// the two apart.
TEST_F(CatalogTest, KindLookUpKeepsSpeechAndWritingIdsApart) {
    ship_catalog(catalog_of({entry("speech", "whisper", "s.bin"), entry("writing", "formatter", "w.gguf")}));
    EXPECT_TRUE(find_catalog_model_of_kind("speech", kSpeechKind));
    EXPECT_FALSE(find_catalog_model_of_kind("speech", kWritingKind));
    EXPECT_TRUE(find_catalog_model_of_kind("writing", kWritingKind));
    EXPECT_FALSE(find_catalog_model_of_kind("writing", kSpeechKind));
    EXPECT_FALSE(find_catalog_model_of_kind("nothing", kSpeechKind));
}

TEST(Recommendation, MemoryTierBoundaries) {
    struct Case {
        std::uint64_t bytes;
        const char* whisper;
        std::optional<std::string> formatter;
    };
    // Holds the values on both sides of each limit: 8589934591 is 2^33 - 1 and 17179869183 is 2^34
    // - 1. Zero and the largest value cover the two ends.
    const Case cases[] = {
        {0, "whisper-tiny-en", std::nullopt},
        {8'589'934'591, "whisper-tiny-en", std::nullopt},
        {8'589'934'592, "whisper-base-en", "gemma-3-1b"},
        {17'179'869'183, "whisper-base-en", "gemma-3-1b"},
        {17'179'869'184, "whisper-base-en", "gemma-3-4b"},
        {UINT64_MAX, "whisper-base-en", "gemma-3-4b"},
    };
    for (const Case& c : cases) {
        Recommendation r = recommend_for_memory(c.bytes);
        EXPECT_EQ(r.whisperId, c.whisper) << c.bytes;
        EXPECT_EQ(r.formatterId, c.formatter) << c.bytes;
    }
}

// The amount of memory differs between machines, so the expected ids are worked out from the total
// that the command itself reports.
TEST(Recommendation, CommandReportsThisMachinesMemory) {
    json::Value r = recommended_tier();
    ASSERT_TRUE(r["totalRamBytes"].is_number_unsigned());
    const std::uint64_t total = r["totalRamBytes"].get<std::uint64_t>();
    EXPECT_GT(total, 0u);
    Recommendation expected = recommend_for_memory(total);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // Iteration follows the order of insertion, so this fixes the key order of the reply.
    EXPECT_EQ(keys, (std::vector<std::string>{"totalRamBytes", "whisperId", "formatterId"}));
    EXPECT_EQ(r["whisperId"], expected.whisperId);
}

TEST_F(CatalogTest, InstalledModelsUseTheLengthOnDiskInCatalogOrder) {
    ship_catalog(catalog_of({entry("a", "whisper", "a.bin"), entry("b", "formatter", "b.gguf"),
                             entry("c", "whisper", "c.bin")}));
    // Written before a.bin, yet listed after it below: the order comes from the catalog and not
    // from the disk.
    write_file(models() / "c.bin", "cc");
    write_file(models() / "a.bin", "aaaaaaa");  // the catalog says 10 bytes; the disk wins
    // A partial download has another name than the entry's fileName, so b does not count as
    // installed.
    write_file(models() / "b.gguf.part", "partial");
    auto installed = list_installed();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(json::write_compact(*installed),
              R"([{"id":"a","fileName":"a.bin","sizeBytes":7},{"id":"c","fileName":"c.bin","sizeBytes":2}])");
}

TEST_F(CatalogTest, ModelsFolderErrorsReachTheCommands) {
    ship_catalog(catalog_of({entry("a", "whisper", "a.bin")}));
    // A file where the data folder should be: the models folder cannot be created.
    write_file(root_ / "data" / "com.quillomat.app", "not a folder");
    EXPECT_FALSE(list_installed());
    // The id is in the catalog, so this failure comes from the folder and not from the look-up.
    EXPECT_FALSE(delete_model("a"));
}

TEST_F(CatalogTest, ActiveModelsComeFromTheSettingsAsTheyAre) {
    // Reads the settings before any load; both ids are then unset and come out as null.
    EXPECT_EQ(json::write_compact(get_active_models()), R"({"whisper":null,"formatter":null})");
    settings::load_settings();
    // The id is in no catalog, and the command still returns it as saved.
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.activeFormatter = "gone-from-catalog"; }));
    EXPECT_EQ(json::write_compact(get_active_models()), R"({"whisper":null,"formatter":"gone-from-catalog"})");
}

TEST_F(CatalogTest, DeleteRemovesTheFileAndClearsOnlyMatchingActiveIds) {
    ship_catalog(catalog_of({entry("speech", "whisper", "s.bin"), entry("writing", "formatter", "w.gguf")}));
    // update_settings fails on a store that was never loaded, so this has to come first.
    settings::load_settings();
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.activeWhisper = "speech";
        s.activeFormatter = "writing";
    }));
    write_file(models() / "s.bin", "model");
    write_file(models() / "s.bin.part", "partial");

    auto deleted = delete_model("speech");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
    EXPECT_FALSE(fs::exists(models() / "s.bin"));
    EXPECT_TRUE(fs::exists(models() / "s.bin.part"));  // a later download resumes from it
    EXPECT_EQ(settings::settings_snapshot().activeWhisper, std::nullopt);
    // Only an id equal to the deleted one is cleared; the writing model stays active.
    EXPECT_EQ(settings::settings_snapshot().activeFormatter, "writing");

    // Saved to disk: a fresh load sees the change.
    settings::reset_store_for_tests();
    settings::load_settings();
    EXPECT_EQ(settings::settings_snapshot().activeWhisper, std::nullopt);
    EXPECT_EQ(settings::settings_snapshot().activeFormatter, "writing");

    // Not on disk: still succeeds and clears the matching id.
    ASSERT_TRUE(delete_model("writing"));
    EXPECT_EQ(settings::settings_snapshot().activeFormatter, std::nullopt);
}

TEST_F(CatalogTest, DeleteRefusals) {
    // Joined to the models folder, "../settings.json" names a file one level up, which is the one
    // created further down to show that it survives.
    ship_catalog(catalog_of({entry("speech", "whisper", "s.bin"), entry("escape", "whisper", "../settings.json")}));
    settings::load_settings();
    write_file(models() / "s.bin", "model");

    // Differs from the catalog id only in case, so it is unknown and s.bin stays.
    auto unknown = delete_model("Speech");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown model id: Speech");
    EXPECT_TRUE(fs::exists(models() / "s.bin"));

    // An entry whose file name points outside the models folder deletes nothing there.
    write_file(models().parent_path() / "settings.json", "{}");
    // Refused on the file name, before the disk or the settings are touched.
    EXPECT_FALSE(delete_model("escape"));
    EXPECT_TRUE(fs::exists(models().parent_path() / "settings.json"));

    // Store never loaded: the file is removed first, then the settings change fails.
    settings::reset_store_for_tests();
    auto not_loaded = delete_model("speech");
    ASSERT_FALSE(not_loaded);
    // The error comes from the settings step, although the file is already gone by then. Once the
    // settings are loaded the same call can succeed, since a missing file is accepted.
    EXPECT_EQ(not_loaded.error(), "settings not initialized");
    EXPECT_FALSE(fs::exists(models() / "s.bin"));
}

}  // namespace
}  // namespace q::models
