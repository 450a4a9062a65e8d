#include "app/program_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fax/apf_format.h"
#include "store/zdb.h"
#include "tests/support/scratch_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string Cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer);
}

// One test: the start folder is recorded once per process.
TEST(ProgramFolders, EntersTheDataFolderAndKeepsTheStartFolder) {
  test_support::ScratchDir scratch("zylo-folders");
  const std::string start = scratch.File("start");
  ASSERT_EQ(::mkdir(start.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(start.c_str()), 0);
  const std::string start_real = Cwd();

  // A data folder two levels below a missing one: every level is made 0700.
  const std::string home = scratch.File("missing/data");
  ::setenv("ZYLOSRVR_HOME", home.c_str(), 1);
  EXPECT_EQ(zylo::DataFolder(), home);
  EXPECT_EQ(zylo::EnterDataFolder(), home);
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(home + "/faxes"), 0700u);
  EXPECT_EQ(ModeOf(scratch.File("missing")), 0700u);

  char resolved[4096];
  ASSERT_NE(::realpath(home.c_str(), resolved), nullptr);
  EXPECT_EQ(Cwd(), resolved);
  EXPECT_EQ(zylo::StartFolder(), start_real);
  EXPECT_EQ(zylo::ResolveFromStartFolder("fax.apf"), start_real + "/fax.apf");
  EXPECT_EQ(zylo::ResolveFromStartFolder("/abs/fax.apf"), "/abs/fax.apf");
  EXPECT_EQ(zylo::ResolveFromStartFolder(""), "");

  // Entering again (an existing folder) works; a file where the folder
  // should be is refused with the folder's name.
  EXPECT_EQ(zylo::EnterDataFolder(), home);
  const std::string blocked = scratch.File("blocked");
  FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::setenv("ZYLOSRVR_HOME", blocked.c_str(), 1);
  try {
    zylo::EnterDataFolder();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(blocked), std::string::npos) << e.what();
  }
  EXPECT_EQ(zylo::StartFolder(), start_real);

  // Without ZYLOSRVR_HOME the folder follows XDG_DATA_HOME.
  ::unsetenv("ZYLOSRVR_HOME");
  ::setenv("XDG_DATA_HOME", scratch.File("xdg").c_str(), 1);
  EXPECT_EQ(zylo::DataFolder(), scratch.File("xdg") + "/zylosrvr");
  ASSERT_EQ(::chdir("/"), 0);
}

// With the usual umask 022 and a data folder the user made with mode 0755:
// that folder keeps its mode, the folder the program makes in it is 0700,
// and every fax file and record file is 0600, so no other user can read
// the faxes or the logs; a record file an earlier version left 0644 is
// private after its next close.
TEST(ProgramFolders, FaxAndRecordFilesArePrivateInAnOpenDataFolder) {
  const mode_t saved_umask = ::umask(022);
  test_support::ScratchDir scratch("zylo-modes");
  const std::string home = scratch.File("data");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ::setenv("ZYLOSRVR_HOME", home.c_str(), 1);
  EXPECT_EQ(zylo::EnterDataFolder(), home);
  EXPECT_EQ(ModeOf(home), 0755u) << "the user's own folder is left as it is";
  EXPECT_EQ(ModeOf(home + "/faxes"), 0700u);

  fax::TApfFile fax_file;
  ASSERT_EQ(fax_file.CreateExclusive("faxes/01020001.APF"), 0);
  EXPECT_EQ(fax_file.Close(), 0);
  EXPECT_EQ(ModeOf(home + "/faxes/01020001.APF"), 0600u);

  for (const char* name : {"vIn.zdb", "sque.zdb"}) {
    SCOPED_TRACE(name);
    {
      store::TZDB db;
      db.SetFileName(name);  // created
      EXPECT_EQ(ModeOf(home + "/" + name), 0600u);
    }  // closed: written back whole
    EXPECT_EQ(ModeOf(home + "/" + name), 0600u);
  }
  ASSERT_EQ(::chmod((home + "/sque.zdb").c_str(), 0644), 0);
  {
    store::TZDB db;
    db.SetFileName("sque.zdb");
  }
  EXPECT_EQ(ModeOf(home + "/sque.zdb"), 0600u) << "an old record file stays readable by others";

  ::unsetenv("ZYLOSRVR_HOME");
  ASSERT_EQ(::chdir("/"), 0);
  ::umask(saved_umask);
}

}  // namespace
