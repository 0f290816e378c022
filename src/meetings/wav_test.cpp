/*
 * Checks the WAV writer and reader against exact bytes on disk. One test compares a bare header,
 * one takes samples through create, write and finalise and back through open and read, and one
 * runs the float conversion from a table. The file tests work under root_, which has to be created
 * before the first writer opens.
 */
#include "meetings/wav.h"

#include <cmath>

#include "meetings/test_fixture.h"

namespace q::meetings {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class Wav : public testing::MeetingsTest {};

TEST_F(Wav, HeaderIsTheFortyFourByteLayout) {
    const std::string h = wav_header(48'000, 8);
    ASSERT_EQ(h.size(), 44u);
    // The explicit length keeps the zero bytes inside the literal. Numbers are little-endian: 0x2c
    // is 36 + 8, and the byte rate 0x017700 is 48000 * 2.
    const std::string expected("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0data\x08\0\0\0",
                               44);
    EXPECT_EQ(h, expected);
    EXPECT_EQ(wav_header(16'000, 0).substr(4, 4), std::string("\0\0\0\0", 4)) << "0 until finalised";
}

TEST_F(Wav, WrittenFilesGetTheirSizesAndReadBackAWindowAtATime) {
    fs::create_directories(root_);
    const fs::path path = root_ / "t.wav";
    auto w = WavWriter::create(path, 16'000);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(read_file(path), wav_header(16'000, 0));
    const std::vector<std::int16_t> samples{0, 32767, -32767, 100, -1};
    ASSERT_TRUE(w->write(samples));
    ASSERT_TRUE(w->finalise());
    EXPECT_EQ(read_file(path), wav_header(16'000, 10) + std::string("\0\0\xff\x7f\x01\x80\x64\0\xff\xff", 10));

    auto r = WavReader::open(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rate(), 16'000u);
    std::vector<float> got;
    ASSERT_TRUE(r->read(3, got));
    // Asks for more than the two samples left; a short read is still a success.
    ASSERT_TRUE(r->read(100, got));
    EXPECT_EQ(got, (std::vector<float>{0.0f, 1.0f, -1.0f, 100.0f / 32767, -1.0f / 32767}));
    ASSERT_TRUE(r->read(10, got));
    EXPECT_EQ(got.size(), 5u);

    // A file whose writer never finalised it (a crash) still reads to its end.
    {
        // The writer stays open while the reader runs, so the size fields are still zero; its
        // destructor fills them at the closing brace.
        auto open = WavWriter::create(root_ / "cut.wav", 8'000);
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->write(samples));
        std::string bytes = read_file(root_ / "cut.wav");
        EXPECT_EQ(bytes.substr(40, 4), std::string("\0\0\0\0", 4));
        auto cut = WavReader::open(root_ / "cut.wav");
        ASSERT_TRUE(cut) << cut.error();
        std::vector<float> all;
        ASSERT_TRUE(cut->read(1000, all));
        EXPECT_EQ(all.size(), samples.size());
    }
    EXPECT_EQ(read_file(root_ / "cut.wav").substr(40, 4), std::string("\x0a\0\0\0", 4)) << "closing fills the sizes";

    testing::write_file(root_ / "junk.wav", "RIFF....WAVEjunk");
    EXPECT_FALSE(WavReader::open(root_ / "junk.wav"));
    EXPECT_FALSE(WavReader::open(root_ / "missing.wav"));
}

TEST(Pcm16, ClampsScalesAndTruncates) {
    // Truncation goes towards zero: 0.5 * 32767 is 16383.5 and gives 16383, and -0.5 gives -16383.
    const std::vector<std::pair<float, std::int16_t>> cases{
        {1.5f, 32767}, {-1.5f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {std::nanf(""), 0},
        {-32768.0f / 32767.0f, -32767}, {1e-6f, 0}, {-1.0f, -32767}};
    for (const auto& [in, out] : cases) EXPECT_EQ(to_pcm16(in), out) << in;
}

}  // namespace
}  // namespace q::meetings
