/*
 * Raises SIGTERM and SIGINT in its own process and checks that the callback gets both later, from
 * the Qt event loop and in the order raised.
 */
#include "platform/core/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>
#include <vector>

namespace {

TEST(TerminationSignals, ArriveOnTheGuiThreadInOrder) {
  int argc = 1;
  char name[] = "signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<int> seen;
  bool in_handler = false;
  platform::HandleTerminationSignals([&](int signo) {
    EXPECT_FALSE(in_handler);  // never nested
    seen.push_back(signo);
  });
  // Set across both raises, so a callback run straight from raise would trip the check above.
  in_handler = true;
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(seen.empty());  // nothing runs inside the signal handler
  in_handler = false;
  QDeadlineTimer deadline(60000);
  while (seen.size() < 2 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
}

}  // namespace
