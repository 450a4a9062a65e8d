/*
 * Checks how errno values become negative I/O codes, first by value alone and then with the path
 * taken into account.
 */
#include "platform/base/io_error.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(IoError, ErrnoTable) {
  struct Case { int err; int code; } cases[] = {
      {0, 0},          {ENOENT, -2},   {ENOTDIR, -3}, {EMFILE, -4},
      {ENFILE, -4},    {EACCES, -5},   {EPERM, -5},   {EROFS, -5},
      {ENOSPC, -101},  {EDQUOT, -101}, {EBADF, -103}, {EIO, -160},
      {EXDEV, -160},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IoErrorFromErrno(c.err), c.code) << "errno " << c.err;
  }
}

TEST(IoError, MissingFolderIsPathNotFound) {
  char tmpl[] = "/tmp/ioerrXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // ENOENT gives -2 when the folder exists or the path names none, but -3 when the folder itself
  // is missing.
  EXPECT_EQ(platform::IoErrorForPath(ENOENT, dir + "/missing.apf"), -2);
  EXPECT_EQ(platform::IoErrorForPath(ENOENT, dir + "/nofolder/x.apf"), -3);
  EXPECT_EQ(platform::IoErrorForPath(ENOENT, "relative.apf"), -2);
  EXPECT_EQ(platform::IoErrorForPath(EACCES, dir + "/x"), -5);
  // Removal works because the test creates nothing inside the folder.
  rmdir(tmpl);
}

}  // namespace
