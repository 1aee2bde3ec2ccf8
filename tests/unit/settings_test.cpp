/*
 * Checks how settings move between the configuration file and the in-memory record of an
 * in-process server. Each test writes serialized ZtConfig bytes through the fixture, calls
 * LoadConfig, SaveConfig or RestoreDefaults, and then compares either the record or the file read
 * back. The fixture takes its path from ConfigFilePath on the server's core, so the tests write
 * and read the same file the code under test uses. Load always passes the same desktop folder,
 * which the tests then expect as the default save path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "settings/config.h"
#include "tests/support/inproc_server.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

struct ConfigFixture : ::testing::Test {
  InProcessServer srv;
  std::string path() { return settings::ConfigFilePath(*srv.core); }
  void WriteFile(const std::string& bytes) {
    fs::create_directories(srv.dir.path());
    // The folder is created first because a test may have removed it, and trunc makes sure that
    // shorter bytes do not leave the end of earlier content in the file.
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  void WriteConfig(const ZtConfig& c) { WriteFile(c.SerializeAsString()); }
  // If the bytes do not parse, this fails the test without stopping it and returns whatever was
  // parsed.
  ZtConfig ReadFile() {
    std::ifstream in(path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZtConfig c;
    EXPECT_TRUE(c.ParseFromString(bytes));
    return c;
  }
  int Load() { return settings::LoadConfig(*srv.core, "/home/u/Desktop"); }
  // Reads the in-memory record rather than the file, so it shows the adjustments Load made.
  ZtConfig Record() { return srv.core->theConfig.Snapshot(); }
};

TEST_F(ConfigFixture, FirstStartCreatesTheFolderAndSavesTheFiveDefaults) {
  // Removing the data folder makes this a first start: Load returns -1 but must still recreate the
  // folder, and SaveConfig then writes the defaults that Load kept.
  fs::remove_all(srv.dir.path());
  EXPECT_EQ(Load(), -1);
  EXPECT_TRUE(fs::is_directory(srv.dir.path()));
  ASSERT_EQ(settings::SaveConfig(*srv.core), 0);
  ZtConfig c = ReadFile();
  EXPECT_TRUE(c.has_isbootrun() && c.isbootrun());
  EXPECT_TRUE(c.has_isauth() && !c.isauth());
  EXPECT_EQ(c.port(), 62601u);
  EXPECT_EQ(c.website(), "http://www.zentap.example.com");
  EXPECT_EQ(c.savepath(), "/home/u/Desktop");
  // Only the five defaulted fields are marked present; the own-port flag and the credentials stay
  // unset in the saved file.
  EXPECT_FALSE(c.has_isuseport() || c.has_user() || c.has_password());
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
}

// A useOwnPort of nullopt leaves isuseport unset in the file; stored is the port written, loaded
// the port expected after Load.
struct PortCase {
  std::optional<bool> useOwnPort;
  uint32_t stored;
  uint32_t loaded;
};

TEST_F(ConfigFixture, PortFixUps) {
  // The stored port survives only when the own-port flag is true and the value lies in
  // 1025..65535. For example, {true, 1024} and {true, 65536} fall back to 62601, while an unset or
  // false flag discards even a valid 8000.
  for (const PortCase& c : {PortCase{false, 8000, 62601}, PortCase{std::nullopt, 8000, 62601},
                            PortCase{true, 1024, 62601}, PortCase{true, 65536, 62601},
                            PortCase{true, 1025, 1025}, PortCase{true, 65535, 65535}}) {
    ZtConfig z;
    if (c.useOwnPort) z.set_isuseport(*c.useOwnPort);
    z.set_port(c.stored);
    WriteConfig(z);
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(Record().port(), c.loaded) << c.stored;
  }
}

TEST_F(ConfigFixture, AbsentFieldsTakeDefaultsOrEmptyValues) {
  ZtConfig z;
  z.set_isauth(true);
  WriteConfig(z);
  ASSERT_EQ(Load(), 0);
  ZtConfig c = Record();
  EXPECT_EQ(c.website(), "http://www.zentap.example.com");
  EXPECT_EQ(c.savepath(), "/home/u/Desktop");
  EXPECT_FALSE(c.isbootrun()) << "an omitted isBootRun is the parse's false, not the default";
  EXPECT_TRUE(c.isauth());
}

TEST_F(ConfigFixture, UnusableFilesLeaveTheDefaults) {
  // Each of the three byte strings makes Load return -1 and leaves the in-memory defaults as they
  // were.
  for (const std::string& bytes :
       {std::string(), std::string("\xff\xff\xff garbage"), std::string(5000, '\x08')}) {
    WriteFile(bytes);
    EXPECT_EQ(Load(), -1);
    ZtConfig c = Record();
    EXPECT_EQ(c.port(), 62601u);
    EXPECT_TRUE(c.isbootrun());
    EXPECT_EQ(c.savepath(), "/home/u/Desktop");
  }
}

// A password written in the clear is read as it is. After SaveConfig the file must not hold it in
// plain form, and loading that file must still give the same password.
TEST_F(ConfigFixture, PasswordIsStoredProtectedAndClearTextIsStillRead) {
  ZtConfig z;
  z.set_isauth(true);
  z.set_password("s3cret");  // written by hand, in the clear
  WriteConfig(z);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Record().password(), "s3cret");
  ASSERT_EQ(settings::SaveConfig(*srv.core), 0);
  std::ifstream in(path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Record().password(), "s3cret");
}

// Unlike a parsed file, RestoreDefaults marks every field present, including the own-port flag,
// which it sets to false.
TEST_F(ConfigFixture, RestoreDefaultsMarksAllEightFields) {
  Load();
  settings::RestoreDefaults(*srv.core);
  ZtConfig c = Record();
  EXPECT_TRUE(c.has_isbootrun() && c.has_isauth() && c.has_user() && c.has_password() &&
              c.has_isuseport() && c.has_port() && c.has_website() && c.has_savepath());
  EXPECT_FALSE(c.isuseport());
}

// A port chosen at startup changes only the in-memory record; SaveConfig still writes the 40000
// that was loaded from the file.
TEST_F(ConfigFixture, RunPortOverrideIsNotWrittenBack) {
  ZtConfig z;
  z.set_isuseport(true);
  z.set_port(40000);
  WriteConfig(z);
  srv.Start();  // the fixture asks for a free port for this run
  EXPECT_NE(Record().port(), 40000u);
  ASSERT_EQ(settings::SaveConfig(*srv.core), 0);
  EXPECT_EQ(ReadFile().port(), 40000u);
}

}  // namespace
}  // namespace zt::test
