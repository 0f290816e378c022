/*
 * Runs the model check against real files in a temporary folder, with a small catalog written for
 * each test. The fixture points the environment at that folder and resets the shared state, so the
 * code under test finds its files by its usual paths. The tests follow a file through
 * check_model_file and then look at what the memo makes known_mismatch and list_installed answer.
 * The last one covers the reported problem, which needs no file.
 */
#include "models/model_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "models/downloads.h"
#include "settings/store.h"

namespace q::models {
namespace {

namespace fs = std::filesystem;

// Hashes the whole buffer in one libsodium call, so the expected digest does not come from the
// reading loop being tested.
std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_digest(digest);
}

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before the next step takes a stamp.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A data folder, and a catalog whose speech entry describes `model_` byte for byte.
class ModelCheck : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-model-check-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern is a writable array and is copied to
        // root_ only afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "res").c_str(), 1);
        // Gives the same 300000 bytes in each run: at i = 1, 7919 >> 3 is 989 (0x3DD), and the
        // cast keeps the low byte, 0xDD.
        for (std::size_t i = 0; i < 300'000; ++i) model_.push_back(static_cast<char>((i * 7919) >> 3));
        ship_catalog(sha256_hex(model_));
        settings::reset_store_for_tests();
        // The problem is global to the process, so one left by an earlier test would otherwise
        // show up here.
        set_model_problem(std::nullopt);
    }
    void TearDown() override {
        reset_catalog_for_tests();
        settings::reset_store_for_tests();
        set_model_problem(std::nullopt);
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        fs::remove_all(root_);
    }
    // The first entry describes `model_` with the given checksum; the second has a checksum that
    // cannot be compared.
    void ship_catalog(const std::string& sha) {
        write_file(root_ / "res" / "catalog" / "models.json",
                   R"({"catalogVersion":1,"models":[{"id":"whisper-base-en","kind":"whisper","tier":"t",)"
                   R"("displayName":"Base","fileName":"ggml-base.en.bin","url":"u","sizeBytes":)" +
                       std::to_string(model_.size()) + R"(,"sha256":")" + sha +
                       R"(","minRamBytes":1},)"
                       R"({"id":"whisper-tiny-en","kind":"whisper","tier":"t","displayName":"Tiny",)"
                       R"("fileName":"ggml-tiny.en.bin","url":"u","sizeBytes":1,"sha256":"soon","minRamBytes":1}]})");
        // A test may ship a second catalog halfway through, and the one loaded before must not be
        // used any longer.
        reset_catalog_for_tests();
    }
    fs::path models() const { return root_ / "data" / "com.quillomat.app" / "models"; }
    fs::path file() const { return models() / "ggml-base.en.bin"; }
    // value() throws when the entry is absent or not checkable, so a broken catalog fails the test
    // at this point.
    CatalogModel entry() const { return checkable_speech_model("ggml-base.en.bin").value(); }

    fs::path root_;
    std::string model_;
};

TEST_F(ModelCheck, OnlyTheFileTheCatalogDescribesPasses) {
    std::string flipped = model_;
    // One bit changes at byte 100000 and the length stays the same, so only the SHA-256 can tell
    // the difference.
    flipped[flipped.size() / 3] ^= 0x01;
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nothing: no file
        bool matches;
        std::string reason;
    };
    const std::string size_text = std::to_string(model_.size());
    const Case cases[] = {
        {"the catalog's file", model_, true, ""},
        {"cut to 100 bytes", model_.substr(0, 100), false,
         "it is 100 bytes long, the catalog's file " + size_text + " bytes"},
        {"cut to half", model_.substr(0, model_.size() / 2), false,
         "it is 150000 bytes long, the catalog's file " + size_text + " bytes"},
        {"one byte short", model_.substr(0, model_.size() - 1), false,
         "it is 299999 bytes long, the catalog's file " + size_text + " bytes"},
        {"one flipped byte", flipped, false, "its SHA-256 differs from the catalog's"},
        {"empty", std::string(), false, "it is 0 bytes long, the catalog's file " + size_text + " bytes"},
        {"missing", std::nullopt, false, "it cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the file and the memo go, so no case is answered from what an earlier one left
        // behind. Removing a path that does not exist is no error.
        fs::remove(file());
        fs::remove(*model_checks_file());
        if (c.bytes) write_file(file(), *c.bytes);
        const FileCheck check = check_model_file(entry(), file());
        EXPECT_EQ(check.matches, c.matches);
        EXPECT_EQ(check.reason, c.reason);
        // What was found is what the models list sees from then on, without reading the file again.
        EXPECT_EQ(known_mismatch(entry(), file()), c.bytes.has_value() && !c.matches);
    }
}

TEST_F(ModelCheck, CatalogChecksumIsComparedIgnoringCaseAndPlaceholdersAreNotChecked) {
    std::string upper = sha256_hex(model_);
    // toupper is undefined for negative values, hence the cast to unsigned char. Digits stay as
    // they are.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ship_catalog(upper);
    write_file(file(), model_);
    EXPECT_TRUE(check_model_file(entry(), file()).matches);

    EXPECT_EQ(checkable_speech_model("ggml-tiny.en.bin"), std::nullopt);  // "soon" is no checksum
    // This name is not in the catalog at all, unlike the one above.
    EXPECT_EQ(checkable_speech_model("ggml-small.en.bin"), std::nullopt);
}

// The digest is read once per file: a change that keeps the size and the modification time is not seen, and
// any change of the time reads the file again.
TEST_F(ModelCheck, TheDigestIsRememberedBySizeAndModificationTime) {
    write_file(file(), model_);
    EXPECT_FALSE(known_mismatch(entry(), file()));  // nothing known yet
    ASSERT_TRUE(check_model_file(entry(), file()).matches);

    auto memo = json::parse_strict(files::read_all(*model_checks_file()).value());
    ASSERT_TRUE(memo) << memo.error();
    ASSERT_EQ((*memo)["files"].size(), 1u);
    EXPECT_EQ((*memo)["files"][0]["path"], file().string());
    EXPECT_EQ((*memo)["files"][0]["size"], model_.size());
    EXPECT_EQ((*memo)["files"][0]["sha256"], sha256_hex(model_));

    // The times are taken before the rewrite so they can be put back. Size and time then equal the
    // remembered stamp although byte 10 differs.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    std::string flipped = model_;
    flipped[10] ^= 0x40;
    write_file(file(), flipped);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    EXPECT_TRUE(check_model_file(entry(), file()).matches) << "the remembered digest was not used";

    timespec later = before.st_mtim;
    // The size still fits, but a time five seconds later makes a different stamp, so the
    // remembered digest no longer applies.
    later.tv_sec += 5;
    const timespec touched[2] = {before.st_atim, later};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), touched, 0), 0);
    EXPECT_FALSE(known_mismatch(entry(), file()));  // not read yet as it is now
    const FileCheck again = check_model_file(entry(), file());
    EXPECT_FALSE(again.matches);
    EXPECT_EQ(again.reason, "its SHA-256 differs from the catalog's");
    // The second check replaced the entry of this path, which now holds the digest of the flipped
    // bytes under the later time.
    EXPECT_TRUE(known_mismatch(entry(), file()));
}

TEST_F(ModelCheck, ADamagedMemoCostsOnlyAnotherReading) {
    write_file(file(), model_);
    // In turn: text that does not parse, a root that is no object, and a list whose entries are a
    // number and an object lacking most of its fields. Each reads as an empty memo.
    for (const char* memo : {"{\"version\":1,\"files\":[{\"path\":", "[]", "{\"files\":[7,{\"path\":1}]}"}) {
        SCOPED_TRACE(memo);
        write_file(*model_checks_file(), memo);
        EXPECT_TRUE(check_model_file(entry(), file()).matches);
        auto back = json::parse_strict(files::read_all(*model_checks_file()).value());
        ASSERT_TRUE(back) << back.error();
        // The memo was written anew with this file alone; the unusable entries are not carried
        // over.
        EXPECT_EQ((*back)["files"].size(), 1u);
    }
}

TEST_F(ModelCheck, AFileFoundDamagedIsNoLongerListedAsInstalled) {
    write_file(file(), model_.substr(0, model_.size() / 2));
    auto listed = list_installed();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);  // not known to be damaged until it is checked
    EXPECT_FALSE(check_model_file(entry(), file()).matches);
    // The check stored an entry with the size and an empty digest, which is enough to leave the
    // file out.
    listed = list_installed();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty()) << json::write_compact(*listed);

    // Going from 150000 to 300000 bytes changes the stamp even if the clock has not moved on, so
    // the old finding no longer applies.
    write_file(file(), model_);  // a fresh download
    listed = list_installed();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

TEST_F(ModelCheck, TheProblemIsReportedAsTheManagerReadsIt) {
    EXPECT_EQ(json::write_compact(model_problem_json()), "null");
    set_model_problem(ModelProblem{"whisper-base-en", "needs replacing"});
    EXPECT_EQ(json::write_compact(model_problem_json()), R"({"id":"whisper-base-en","message":"needs replacing"})");
    // An empty id must come out as null, not as an empty string.
    set_model_problem(ModelProblem{"", "cannot load"});
    EXPECT_EQ(json::write_compact(model_problem_json()), R"({"id":null,"message":"cannot load"})");
}

}  // namespace
}  // namespace q::models
