// The port component: properties reach the open dispatcher; open failures
// raise the code's exception; the owner search.
#include "platform/core/com_port.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/fx_exceptions.h"

namespace platform {
namespace {

TEST(ComPort, OpensOnAFakeDeviceAndAppliesProperties) {
  TComponent owner(nullptr);
  // The owner frees the port when it leaves scope, so the test never deletes it.
  auto* port = new TFxComPort(&owner);
  EXPECT_EQ(SearchComPort(&owner), port);
  port->SetInSize(8192);
  port->SetOutSize(8192);
  port->SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
  // The marks are about 90% and 10% of the 8192-byte input buffer: 7372 and 819.
  port->SetBufferFull(7372);
  port->SetBufferResume(819);
  port->SetAutoOpen(false);
  EXPECT_THROW(ValidDispatcher(port), EPortNotOpen);
  auto device = std::make_shared<FakeSerialDevice>();
  port->UseDevice(device);
  port->SetAutoOpen(true);
  // With auto-open on, asking for the dispatcher opens the port; no SetOpen(true) is needed.
  Dispatcher* d = ValidDispatcher(port);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(port->Open());
  EXPECT_EQ(d->OutSize(), 8192u);
  port->SetBaud(9600);
  EXPECT_EQ(device->baud(), 9600);
  // The handle is read while the dispatcher still exists, because closing destroys it and leaves d
  // dangling.
  const int handle = d->Handle();
  port->SetOpen(false);
  EXPECT_EQ(DispatcherList(handle), nullptr);
}

TEST(ComPort, FailedOpenRaisesAndStaysClosed) {
  TFxComPort port(nullptr);
  port.SetDeviceName("/dev/no-such-tty-here");
  try {
    port.SetOpen(true);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    // 2 is ENOENT, the system's code for a missing path.
    EXPECT_EQ(e.ErrorCode(), 2);
  }
  EXPECT_FALSE(port.Open());
  // A working device replaces the missing one, so only the buffer marks can make the next open
  // fail.
  port.UseDevice(std::make_shared<FakeSerialDevice>());
  port.SetBufferFull(100);
  port.SetBufferResume(200);  // resume above full: refused at open
  EXPECT_THROW(port.SetOpen(true), EBadArgument);
  EXPECT_EQ(SearchComPort(nullptr), nullptr);
}

TEST(Component, OwnerFreesAndNotifies) {
  struct Watcher : TComponent {
    using TComponent::TComponent;
    std::vector<std::pair<TComponent*, TOperation>> seen;
    void Notification(TComponent* c, TOperation op) override { seen.push_back({c, op}); }
  };
  auto* owner = new Watcher(nullptr);
  auto* w = new Watcher(owner);
  auto* port = new TFxComPort(owner);
  // The one entry is the port's insertion; w's own insertion is not in its list.
  ASSERT_EQ(w->seen.size(), 1u);
  EXPECT_EQ(w->seen[0].first, port);
  EXPECT_EQ(w->seen[0].second, opInsert);
  delete port;
  EXPECT_EQ(w->seen.back().second, opRemove);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;  // frees w
}

// Listeners hear each close after the dispatcher is gone, and the port's
// destruction; one that removed itself is not called again.
TEST(ComPort, CloseListenersHearEachCloseAndTheEnd) {
  TComponent owner(nullptr);
  auto* port = new TFxComPort(&owner);
  port->UseDevice(std::make_shared<FakeSerialDevice>());
  std::vector<std::string> heard;
  int a = 0, b = 0;
  // The addresses of a and b serve only as keys for removal; their values are never read.
  port->AddCloseListener(&a, [&](bool destroyed) {
    heard.push_back(std::string(port->GetDispatcher() == nullptr ? "a closed" : "a open") +
                    (destroyed ? ", destroyed" : ""));
  });
  port->AddCloseListener(&b, [&](bool) {
    heard.push_back("b");
    // Removal happens while the port is calling its listeners, so the notification loop has to
    // tolerate it.
    port->RemoveCloseListener(&b);
  });
  port->SetOpen(true);
  port->SetOpen(false);
  port->SetOpen(false);  // already closed: nothing
  port->SetOpen(true);
  delete port;
  // The first close gives "a closed" and "b". Deleting the reopened port reports its close and
  // destruction as a single call, and b is already gone.
  EXPECT_EQ(heard, (std::vector<std::string>{"a closed", "b", "a closed, destroyed"}));
}

}  // namespace
}  // namespace platform
