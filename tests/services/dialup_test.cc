// The dial-up layer over the fake backend and the always-connected entry:
// dial outcomes reaching a GUI-thread endpoint as posted messages, in
// order; hang-ups stopping the worker; open connections and their handles.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/message_loop.h"
#include "platform/services/always_connected_backend.h"
#include "platform/services/dialup.h"
#include "platform/services/fake_dialup_backend.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// One dial event as the endpoint received it, with the state taken from w and the error from l.
struct Event {
  std::uint32_t state;
  std::uint32_t error;
  bool operator==(const Event&) const = default;
};

// GoogleTest prints failed comparisons with this. The state is in hexadecimal and the error in
// decimal, so {16, 5} appears as {0x10, 5}; std::dec also leaves the stream decimal for whatever
// follows.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{0x" << std::hex << e.state << std::dec << ", " << e.error << "}";
}

// The application's arrangement: the notifier runs on the layer's thread
// and only posts the dial event to a window of the GUI thread, whose
// procedure collects what arrives.
class DialEvents {
 public:
  // Construct it on the GUI thread: the handler expects to run there and fills events without a
  // lock. The handler holds this, so the destructor removes the endpoint before the members go.
  DialEvents() {
    endpoint_ = CreateEndpoint("TDialTestWindow", [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
      EXPECT_EQ(msg, WM_RASDIALEVENT);
      EXPECT_TRUE(IsGuiThread());
      events.push_back({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l)});
      return std::intptr_t{0};
    });
  }
  ~DialEvents() { DestroyEndpoint(endpoint_); }

  // The returned function holds a bare this pointer and is called from the layer's thread. Each
  // dial using it has to be hung up, or its layer destroyed, before this object goes.
  DialNotifier Notifier() {
    return [this](std::uint32_t message, std::uint32_t state, std::uint32_t error) {
      std::lock_guard<std::mutex> lock(mu_);
      // Latches: one call on the GUI thread turns the flag false for good. It also stays true if
      // the notifier was never called, so tests check the events as well.
      notifier_off_gui_thread_ = notifier_off_gui_thread_ && !IsGuiThread();
      PostMessage(endpoint_, message, state, error);
    };
  }
  // Runs the GUI loop until `count` events have arrived.
  bool WaitFor(std::size_t count) {
    // Surplus events satisfy this too, so callers compare the list or its size afterwards.
    return RunMessagesUntil([&] { return events.size() >= count; }, milliseconds(10000));
  }
  bool NotifierOffGuiThread() {
    std::lock_guard<std::mutex> lock(mu_);
    return notifier_off_gui_thread_;
  }

  std::vector<Event> events;

 private:
  EndpointId endpoint_ = 0;
  std::mutex mu_;
  bool notifier_off_gui_thread_ = true;
};

class DialUpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "dialup_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object at a time, so an existing one is kept. The statics above
    // outlive it, as Qt refers to argc and argv.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives to the end
  }

  // Hands the layer a backend that the test keeps: the fake outlives it.
  class Forwarding : public DialUpBackend {
   public:
    explicit Forwarding(DialUpBackend& to) : to_(to) {}
    std::uint32_t ListEntries(std::vector<std::string>* n) override { return to_.ListEntries(n); }
    std::uint32_t ListConnected(std::vector<std::string>* n) override { return to_.ListConnected(n); }
    void Connect(const RasDialParams& p, DialProgress& progress) override { to_.Connect(p, progress); }
    std::uint32_t Disconnect(const std::string& e) override { return to_.Disconnect(e); }

   private:
    // A reference, not ownership: the layer destroys the Forwarding along with itself, while tests
    // go on reading fake_->HangUps() and RunningDials() after layer_.reset().
    DialUpBackend& to_;
  };

  // A layer over a fresh fake backend, which the test scripts.
  DialUpLayer& MakeLayer() {
    // The old layer goes before the fake it refers to is replaced, or its workers could call a
    // destroyed backend. References from an earlier MakeLayer() end here.
    layer_.reset();
    fake_ = std::make_unique<FakeDialUpBackend>();
    std::vector<std::unique_ptr<DialUpBackend>> backends;
    backends.push_back(std::make_unique<Forwarding>(*fake_));
    layer_ = std::make_unique<DialUpLayer>(std::move(backends));
    return *layer_;
  }

  // Only the entry name varies. OutcomesArriveOnTheGuiThreadInOrder looks for the other values
  // again in what the backend received, so change both together.
  RasDialParams Params(const std::string& entry) {
    RasDialParams p;
    p.szEntryName = entry;
    p.szCallbackNumber = "*";
    p.szUserName = "fax";
    p.szPassword = "s3cret";
    p.szDomain = "*";
    return p;
  }

  std::unique_ptr<FakeDialUpBackend> fake_;
  std::unique_ptr<DialUpLayer> layer_;  // declared last: goes first
};

TEST_F(DialUpTest, OutcomesArriveOnTheGuiThreadInOrder) {
  const Event starting{kDialStateStarting, 0}, connecting{kDialStateConnecting, 0};
  struct Case {
    const char* name;
    std::vector<FakeDialStep> script;
    std::vector<Event> expected;
  } cases[] = {
      {"connected", FakeDialUpBackend::Connects(), {starting, connecting, {RASCS_Connected, 0}}},
      {"busy", FakeDialUpBackend::Busy(), {starting, connecting, {kDialStateConnecting, kDialErrBusy}}},
      {"wrong password", FakeDialUpBackend::WrongPassword(),
       {starting, connecting, {kDialStateConnecting, kDialErrAuthentication}}},
      {"no answer", FakeDialUpBackend::NoAnswer(milliseconds(30)),
       {starting, connecting, {kDialStateConnecting, kDialErrNoAnswer}}},
      {"dropped later", FakeDialUpBackend::DroppedLater(milliseconds(30)),
       {starting, connecting, {RASCS_Connected, 0}, {RASCS_Disconnected, kDialErrDropped}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layer and fake for each case keep the counts separate: the checks below expect
    // exactly one dial and one hang-up.
    DialUpLayer& layer = MakeLayer();
    fake_->AddEntry("Provider", c.script);
    DialEvents events;

    HRASCONN handle = 0;
    // The entry is found without regard to case; the backend gets its own spelling.
    ASSERT_EQ(layer.Dial(Params("PROVIDER"), events.Notifier(), &handle), 0u);
    EXPECT_NE(handle, 0u);
    ASSERT_TRUE(events.WaitFor(c.expected.size()));
    EXPECT_EQ(events.events, c.expected);
    EXPECT_TRUE(events.NotifierOffGuiThread());

    ASSERT_EQ(fake_->Dials().size(), 1u);
    const RasDialParams got = fake_->Dials()[0];
    EXPECT_EQ(got.szEntryName, "Provider");
    EXPECT_EQ(got.szUserName, "fax");
    EXPECT_EQ(got.szPassword, "s3cret");
    EXPECT_EQ(got.szCallbackNumber, "*");
    EXPECT_EQ(got.szDomain, "*");

    // A failed dial keeps its handle until it is hung up, so this returns 0 for the busy case too
    // and still reaches the backend.
    EXPECT_EQ(layer.HangUp(handle), 0u);
    EXPECT_EQ(fake_->HangUps(), std::vector<std::string>{"Provider"});
    // Delivers anything that was posted late, so that the unchanged size really means silence.
    ProcessMessages();
    EXPECT_EQ(events.events.size(), c.expected.size()) << "nothing after the hang-up";
  }
}

TEST_F(DialUpTest, UnknownEntryIsReportedThroughTheNotifier) {
  DialUpLayer& layer = MakeLayer();
  DialEvents events;
  HRASCONN handle = 0;
  // An unknown name is not refused by Dial itself: it returns 0 and a handle, and the error
  // follows as the first and only event.
  ASSERT_EQ(layer.Dial(Params("Nowhere"), events.Notifier(), &handle), 0u);
  ASSERT_TRUE(events.WaitFor(1));
  EXPECT_EQ(events.events, (std::vector<Event>{{kDialStateStarting, kDialErrUnknownEntry}}));
  EXPECT_EQ(layer.HangUp(handle), 0u);
  // The hang-up above succeeded without reaching the backend, which had no such entry to take
  // down.
  EXPECT_TRUE(fake_->HangUps().empty());

  // A missing notifier leaves no way to report later, so this error comes from the return value,
  // and the handle is set to 0.
  EXPECT_EQ(layer.Dial(Params("Provider"), nullptr, &handle), kDialErrBadParameter);
  EXPECT_EQ(handle, 0u);
}

TEST_F(DialUpTest, HangUpStopsTheWorkerAndIsSafeTwice) {
  DialUpLayer& layer = MakeLayer();
  // Far longer than any wait in the test, so only the hang-up can end this dial.
  fake_->AddEntry("Provider", FakeDialUpBackend::NoAnswer(std::chrono::minutes(10)));
  DialEvents events;
  HRASCONN handle = 0;
  ASSERT_EQ(layer.Dial(Params("Provider"), events.Notifier(), &handle), 0u);
  ASSERT_TRUE(events.WaitFor(2));  // starting, connecting: now ringing for ten minutes
  EXPECT_EQ(fake_->RunningDials(), 1);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(layer.HangUp(handle), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(fake_->RunningDials(), 0) << "the worker has returned";
  // The first hang-up made the layer forget the handle. The repeat and the handle 0 are both
  // refused, and neither reaches the backend, whose count stays at 1.
  EXPECT_EQ(layer.HangUp(handle), kDialErrUnknownConnection);
  EXPECT_EQ(layer.HangUp(0), kDialErrUnknownConnection);
  EXPECT_EQ(fake_->HangUps().size(), 1u);
  ProcessMessages();
  EXPECT_EQ(events.events.size(), 2u);
}

TEST_F(DialUpTest, DestroyingTheLayerStopsWorkersWithoutHangingUp) {
  MakeLayer();
  fake_->AddEntry("Provider", FakeDialUpBackend::NoAnswer(std::chrono::minutes(10)));
  DialEvents events;
  HRASCONN handle = 0;
  ASSERT_EQ(layer_->Dial(Params("Provider"), events.Notifier(), &handle), 0u);
  ASSERT_TRUE(events.WaitFor(2));
  EXPECT_EQ(fake_->RunningDials(), 1);
  // The running count is read straight afterwards with no wait, so the destructor must not return
  // before the worker has. The test uses layer_ throughout because a reference would dangle from
  // here on.
  layer_.reset();
  EXPECT_EQ(fake_->RunningDials(), 0);
  EXPECT_TRUE(fake_->HangUps().empty()) << "the program ends without hanging up";
  ProcessMessages();
  EXPECT_EQ(events.events.size(), 2u);
}

TEST_F(DialUpTest, OpenConnectionsKeepTheirHandlesUntilHungUp) {
  DialUpLayer& layer = MakeLayer();
  fake_->AddEntry("Office", FakeDialUpBackend::Connects(), /*connected=*/true);
  fake_->AddEntry("Provider", FakeDialUpBackend::Connects());

  std::vector<RasConnection> open;
  ASSERT_EQ(layer.EnumConnections(&open), 0u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].szEntryName, "Office");
  // The layer did not dial this connection, so it has to make up a handle when it first lists it
  // and remember it for the next listing.
  const HRASCONN office = open[0].hrasconn;
  EXPECT_NE(office, 0u);
  ASSERT_EQ(layer.EnumConnections(&open), 0u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].hrasconn, office) << "the same connection, the same handle";

  // A dialled connection is listed under its dial's handle once it stands.
  DialEvents events;
  HRASCONN dialled = 0;
  ASSERT_EQ(layer.Dial(Params("Provider"), events.Notifier(), &dialled), 0u);
  // Three events are starting, connecting and connected; the listing is asked for only after the
  // last of them.
  ASSERT_TRUE(events.WaitFor(3));
  ASSERT_EQ(layer.EnumConnections(&open), 0u);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1].szEntryName, "Provider");
  EXPECT_EQ(open[1].hrasconn, dialled);

  // A connection found open is taken down by its hang-up like a dialled one.
  EXPECT_EQ(layer.HangUp(office), 0u);
  EXPECT_EQ(layer.HangUp(dialled), 0u);
  EXPECT_EQ(fake_->HangUps(), (std::vector<std::string>{"Office", "Provider"}));
  ASSERT_EQ(layer.EnumConnections(&open), 0u);
  EXPECT_TRUE(open.empty());
}

TEST_F(DialUpTest, ABackendThatCannotListAddsNothing) {
  auto fake = std::make_unique<FakeDialUpBackend>();
  fake->AddEntry("Provider", FakeDialUpBackend::Connects(), true);
  fake->SetListError(kDialErrNoService);
  // Stays valid after the move below, because moving a unique_ptr leaves the object where it is.
  // The layer owns it from then on.
  FakeDialUpBackend* failing = fake.get();
  std::vector<std::unique_ptr<DialUpBackend>> backends;
  backends.push_back(std::make_unique<AlwaysConnectedBackend>());
  backends.push_back(std::move(fake));
  DialUpLayer layer(std::move(backends));

  std::vector<std::string> names;
  // One backend that answers is enough for the result 0; the error of the other one is not
  // reported.
  EXPECT_EQ(layer.EnumEntries(&names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{kAlwaysConnectedEntry});
  std::vector<RasConnection> open;
  EXPECT_EQ(layer.EnumConnections(&open), 0u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].szEntryName, kAlwaysConnectedEntry);

  failing->SetListError(0);
  EXPECT_EQ(layer.EnumEntries(&names), 0u);
  // The names follow the order in which the backends were given to the layer, and the recovered
  // backend is asked afresh.
  EXPECT_EQ(names, (std::vector<std::string>{kAlwaysConnectedEntry, "Provider"}));

  // With every backend failing, the first one's error is the result.
  MakeLayer();
  // This layer has a single backend, so its failure is the failure of all. Both lists still hold
  // earlier results, so finding them empty shows that a failed call clears its output.
  fake_->SetListError(kDialErrNoService);
  EXPECT_EQ(layer_->EnumEntries(&names), kDialErrNoService);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(layer_->EnumConnections(&open), kDialErrNoService);
  EXPECT_TRUE(open.empty());
}

// The requests return at once and answer on the asking thread, from its
// message loop; a requested hang-up silences the dial at once and takes the
// connection down on the layer's thread.
TEST_F(DialUpTest, RequestsAnswerLaterOnTheAskingThread) {
  DialUpLayer& layer = MakeLayer();
  fake_->AddEntry("Office", FakeDialUpBackend::Connects(), /*connected=*/true);
  fake_->AddEntry("Provider", FakeDialUpBackend::NoAnswer(std::chrono::minutes(10)));

  std::vector<std::string> answers;
  layer.RequestEntries([&](std::uint32_t error, std::vector<std::string> names) {
    EXPECT_TRUE(IsGuiThread());
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"Office", "Provider"}));
    answers.push_back("entries");
  });
  layer.RequestConnections([&](std::uint32_t error, std::vector<RasConnection> open) {
    EXPECT_TRUE(IsGuiThread());
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].szEntryName, "Office");
    answers.push_back("connections");
  });
  // Waits for the layer's thread to finish the work without running this thread's message loop, so
  // the answers are ready but not yet delivered.
  ASSERT_TRUE(layer.WaitForRequests(milliseconds(10000)));
  EXPECT_TRUE(answers.empty()) << "answered inside the call, not from the message loop";
  ASSERT_TRUE(RunMessagesUntil([&] { return answers.size() == 2; }, milliseconds(10000)));
  EXPECT_EQ(answers, (std::vector<std::string>{"entries", "connections"}));

  DialEvents events;
  HRASCONN handle = 0;
  ASSERT_EQ(layer.Dial(Params("Provider"), events.Notifier(), &handle), 0u);
  ASSERT_TRUE(events.WaitFor(2));  // ringing for ten minutes
  std::vector<std::uint32_t> results;
  EXPECT_EQ(layer.RequestHangUp(handle, [&](std::uint32_t error) { results.push_back(error); }), 0u);
  // The callback may be left out. The handle is already refused here, although the first request
  // may still be at work on the layer's thread.
  EXPECT_EQ(layer.RequestHangUp(handle), kDialErrUnknownConnection) << "forgotten at once";
  ASSERT_TRUE(RunMessagesUntil([&] { return !results.empty(); }, milliseconds(10000)));
  EXPECT_EQ(results, std::vector<std::uint32_t>{0});
  EXPECT_EQ(fake_->RunningDials(), 0);
  EXPECT_EQ(fake_->HangUps(), std::vector<std::string>{"Provider"});
  ProcessMessages();
  EXPECT_EQ(events.events.size(), 2u) << "nothing after the hang-up";

  // A request still queued when the layer goes is run; its answer dropped.
  ASSERT_EQ(layer.Dial(Params("Provider"), events.Notifier(), &handle), 0u);
  // The list still holds two events from the first dial, so the second dial's starting and
  // connecting make four.
  ASSERT_TRUE(events.WaitFor(4));
  bool answered = false;
  layer.RequestHangUp(handle, [&](std::uint32_t) { answered = true; });
  // The destructor finishes the queued hang-up, which gives the second "Provider" in the list. The
  // message loop runs only afterwards, and by then the answer has been dropped.
  layer_.reset();
  EXPECT_EQ(fake_->HangUps(), (std::vector<std::string>{"Provider", "Provider"}));
  ProcessMessages();
  EXPECT_FALSE(answered);
}

TEST_F(DialUpTest, AlwaysConnectedEntry) {
  // The program's layer on a machine without nmcli: this one entry.
  const char* path = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer from getenv. A null pointer becomes an empty
  // string, as std::string cannot be built from null.
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  DialUpLayer& program = CurrentDialUpLayer();
  // Restored straight after the call, since the environment is shared by the whole process.
  setenv("PATH", saved.c_str(), 1);
  std::vector<std::string> names;
  ASSERT_EQ(program.EnumEntries(&names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"Always Connected"});

  std::vector<RasConnection> open;
  ASSERT_EQ(program.EnumConnections(&open), 0u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].szEntryName, "Always Connected");
  EXPECT_EQ(program.HangUp(open[0].hrasconn), 0u);

  // Dialled, it is connected at once, and stays up after the hang-up.
  DialEvents events;
  HRASCONN handle = 0;
  ASSERT_EQ(program.Dial(Params("always connected"), events.Notifier(), &handle), 0u);
  // Two events, not three: this entry goes from starting to connected without a connecting state.
  ASSERT_TRUE(events.WaitFor(2));
  EXPECT_EQ(events.events, (std::vector<Event>{{kDialStateStarting, 0}, {RASCS_Connected, 0}}));
  EXPECT_EQ(program.HangUp(handle), 0u);
  ASSERT_EQ(program.EnumConnections(&open), 0u);
  EXPECT_EQ(open.size(), 1u);

  // A layer installed for tests replaces it, and uninstalling restores it.
  DialUpLayer& mine = MakeLayer();
  // Returns the layer installed before, which is null here because the program's own layer does
  // not count as installed. The next swap returns &mine, and it has to come before the fixture
  // destroys that layer.
  EXPECT_EQ(SetDialUpLayer(&mine), nullptr);
  EXPECT_EQ(&CurrentDialUpLayer(), &mine);
  EXPECT_EQ(SetDialUpLayer(nullptr), &mine);
  EXPECT_EQ(&CurrentDialUpLayer(), &program);
}

TEST_F(DialUpTest, ErrorStrings) {
  EXPECT_EQ(DialUpLayer::ErrorString(kDialErrBusy), "The line is busy.");
  EXPECT_EQ(DialUpLayer::ErrorString(kDialErrAuthentication), "The user name or password was not accepted.");
  // A code without a text of its own gets a general message that ends in its decimal number.
  EXPECT_EQ(DialUpLayer::ErrorString(999), "Unknown dial-up error 999");
}

}  // namespace
}  // namespace platform
