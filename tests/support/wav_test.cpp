/*
 * Checks the WAV helpers through real files and through plain sample arrays. The file tests each
 * work in a folder of their own and feed the reader either what write_wav produced or headers
 * assembled byte by byte, so that the reader is also judged against input the writer never makes.
 * The sample tests need no files and compare against values that can be worked out by hand.
 */
#include "support/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <unistd.h>

namespace q::testing {
namespace {

class WavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("q-wav-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void write_bytes(const std::string& p, const std::string& bytes) const {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::filesystem::path dir_;
};

std::string le32(std::uint32_t v) {
  return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
std::string le16(std::uint16_t v) { return {char(v & 0xff), char(v >> 8)}; }

// A WAV with the given fmt fields and data bytes; data_claim overrides the data chunk's declared size.
std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      const std::string& data, std::uint32_t data_claim = 0, bool extensible_tail = false) {
  // The byte rate and the frame size are derived from the other fields: 16000 Hz mono at 16 bits
  // gives 32000 bytes per second and 2 bytes per frame.
  std::string fmt = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                    le16(std::uint16_t(channels * bits / 8)) + le16(bits);
  // The tail's first field counts the 22 bytes after it (2 + 4 + 16), which brings the format
  // chunk from 16 to 40 bytes. The reader has to step over it by the chunk's declared size.
  if (extensible_tail) fmt += le16(22) + le16(bits) + le32(0) + std::string(16, '\x01');
  std::string body = "WAVE";
  body += "fmt " + le32(std::uint32_t(fmt.size())) + fmt;
  body += "LIST" + le32(3) + "abc" + std::string(1, '\0');  // odd-sized chunk with its pad byte
  // A claim of 0 stands for the true size, so this helper cannot declare an empty chunk in front
  // of real data.
  body += "data" + le32(data_claim ? data_claim : std::uint32_t(data.size())) + data;
  return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

TEST_F(WavFile, RoundTripKeepsRateChannelsAndSamples) {
  // Both ends of the 16-bit range and small negative values show that the sign survives the trip
  // through unsigned bytes.
  const Wav in{48000, 2, {0, 1, -1, 32767, -32768, 1234, -4321, 7}};
  ASSERT_TRUE(write_wav(path("a.wav"), in));
  const auto out = read_wav(path("a.wav"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rate, 48000);
  EXPECT_EQ(out->channels, 2);
  EXPECT_EQ(out->samples, in.samples);
  EXPECT_EQ(std::filesystem::file_size(path("a.wav")), 44u + 2 * in.samples.size());
}

TEST_F(WavFile, ReadsHeaderVariants) {
  const std::string data = le16(100) + le16(std::uint16_t(-200)) + le16(300) + le16(std::uint16_t(-400));
  struct Case {
    const char* name;
    std::string bytes;
    int channels;
    std::vector<std::int16_t> samples;
  };
  // In the last case 7 bytes hold three whole samples, and stereo keeps only the first frame, 100
  // and -200.
  const Case cases[] = {
      {"plain mono, extra chunk before data", wav_bytes(1, 1, 16000, 16, data), 1, {100, -200, 300, -400}},
      {"extensible stereo", wav_bytes(0xfffe, 2, 16000, 16, data, 0, true), 2, {100, -200, 300, -400}},
      {"data size larger than the file", wav_bytes(1, 1, 16000, 16, data, 0xffffffffu), 1, {100, -200, 300, -400}},
      {"odd trailing byte and half a frame dropped", wav_bytes(1, 2, 16000, 16, data.substr(0, 7)), 2, {100, -200}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the cases share the same checks.
    SCOPED_TRACE(c.name);
    write_bytes(path("v.wav"), c.bytes);
    const auto w = read_wav(path("v.wav"));
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->rate, 16000);
    EXPECT_EQ(w->channels, c.channels);
    EXPECT_EQ(w->samples, c.samples);
  }
}

TEST_F(WavFile, RejectsWhatItCannotRead) {
  const std::string data(8, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The zero-channel header has a valid tag and bit depth, so it gets as far as the reader's check
  // for zero. The "not RIFF" case changes just the first four bytes of a file that would otherwise
  // be read.
  const Case cases[] = {
      {"8-bit", wav_bytes(1, 1, 8000, 8, data)},
      {"float", wav_bytes(3, 1, 16000, 32, data)},
      {"zero channels", wav_bytes(1, 0, 16000, 16, data)},
      {"not RIFF", "RIFX" + wav_bytes(1, 1, 16000, 16, data).substr(4)},
      {"data before fmt", "RIFF" + le32(20) + "WAVEdata" + le32(4) + "\1\0\2\0"},
      {"truncated header", "RIFF\4\0\0\0WA"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("bad.wav"), c.bytes);
    EXPECT_FALSE(read_wav(path("bad.wav")).has_value());
  }
  EXPECT_FALSE(read_wav(path("missing.wav")).has_value());
  // Opening a file for writing does not create its folder, so the write fails.
  EXPECT_FALSE(write_wav(path("no-such-dir/x.wav"), Wav{16000, 1, {1}}));
}

TEST(WavSamples, MonoFloatAveragesChannels) {
  // Three stereo frames: opposite values cancel to 0, equal ones of 16384 give 16384 / 32768 =
  // 0.5, and the lowest value gives exactly -1.
  const Wav w{16000, 2, {16384, -16384, 16384, 16384, -32768, -32768}};
  const auto m = mono_float(w);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_FLOAT_EQ(m[0], 0.0f);
  EXPECT_FLOAT_EQ(m[1], 0.5f);
  EXPECT_FLOAT_EQ(m[2], -1.0f);
}

TEST(WavSamples, RmsOfSineIsAmplitudeOverRootTwo) {
  // At 1000 Hz a period takes 16 samples, so the buffer holds 1000 whole periods and the mean
  // square is half the squared amplitude, giving about 0.1768.
  std::vector<float> sine(16000);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = 0.25f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 16000.0));
  EXPECT_NEAR(rms(sine), 0.25 / std::sqrt(2.0), 1e-4);
  // Without the early return for empty input this would be 0 / 0, which is NaN and equals nothing.
  EXPECT_EQ(rms({}), 0.0);
}

}  // namespace
}  // namespace q::testing
