// Whole downloads against a loopback file server: the worker thread, the partial file, the checksum, the
// registry and the "model-download" events as the front end sees them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/log.h"
#include "file_server.h"
#include "models/catalog.h"
#include "models/downloads.h"
#include "models/model_check.h"
#include "support/poll.h"

namespace q::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using q::testing::FileServer;
using q::testing::FileServerOptions;

// Every catalog these tests ship holds this one id. Lookups are case-sensitive: the refusal test
// expects "WHISPER-TEST" to be unknown.
constexpr const char* kId = "whisper-test";
constexpr const char* kFile = "ggml-test.bin";

// Fills n bytes from a repeatable generator, so the same n and seed give the same content in every
// run and another seed gives other bytes. Unsigned arithmetic wraps by definition. The byte comes
// from bits 16 to 23 because the low bits of such a generator repeat after a short period. With
// seed 1 the first x is 0x41C67EA6, so the first byte is 0xC6.
std::string make_content(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The tests mostly compare files by digest, so a mismatch prints two short strings instead of many
// kilobytes of binary.
std::string sha_of(const std::string& bytes) {
    std::array<unsigned char, 32> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_digest(d);
}

// A file that is missing or cannot be opened reads as an empty string, not as an error, so tests
// that care about existence check that separately.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file if it exists. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before the caller's next step. The parent folders are
// made first because the models folder does not exist before a test's first download.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// One event with the moment it was emitted; the time lets a test measure the gap between progress
// events.
struct Seen {
    json::Value payload;
    std::chrono::steady_clock::time_point at;
};

// Events arrive on the download's worker thread while the test thread polls, so both sides take
// the mutex. Events of other names are dropped, which lets the tests address entries by position.
struct EventLog : events::Sink {
    std::mutex mu;
    std::vector<Seen> seen;
    void emit(std::string_view name, const json::Value& payload) override {
        if (name != kModelDownloadEvent) return;
        std::lock_guard lock(mu);
        seen.push_back({payload, std::chrono::steady_clock::now()});
    }
    // Returns a copy, so a test can walk the events without holding the lock while a worker may
    // still append.
    std::vector<Seen> all() {
        std::lock_guard lock(mu);
        return seen;
    }
    // Counts over the whole test and is never reset. A test with several downloads therefore waits
    // for a higher count each time, not for one.
    std::size_t finals() {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& s : seen) {
            const auto phase = s.payload["phase"].get<std::string>();
            if (phase == "done" || phase == "canceled" || phase == "error") ++n;
        }
        return n;
    }
};

// Keeps error lines only. There is no locked accessor, so a test that reads errors takes mu
// itself.
struct LogLines : log::Sink {
    std::mutex mu;
    std::vector<std::string> errors;
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu);
        if (is_error) errors.emplace_back(text);
    }
};

std::vector<std::string> phases(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.payload["phase"].get<std::string>());
    return out;
}

// Expected payloads come from model_download_payload, so a comparison covers the id, phase, both
// byte counts and the message at once. Without a message argument the payload is the one for an
// event that carries none.
json::Value event(const std::string& phase, std::uint64_t received, std::uint64_t total,
                  std::optional<std::string> message = std::nullopt) {
    return model_download_payload(kId, phase, received, total, message);
}

class DownloadFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 0 the first time and 1 when the library is already set up, so later
        // tests in the same process pass too; only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/q-downloads-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "res").c_str(), 1);
        reset_catalog_for_tests();
        // The sinks are plain pointers to members of this fixture, so TearDown has to unset them
        // before the fixture is destroyed.
        events::set_sink(&events_);
        log::set_sink(&log_);
    }
    void TearDown() override {
        events::set_sink(nullptr);
        log::set_sink(nullptr);
        reset_catalog_for_tests();
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        fs::remove_all(root_);
    }

    // Replaces the catalog with a single model. Size and checksum are what the catalog claims, and
    // tests pass values that differ from what the server sends to provoke an error. The reset
    // after the write makes the next lookup see the new file, so ship may be called again within
    // one test.
    void ship(const std::string& url, std::uint64_t size, const std::string& sha) {
        json::Value entry = {{"id", kId},         {"kind", "whisper"}, {"tier", "fast"},
                             {"displayName", "T"}, {"fileName", kFile}, {"url", url},
                             {"sizeBytes", size},  {"sha256", sha},     {"minRamBytes", 1}};
        json::Value catalog = {{"catalogVersion", 1}, {"models", json::Value::array({entry})}};
        write_file(root_ / "res" / "catalog" / "models.json", catalog.dump());
        reset_catalog_for_tests();
    }

    fs::path models() const { return root_ / "data" / "com.quillomat.app" / "models"; }
    fs::path final_file() const { return models() / kFile; }
    // The partial file sits beside the final one as ggml-test.bin.part. Tests plant a file here to
    // stand for an interrupted earlier download.
    fs::path part_file() const { return models() / (std::string(kFile) + ".part"); }

    // Starts a download and waits for its n-th final event (done, canceled or error).
    void run_to_end(std::size_t nth = 1) {
        ASSERT_EQ(download_model(kId), json::Value(nullptr));
        ASSERT_TRUE(
            q::testing::poll_until(q::testing::kWorkDeadline, [&] { return events_.finals() >= nth; }));
    }

    fs::path root_;
    EventLog events_;
    LogLines log_;
};

TEST_F(DownloadFlow, FreshDownloadVerifiesLandsAndReportsPhasesInOrder) {
    const std::string content = make_content(200000, 1);
    // Paced so that progress events fall between the first and the last piece.
    FileServer server({.content = content, .piece = 16384, .pace = 40ms});
    const std::uint64_t size = content.size();  // a declared length of another size is refused (test below)
    ship(server.url("/m/" + std::string(kFile)), size, sha_of(content));

    run_to_end();
    const auto seen = events_.all();
    // 200000 bytes in pieces of 16384 make 13 pieces, at 40 ms each about half a second. That
    // leaves room for at least two progress events besides "starting", the first "downloading",
    // "verifying" and "done", six in all.
    ASSERT_GE(seen.size(), 6u) << ::testing::PrintToString(phases(seen));
    EXPECT_EQ(seen.front().payload, event("starting", 0, size));
    EXPECT_EQ(seen[1].payload, event("downloading", 0, content.size()));
    EXPECT_EQ(seen[seen.size() - 2].payload, event("verifying", content.size(), content.size()));
    EXPECT_EQ(seen.back().payload, event("done", size, size));
    std::uint64_t last = 0;
    // Covers the progress events between the opening "downloading" at 0 and the closing pair.
    // Received may repeat but not fall, and the gap check shows that progress is throttled and not
    // sent for each piece.
    for (std::size_t i = 2; i + 2 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].payload["phase"], "downloading");
        EXPECT_EQ(seen[i].payload["total"], content.size());
        EXPECT_GE(seen[i].payload["received"].get<std::uint64_t>(), last);
        last = seen[i].payload["received"].get<std::uint64_t>();
        EXPECT_GE(seen[i].at - seen[i - 1].at, 120ms);
    }
    EXPECT_EQ(sha_of(read_file(final_file())), sha_of(content));
    EXPECT_FALSE(fs::exists(part_file()));
    // Checked right after the final event without polling, so the id has to be released before
    // that event goes out.
    EXPECT_FALSE(download_running(kId));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/m/" + std::string(kFile));
    EXPECT_FALSE(requests[0].range.has_value());
}

TEST_F(DownloadFlow, CancelKeepsThePartialFileAndTheNextRunResumesWithRange) {
    const std::string content = make_content(150000, 2);
    FileServer server({.content = content, .hold_after = 60000});
    ship(server.url("/f"), content.size(), sha_of(content));

    ASSERT_EQ(download_model(kId), json::Value(nullptr));
    ASSERT_TRUE(server.wait_until_holding(q::testing::kWorkDeadline));
    // Everything sent before the pause is on disk before the cancel, so the partial length is known.
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] {
        std::error_code ec;
        return fs::file_size(part_file(), ec) == 60000 && !ec;
    }));
    EXPECT_TRUE(download_running(kId));
    EXPECT_EQ(cancel_download(kId), json::Value(nullptr));
    server.release();
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] { return events_.finals() >= 1; }));
    EXPECT_EQ(events_.all().back().payload, event("canceled", 0, content.size()));
    EXPECT_EQ(sha_of(read_file(part_file())), sha_of(content.substr(0, 60000)));
    EXPECT_FALSE(fs::exists(final_file()));

    server.set_options({.content = content});
    const std::size_t before = events_.all().size();
    run_to_end(2);
    const auto seen = events_.all();
    ASSERT_GT(seen.size(), before + 1);
    EXPECT_EQ(seen[before].payload, event("starting", 0, content.size()));
    // Resumed: received starts at the partial length and the total is offset plus the declared remainder.
    EXPECT_EQ(seen[before + 1].payload, event("downloading", 60000, content.size()));
    EXPECT_EQ(seen.back().payload, event("done", content.size(), content.size()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=60000-");
    EXPECT_EQ(sha_of(read_file(final_file())), sha_of(content));
    EXPECT_FALSE(fs::exists(part_file()));
}

// The client asks for the bytes from 5000 on but gets the whole file. Appending would give 95000
// bytes and a wrong digest, so the partial file must be emptied first and the count must start at
// 0.
TEST_F(DownloadFlow, ServerIgnoringTheRangeRestartsTheFileFromByteZero) {
    const std::string content = make_content(90000, 3);
    FileServer server({.content = content, .honour_range = false});
    ship(server.url("/f"), content.size(), sha_of(content));
    write_file(part_file(), std::string(5000, 'x'));  // stale bytes that must not end up in the model

    run_to_end();
    const auto seen = events_.all();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, "bytes=5000-");
    EXPECT_EQ(seen[1].payload, event("downloading", 0, content.size()));
    EXPECT_EQ(seen.back().payload, event("done", content.size(), content.size()));
    EXPECT_EQ(sha_of(read_file(final_file())), sha_of(content));
}

TEST_F(DownloadFlow, WithoutDeclaredLengthTheCatalogSizeIsTheTotalAndCapitalChecksumsMatch) {
    const std::string content = make_content(70000, 4);
    FileServer server({.content = content, .declare_length = false});
    std::string sha = sha_of(content);
    // Turns the digest's a to f into A to F; the download must accept a catalog checksum in either
    // case.
    for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::uint64_t size = content.size();
    ship(server.url("/f"), size, sha);

    run_to_end();
    const auto seen = events_.all();
    EXPECT_EQ(seen[1].payload, event("downloading", 0, size));
    EXPECT_EQ(seen[seen.size() - 2].payload, event("verifying", size, size));
    EXPECT_EQ(seen.back().payload, event("done", size, size));
    EXPECT_EQ(sha_of(read_file(final_file())), sha_of(content));
}

TEST_F(DownloadFlow, WrongChecksumRemovesThePartialFileAndReportsTheMismatch) {
    const std::string content = make_content(50000, 5);
    FileServer server({.content = content});
    // A well-formed digest of other bytes. The size is right, so only the checksum comparison can
    // fail.
    ship(server.url("/f"), content.size(), sha_of(content + "!"));

    run_to_end();
    const auto seen = events_.all();
    EXPECT_THAT(phases(seen), ::testing::ElementsAre("starting", "downloading", "verifying", "error"));
    EXPECT_EQ(seen.back().payload, event("error", 0, content.size(), std::string(kChecksumMismatch)));
    EXPECT_FALSE(fs::exists(final_file()));
    EXPECT_FALSE(fs::exists(part_file()));
    // The log is read without waiting for it, so the error line must be written before the final
    // event is emitted.
    std::lock_guard lock(log_.mu);
    EXPECT_THAT(log_.errors, ::testing::Contains("[quillomat] download whisper-test failed: " +
                                                 std::string(kChecksumMismatch)));
}

// The host replaced the file: the catalog's size no longer matches what is served. The size is checked before
// the body is taken when the server declares it, and at the end when it does not; a transfer cut short without a
// declared length keeps its partial file for the next attempt.
TEST_F(DownloadFlow, AFileOfAnotherSizeIsReportedAsReplacedUpstream) {
    const std::string served = make_content(60000, 11);
    struct Case {
        const char* name;
        std::uint64_t catalog_size;
        bool declare_length;
        std::string partial;  // empty: none
        std::string message;
        bool part_kept;
        bool part_untouched;
    };
    // In the resumed case 1000 bytes are on disk and the server declares the other 59000. Together
    // they make 60000, not the catalog's 50000, so the download stops before it touches the
    // partial file. In the last case all 60000 bytes arrive where 70000 were expected; that may be
    // a broken transfer, so they are kept.
    const std::vector<Case> cases = {
        {"declared larger", 50000, true, "", replaced_file_text(60000, 50000), false, false},
        {"declared smaller", 70000, true, "", replaced_file_text(60000, 70000), false, false},
        {"resumed remainder does not add up", 50000, true, served.substr(0, 1000),
         replaced_file_text(60000, 50000), true, true},
        {"undeclared, more than the catalog", 50000, false, "", replaced_file_text(60000, 50000), false, false},
        {"undeclared, cut short", 70000, false, "", ended_early_text(60000, 70000), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server({.content = served, .declare_length = c.declare_length});
        // The checksum is that of the served bytes, so the size is the only thing that can be
        // refused.
        ship(server.url("/f"), c.catalog_size, sha_of(served));
        // Some cases keep their partial file; left in place, it would turn the next case into a
        // resumed download.
        fs::remove(part_file());
        if (!c.partial.empty()) write_file(part_file(), c.partial);
        run_to_end(events_.finals() + 1);
        const auto last = events_.all().back().payload;
        EXPECT_EQ(last, event("error", 0, c.catalog_size, c.message));
        EXPECT_FALSE(fs::exists(final_file()));
        EXPECT_EQ(fs::exists(part_file()), c.part_kept);
        // The case that was cut short keeps its file too, but with the newly received bytes in it,
        // so its content is not compared.
        if (c.part_untouched) {
            EXPECT_EQ(read_file(part_file()), c.partial);
        }
        EXPECT_EQ(last["message"].get<std::string>().find(root_.string()), std::string::npos);
    }
    // The cases above compare with the output of the same function, so this line alone pins part
    // of the wording.
    EXPECT_NE(replaced_file_text(1, 2).find("replaced upstream"), std::string::npos);
}

// The user reads these texts: the system's reason, never the data folder's path.
TEST_F(DownloadFlow, AModelsFolderThatCannotBeMadeIsReportedWithoutItsPath) {
    FileServer server({.content = "x"});
    ship(server.url("/f"), 1, sha_of("x"));
    // write_file creates only the parent folder, and the plain file then blocks the making of the
    // models folder. The empty request list below shows that the folder is made before the server
    // is asked.
    write_file(root_ / "data" / "com.quillomat.app" / "models", "a file where the folder goes");
    run_to_end();
    const auto last = events_.all().back().payload;
    EXPECT_EQ(last, event("error", 0, 1, std::string("could not create folder models: Not a directory")));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadFlow, CompletePartialFileIsVerifiedWithoutAskingTheServer) {
    const std::string content = make_content(40000, 6);
    struct Case {
        const char* name;
        std::string partial;
        bool finishes;
    };
    // A partial file of at least the catalog's 40000 bytes leaves nothing to fetch, so it goes
    // straight to the checksum. The third case has 40005 bytes, and its "verifying" event reports
    // 40005 received of 40000.
    const std::vector<Case> cases = {
        {"whole and intact", content, true},
        {"whole length but corrupt", make_content(40000, 7), false},
        {"longer than the model", content + "extra", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server({.content = content});
        ship(server.url("/f"), content.size(), sha_of(content));
        // The first case leaves a finished model; if it stayed, the next download would end at
        // once and the partial file would not be looked at.
        fs::remove(final_file());
        write_file(part_file(), c.partial);
        const std::size_t before = events_.all().size();
        run_to_end(events_.finals() + 1);
        const auto seen = events_.all();
        const std::vector<Seen> mine(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        EXPECT_TRUE(server.requests().empty());
        ASSERT_EQ(mine.size(), 3u) << ::testing::PrintToString(phases(mine));
        EXPECT_EQ(mine[1].payload, event("verifying", c.partial.size(), content.size()));
        if (c.finishes) {
            EXPECT_EQ(mine[2].payload, event("done", content.size(), content.size()));
            EXPECT_EQ(sha_of(read_file(final_file())), sha_of(content));
        } else {
            EXPECT_EQ(mine[2].payload, event("error", 0, content.size(), std::string(kChecksumMismatch)));
            EXPECT_FALSE(fs::exists(final_file()));
        }
        EXPECT_FALSE(fs::exists(part_file()));
    }
}

TEST_F(DownloadFlow, ExistingModelFileEndsAtOnceWithoutTraffic) {
    FileServer server({.content = "unused"});
    // Neither the size nor the checksum fits the 12 bytes on disk. The download still ends with
    // "done", because it does not verify a file that is already there, and it reports the
    // catalog's size.
    ship(server.url("/f"), 1234, sha_of("something else"));
    write_file(final_file(), "already here");

    run_to_end();
    EXPECT_THAT(phases(events_.all()), ::testing::ElementsAre("starting", "done"));
    EXPECT_EQ(events_.all().back().payload, event("done", 1234, 1234));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(final_file()), "already here");
}

// A model file that the speech engine checked and found damaged is offered again: downloading it replaces it.
TEST_F(DownloadFlow, AModelFileFoundDamagedIsReplacedByTheDownload) {
    const std::string content = make_content(90000, 9);
    FileServer server({.content = content});
    ship(server.url("/f"), content.size(), sha_of(content));
    std::string damaged = content;
    // Flipping one bit keeps the length, so only the digest can give the damage away.
    damaged[500] ^= 0x01;
    write_file(final_file(), damaged);
    const CatalogModel entry = find_catalog_model(kId).value();
    // This check is what records the mismatch. Without it the download would take the file as
    // present and end at once, as in the test above. The last line of this test expects the record
    // to be gone after the replacement.
    ASSERT_FALSE(check_model_file(entry, final_file()).matches);

    run_to_end();
    EXPECT_EQ(events_.all().back().payload, event("done", content.size(), content.size()));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(read_file(final_file()), content);
    EXPECT_TRUE(check_model_file(entry, final_file()).matches);
    EXPECT_FALSE(known_mismatch(entry, final_file()));
}

// The download compared the digest while writing the file: the model check takes it from there instead of reading
// the whole model again. The check cannot see a byte changed behind its back with the size and the time kept, so
// a match after one proves the file was not read.
TEST_F(DownloadFlow, AFinishedDownloadIsNotReadAgainByTheModelCheck) {
    const std::string content = make_content(90000, 12);
    FileServer server({.content = content});
    ship(server.url("/f"), content.size(), sha_of(content));
    run_to_end();
    ASSERT_EQ(events_.all().back().payload, event("done", content.size(), content.size()));

    struct stat before {};
    ASSERT_EQ(::stat(final_file().c_str(), &before), 0);
    std::string changed = content;
    changed[700] ^= 0x01;
    write_file(final_file(), changed);
    // utimensat takes the access time first and the modification time second. Both are restored to
    // the nanosecond, but the inode's change time cannot be set this way, so the model check must
    // not depend on it.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, final_file().c_str(), times, 0), 0);
    EXPECT_TRUE(check_model_file(find_catalog_model(kId).value(), final_file()).matches);
}

TEST_F(DownloadFlow, SecondCallForARunningIdStartsNothing) {
    const std::string content = make_content(80000, 8);
    FileServer server({.content = content, .hold_after = 30000});
    ship(server.url("/f"), content.size(), sha_of(content));

    ASSERT_EQ(download_model(kId), json::Value(nullptr));
    ASSERT_TRUE(server.wait_until_holding(q::testing::kWorkDeadline));
    EXPECT_EQ(download_model(kId), json::Value(nullptr));
    EXPECT_TRUE(download_running(kId));
    server.release();
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] { return events_.finals() >= 1; }));
    EXPECT_EQ(server.requests().size(), 1u);
    const auto first_run = phases(events_.all());
    EXPECT_EQ(std::count(first_run.begin(), first_run.end(), "starting"), 1);
    EXPECT_EQ(first_run.back(), "done");
    EXPECT_FALSE(download_running(kId));

    // Once the first has ended, the id may start again (here it finds the finished file).
    run_to_end(2);
    const auto all = phases(events_.all());
    ASSERT_EQ(all.size(), first_run.size() + 2);
    EXPECT_EQ(all[first_run.size()], "starting");
    EXPECT_EQ(all.back(), "done");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadFlow, ServerErrorStatusIsReportedAndThePartialFileIsLeftAlone) {
    struct Case {
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {404, "download failed: HTTP 404 Not Found"},
        {500, "download failed: HTTP 500 Internal Server Error"},
        {599, "download failed: HTTP 599 <unknown status code>"},
    };
    const std::string partial = make_content(1000, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FileServer server({.content = make_content(5000, 10), .fixed_status = c.status});
        // The checksum is a placeholder that is not reached, since the status ends the download
        // first. The partial file's 1000 bytes are fewer than the catalog's 5000, so the server is
        // asked for the rest, and nothing of its error answer may be added to the file.
        ship(server.url("/f"), 5000, sha_of("x"));
        write_file(part_file(), partial);
        const std::size_t before = events_.all().size();
        run_to_end(events_.finals() + 1);
        const auto seen = events_.all();
        ASSERT_EQ(seen.size(), before + 2);
        EXPECT_EQ(seen[before].payload, event("starting", 0, 5000));
        EXPECT_EQ(seen[before + 1].payload, event("error", 0, 5000, std::string(c.message)));
        EXPECT_EQ(server.requests().at(0).range, "bytes=1000-");
        EXPECT_EQ(sha_of(read_file(part_file())), sha_of(partial));
        EXPECT_FALSE(fs::exists(final_file()));
    }
}

TEST_F(DownloadFlow, UnreachableServerReportsTheClientError) {
    std::string url;
    {
        // The server lives only long enough to be given a port; leaving the block closes it, so
        // the url is well formed but nobody answers.
        FileServer gone({.content = "x"});
        url = gone.url("/f");
    }  // nothing listens on that port any more
    ship(url, 10, sha_of("x"));
    run_to_end();
    const auto last = events_.all().back().payload;
    EXPECT_EQ(last["phase"], "error");
    // The text comes from the HTTP client, so the test asks only that there is one.
    EXPECT_FALSE(last["message"].get<std::string>().empty());
    EXPECT_THAT(phases(events_.all()), ::testing::ElementsAre("starting", "error"));
}

TEST_F(DownloadFlow, CommandRefusalsEmitNothing) {
    // A SHA-256 digest in hex has 64 digits. This one has 63, and the later one has 64 characters
    // but ends in "g", which is not a hex digit. Both mark the model as not available, and the
    // refusal comes before any "starting" event.
    ship("http://127.0.0.1:9/f", 10, std::string(63, 'a'));
    EXPECT_EQ(download_model("nope"), std::unexpected(std::string("unknown model id: nope")));
    EXPECT_EQ(download_model("WHISPER-TEST"), std::unexpected(std::string("unknown model id: WHISPER-TEST")));
    EXPECT_EQ(download_model(kId), std::unexpected(std::string("This model isn't available yet.")));
    ship("http://127.0.0.1:9/f", 10, std::string(63, 'a') + "g");
    EXPECT_EQ(download_model(kId), std::unexpected(std::string("This model isn't available yet.")));
    // Cancelling an id that is not running is not an error and emits nothing.
    EXPECT_EQ(cancel_download(kId), json::Value(nullptr));
    EXPECT_FALSE(download_running(kId));
    EXPECT_TRUE(events_.all().empty());
}

}  // namespace
}  // namespace q::models
