// The check of table files before the probing library sees them: the names
// it takes, every intact test table sound, and each kind of damage refused
// with its reason (cuts, random bodies, a foreign table under the name,
// header fields changed, non-regular files).
#include "search/tablebase_files.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Tables are judged through two entry points: table_bytes_check takes bytes in memory,
// table_file_check takes a path and also rules on what kind of file is there. Both need a
// TableName parsed from a file name first, because the content is judged against the kind and
// material that name promises. The tests therefore pass name and bytes separately, so that either
// can be wrong while the other is right. Damage is done to copies in memory, and the repository's
// tables are just read. The test of file kinds alone writes to disk, in a scratch folder it
// removes at its end.
const std::string TablesDir = std::string(QUINDLE_SOURCE_DIR) + "/tests/data/syzygy";

// A file that can't be opened gives an empty vector, not an error; the callers' checks on size or
// verdict then fail.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a function
// that returns one. After a failed parse the caller still gets a name, so the test runs on with
// the failure recorded.
TableName name_of(const std::string& file_name) {
  TableName name{};
  EXPECT_TRUE(table_name_parse(file_name.c_str(), 7, name)) << file_name;
  return name;
}

TableFileVerdict verdict_of(const std::string& file_name, const std::vector<uint8_t>& bytes) {
  return table_bytes_check(name_of(file_name), bytes.data(), bytes.size());
}

// Sorted because readdir gives no fixed order: the damage test draws from one random stream across
// the tables, so a fixed order gives each table the same bytes on every run. A folder that can't
// be opened gives an empty list, which the callers must guard against.
std::vector<std::string> test_table_files() {
  std::vector<std::string> names;
  if (DIR* listing = opendir(TablesDir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() > 5 && (name.ends_with(".rtbw") || name.ends_with(".rtbz"))) names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The limit matters in two rows: KQRvKQ has five men and is refused at a limit of 4, while
// KQRBNvKQR has eight and is refused even at a limit of 8. The men of a refused row are not
// compared.
TEST(TableFileNameTest, OnlyTheNamesOfTableFiles) {
  struct Case {
    const char* reason;
    const char* file_name;
    int most_men;
    bool taken;
    int men;
  } cases[] = {
      {"three men, WDL", "KQvK.rtbw", 7, true, 3},
      {"pawns on both sides, DTZ", "KRPvKP.rtbz", 7, true, 5},
      {"seven men", "KQRBvKQR.rtbw", 7, true, 7},
      {"more men than the limit", "KQRvKQ.rtbw", 4, false, 0},
      {"eight men", "KQRBNvKQR.rtbw", 8, false, 0},
      {"two kings alone", "KvK.rtbw", 7, false, 0},
      {"the distance-to-mate kind is not used", "KQvK.rtbm", 7, false, 0},
      {"a suffix after the name", "KQvK.rtbw.part", 7, false, 0},
      {"men out of order", "KPQvK.rtbw", 7, false, 0},
      {"no king first", "QKvK.rtbw", 7, false, 0},
      {"no separator", "KQK.rtbw", 7, false, 0},
      {"lower case", "kqvk.rtbw", 7, false, 0},
      {"a file that is no table", "README.md", 7, false, 0},
  };
  for (const Case& c : cases) {
    TableName name{};
    EXPECT_EQ(table_name_parse(c.file_name, c.most_men, name), c.taken) << c.reason;
    if (c.taken) {
      EXPECT_EQ(name.men_total, c.men) << c.reason;
    }
  }
  // The first index of men is the side, in the order of the name, and the second the kind of man,
  // with the pawn at 0 and the rook at 3.
  TableName name{};
  ASSERT_TRUE(table_name_parse("KRPvKP.rtbz", 7, name));
  EXPECT_EQ(name.kind, TableKind::Dtz);
  EXPECT_EQ(name.men[0][3], 1);  // the white rook
  EXPECT_EQ(name.men[0][0], 1);  // and pawn
  EXPECT_EQ(name.men[1][0], 1);  // the black pawn
}

// The repository's tables, of every layout they have (single values, both
// sides to move, pawn files, DTZ maps), are all sound.
TEST(TableFileCheckTest, EveryIntactTestTableIsSound) {
  const std::vector<std::string> names = test_table_files();
  // Without a minimum, a missing or empty folder would pass with nothing checked.
  ASSERT_GE(names.size(), 26u);
  for (const std::string& name : names)
    EXPECT_EQ(table_file_check((TablesDir + "/" + name).c_str(), name_of(name)), TableFileVerdict::Sound) << name;
}

// Each damage, on every test table it applies to.
TEST(TableFileCheckTest, DamagedTablesAreRefused) {
  // A fixed seed, so a failing trial comes back on the next run.
  std::mt19937_64 random(38);
  int cuts = 0;
  for (const std::string& name : test_table_files()) {
    const std::vector<uint8_t> intact = file_bytes(TablesDir + "/" + name);
    // The cuts below rely on this remainder: a file of 208 bytes (3 * 64 + 16) is cut to 80 and
    // 144, each again 16 past a multiple of 64.
    ASSERT_EQ(intact.size() % 64, 16u) << name;
    const TableName table = name_of(name);
    auto cut_to = [&](size_t length) { return table_bytes_check(table, intact.data(), length); };

    EXPECT_EQ(cut_to(16), TableFileVerdict::WrongSize) << name << " cut to 16 bytes";
    EXPECT_EQ(cut_to(3), TableFileVerdict::WrongSize) << name << " cut inside the magic";
    EXPECT_EQ(cut_to(0), TableFileVerdict::WrongSize) << name << " empty";
    // Every cut the library's own test (16 bytes past a multiple of 64) lets through.
    for (size_t length = 80; length < intact.size(); length += 64, ++cuts)
      EXPECT_EQ(cut_to(length), TableFileVerdict::WrongSize) << name << " cut to " << length;
    // Adding a whole 64 bytes keeps the remainder at 16, so the remainder alone can't give the
    // extra length away.
    std::vector<uint8_t> longer = intact;
    longer.resize(intact.size() + 64, 0);
    EXPECT_EQ(verdict_of(name, longer), TableFileVerdict::WrongSize) << name << " 64 bytes too long";

    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> random_body = intact;
      // Starts at 4 to keep the magic intact, so the refusal has to come from what follows it.
      // Which reason is given depends on the random bytes, hence the test for anything but Sound.
      for (size_t i = 4; i < random_body.size(); ++i) random_body[i] = static_cast<uint8_t>(random());
      EXPECT_NE(verdict_of(name, random_body), TableFileVerdict::Sound) << name << " random body, trial " << trial;
    }

    std::vector<uint8_t> wrong_magic = intact;
    wrong_magic[0] ^= 0x40;
    EXPECT_EQ(verdict_of(name, wrong_magic), TableFileVerdict::WrongMagic) << name;
    std::vector<uint8_t> pawn_flag_flipped = intact;
    // Flips one bit and leaves the size and magic as they were, so the header is what must be
    // refused.
    pawn_flag_flipped[4] ^= 2;
    EXPECT_EQ(verdict_of(name, pawn_flag_flipped), TableFileVerdict::BadHeader) << name;
    // The first man listed turned into another kind: not the material of the name.
    std::vector<uint8_t> other_man = intact;
    other_man[6] ^= 0x01;
    EXPECT_EQ(verdict_of(name, other_man), TableFileVerdict::BadHeader) << name;
  }
  // Shows that the loops really ran: with no tables listed, every expectation above would be
  // skipped.
  EXPECT_GT(cuts, 1000);
}

// The bytes come from file and the name from named. In the last four rows both are WDL, so the
// magic fits and the header must tell them apart; KBvKN and KPvKP even have four men each.
TEST(TableFileCheckTest, AnotherTableUnderTheNameIsRefused) {
  struct Case {
    const char* reason;
    const char* file;
    const char* named;
    TableFileVerdict verdict;
  } cases[] = {
      {"a WDL table named as DTZ", "KQvK.rtbw", "KQvK.rtbz", TableFileVerdict::WrongMagic},
      {"a DTZ table named as WDL", "KRvKR.rtbz", "KRvKR.rtbw", TableFileVerdict::WrongMagic},
      {"another material of as many men", "KQvK.rtbw", "KRvK.rtbw", TableFileVerdict::BadHeader},
      {"a table of fewer men", "KRvK.rtbw", "KRvKR.rtbw", TableFileVerdict::BadHeader},
      {"a pawnless table named as a pawn table", "KBvKN.rtbw", "KPvKP.rtbw", TableFileVerdict::BadHeader},
      {"an unbalanced table named as a balanced one", "KQvKR.rtbw", "KQvKQ.rtbw", TableFileVerdict::BadHeader},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict_of(c.named, file_bytes(TablesDir + "/" + c.file)), c.verdict) << c.reason;
}

TEST(TableFileCheckTest, OnlyRegularFilesAreOpened) {
  // A writable array, because mkdtemp replaces the X's in place.
  char scratch[] = "/tmp/quindle-table-files-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string folder = scratch;
  const TableName name = name_of("KQvK.rtbz");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // check that opened it that way would hang the test.
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink((TablesDir + "/KQvK.rtbz").c_str(), (folder + "/link").c_str()), 0);
  ASSERT_EQ(symlink((folder + "/fifo").c_str(), (folder + "/link-to-fifo").c_str()), 0);
  struct Case {
    const char* reason;
    std::string path;
    TableFileVerdict verdict;
  } cases[] = {
      {"a FIFO: never opened, so never waited on", folder + "/fifo", TableFileVerdict::NotRegular},
      {"a link to a FIFO", folder + "/link-to-fifo", TableFileVerdict::NotRegular},
      {"a folder", folder + "/folder", TableFileVerdict::NotRegular},
      {"a device", "/dev/null", TableFileVerdict::NotRegular},
      {"a missing file", folder + "/missing", TableFileVerdict::Unreadable},
      {"a link to a sound table", folder + "/link", TableFileVerdict::Sound},
  };
  for (const Case& c : cases) EXPECT_EQ(table_file_check(c.path.c_str(), name), c.verdict) << c.reason;
  // unlink removes the link itself, so the repository's table behind /link stays. The scratch
  // folder goes last, as rmdir takes only empty folders.
  for (const char* entry : {"/fifo", "/link", "/link-to-fifo"}) unlink((folder + entry).c_str());
  rmdir((folder + "/folder").c_str());
  rmdir(scratch);
}

}  // namespace
