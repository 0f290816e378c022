/*
 * Checks how installed memory is worked out from a sysfs-style folder, and that the public figure
 * agrees with the running system. The fixture gives each test its own temporary folder, in which
 * put and block write the files that from_sysfs then reads. The last test uses no fixture and asks
 * the real machine.
 */
#include "platform/linux/memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace q::platform {
namespace {

namespace fs = std::filesystem;

// Lays out a folder like /sys/devices/system/memory: block_size_bytes in hex and memoryN/online flags.
class SysfsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/q-memory-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void put(const fs::path& rel, const std::string& text) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel) << text;
    }
    // With nullopt the folder is made without an online file, which differs from a file holding 0.
    void block(int n, std::optional<const char*> online) {
        fs::create_directories(dir_ / ("memory" + std::to_string(n)));
        if (online) put("memory" + std::to_string(n) + "/online", std::string(*online) + "\n");
    }
    fs::path dir_;
};

// 0x8000000 is 134217728 bytes, so four online blocks give 536870912 (512 MiB); counting block 7
// too would give 640 MiB.
TEST_F(SysfsFixture, OnlineBlocksTimesBlockSize) {
    put("block_size_bytes", "8000000\n");  // 128 MiB, written in hex
    for (int i = 0; i < 4; ++i) block(i, "1");
    block(7, "0");                                    // offline: not installed in use
    put("memory_failure/x", "");                      // not a block folder
    fs::create_directories(dir_ / "memoryX");         // not a block number
    EXPECT_EQ(linux_memory::from_sysfs(dir_), 4ull * 128 * 1024 * 1024);
}

// Two blocks of 0x40000000 bytes make 2 GiB. The size has no trailing newline here, so both
// spellings are covered.
TEST_F(SysfsFixture, BlocksWithoutAnOnlineFileCount) {
    put("block_size_bytes", "40000000");  // 1 GiB
    block(0, std::nullopt);
    block(1, std::nullopt);
    EXPECT_EQ(linux_memory::from_sysfs(dir_), 2ull << 30);
}

TEST_F(SysfsFixture, UnusableLayoutsGiveNothing) {
    struct Case {
        const char* name;
        std::optional<const char*> size;
        int online_blocks;
    };
    const Case cases[] = {
        {"no block size", std::nullopt, 2},
        {"block size not hex", "12zz", 2},
        {"zero block size", "0", 2},
        {"no blocks", "8000000", 0},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty folder, or the blocks and size of the case before would
        // still count.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.size) put("block_size_bytes", *c.size);
        for (int i = 0; i < c.online_blocks; ++i) block(i, "1");
        EXPECT_EQ(linux_memory::from_sysfs(dir_), std::nullopt) << c.name;
    }
    EXPECT_EQ(linux_memory::from_sysfs(dir_ / "missing"), std::nullopt);
}

TEST(InstalledMemory, AtLeastWhatTheKernelCanUse) {
    // The installed figure includes the kernel's reservations, so it is never below the usable total.
    const auto usable = linux_memory::from_sysconf();
    // Ends the test here when there is no value, so the dereference below is valid.
    ASSERT_TRUE(usable);
    EXPECT_GE(installed_memory_bytes(), *usable);
}

}  // namespace
}  // namespace q::platform
