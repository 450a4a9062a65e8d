// The modem command layer, the receive preparations, the hang-up and the
// session base on the fake device with a scripted modem.
#include <gtest/gtest.h>

#include <map>

#include "fax/apf_writer.h"
#include "fax/fax_session.h"
#include "fax/modem_commands.h"
#include "fax/receive_modem.h"
#include "fax_test_support.h"

namespace {

using fax_test::Event;

// Answers "OK" to everything, or what `special` says for a command.
fax_test::AnsweringModem::Answer Answers(std::map<std::string, std::string> special) {
  // The map is captured by value because the returned function is called long after the parameter
  // of Answers is gone.
  return [special](const std::string& command) -> std::string {
    auto it = special.find(command);
    return it != special.end() ? it->second : "\r\nOK\r\n";
  };
}

class ModemTest : public ::testing::Test {
 protected:
  // The modem works on the device of engine_, so engine_ has to be declared first: members are
  // built in that order and destroyed in reverse, which takes the modem away before its device.
  ModemTest() : modem_(engine_.device_ptr()) {}
  fax::TReceiveRecord& rec() { return engine_.rec(); }
  fax::TSessionData& sd() { return engine_.sd(); }
  fax_test::EngineFixture engine_;
  fax_test::AnsweringModem modem_;
};

TEST(SetModemInitTest, Table) {
  std::unique_ptr<fax::TReceiveRecord> rec;
  fax::InitReceiveRecord(rec, "", nullptr, 0);
  const std::string forty(40, 'x');
  const struct {
    std::string in, out;
  } cases[] = {
      {"atz", "ATZ"},
      {"&F1", "AT&F1"},
      {"", ""},
      {forty, "AT" + std::string(38, 'X')},
      {"AT" + forty, "AT" + std::string(38, 'X')},
      // Windows-1252: accented letters, and the four whose capitals lie
      // elsewhere in the page; the division sign, sharp s and micro stay.
      {"at\xE0\xE9\xFE\x9A\x9C\x9E\xFF", "AT\xC0\xC9\xDE\x8A\x8C\x8E\x9F"},
      {"at\xF7\xDF\xB5\xC9", "AT\xF7\xDF\xB5\xC9"},
  };
  for (const auto& c : cases) {
    fax::SetModemInit(*rec, "previous");
    fax::SetModemInit(*rec, c.in);
    EXPECT_EQ(rec->SessionData->ModemInit.str(), c.out) << c.in;
  }
}

TEST_F(ModemTest, ExecModemCommandAnswers) {
  // An echoed command is passed over, and the first real line is the one kept. For the information
  // case that is "0,1,2,8", not the OK after it. ERROR makes the call return false but still stays
  // readable in Response.
  const struct {
    const char* name;
    std::string answer;
    bool result;
    std::string response;
  } cases[] = {
      {"ok", "\r\nOK\r\n", true, "OK"},
      {"echo", "AT+FCLASS=1\r\r\nOK\r\n", true, "OK"},
      {"error", "\r\nERROR\r\nleft over", false, "ERROR"},
      {"information", "\r\n0,1,2,8\r\n\r\nOK\r\n", true, "0,1,2,8"},
  };
  for (const auto& c : cases) {
    modem_.SetAnswer(Answers({{"AT+FCLASS=1", c.answer}}));
    EXPECT_EQ(fax::ExecModemCommand(rec(), "AT+FCLASS=1"), c.result) << c.name;
    EXPECT_EQ(sd().Response.str(), c.response) << c.name;
    platform::DelayMs(100);  // whatever the modem still sends...
    fax::DrainInput(rec());
    // Delivery is held during an exchange. It must be released after a failed answer as well as a
    // good one, or triggers would stay held from then on.
    EXPECT_FALSE(engine_.dispatcher().EventBusy()) << c.name;
  }
  // ...and the input left after an answer is discarded.
  modem_.SetAnswer(Answers({{"AT", "\r\nERROR\r\nleft over"}}));
  EXPECT_FALSE(fax::ExecModemCommand(rec(), "AT"));
  EXPECT_FALSE(engine_.dispatcher().CharReady());
}

TEST_F(ModemTest, SilentModemFailsAfterTheReplyTime) {
  modem_.SetAnswer([](const std::string&) { return std::string(); });
  platform::TEventTimer started;
  platform::NewTimer(started, 0);
  EXPECT_FALSE(fax::ExecModemCommand(rec(), "AT+FCLASS=1"));
  // Never before the reply time; the bound above only tells a wait that
  // gave up from one that hangs on (a loaded machine is only ever late).
  const std::int32_t ticks = platform::ElapsedTicks(started);
  EXPECT_GE(ticks, 182);
  EXPECT_LT(ticks, 2 * 182);
}

TEST_F(ModemTest, ResponseLineKeepsTheLast128Characters) {
  std::string in;
  for (int i = 0; i < 300; ++i) in.push_back(static_cast<char>('A' + i % 26));
  // LF alone neither completes the line nor is stored, so the 300 letters remain an unfinished
  // line. Its oldest part is given up: what is left are the letters from index 172 on. Only the CR
  // fed afterwards makes the call return true.
  engine_.Feed(in + "\n");
  fax::TResponseLine line;
  EXPECT_FALSE(fax::ReadResponseLine(rec(), line));
  EXPECT_EQ(line.str(), in.substr(300 - 128));
  engine_.Feed("\r");
  EXPECT_TRUE(fax::ReadResponseLine(rec(), line));
}

TEST_F(ModemTest, QueryModulationsAndTheDesiredSpeed) {
  const std::string all = "24,48,72,73,74,96,97,98,121,122,145,146";
  // The query takes the fastest listed rate, index 6 for the full list and 1 if the modem lists
  // nothing. Lowering only ever goes down: "24,48" stays at 2 with 9600 desired, the full list
  // drops from 6 to 4, and a wish of 1200, below every rate, stops at 1.
  const struct {
    std::string list;
    std::uint16_t desired;
    int after_query, after_lowering;
  } cases[] = {
      {all, 9600, 6, 4},        {all, 14400, 6, 6},       {"24,48,72,96", 14400, 4, 4},
      {"24,48", 9600, 2, 2},    {"", 9600, 1, 1},         {all, 4800, 6, 2},
      {all, 1200, 6, 1},
  };
  for (const auto& c : cases) {
    const std::string reply = c.list.empty() ? "\r\nOK\r\n" : "\r\n" + c.list + "\r\n\r\nOK\r\n";
    modem_.SetAnswer(Answers({{"AT+FRM=?", reply}}));
    sd().DesiredBPS = c.desired;
    fax::QueryModulations(rec());
    EXPECT_EQ(sd().ModIndex, c.after_query) << c.list;
    fax::LowerModIndexToDesired(rec());
    EXPECT_EQ(sd().ModIndex, c.after_lowering) << c.list;
    // Clears whatever is left of the reply, such as the OK after the list, before it can be taken
    // for the answer to the next case's first command.
    fax::DrainInput(rec());
  }
  // A refused "AT+FCLASS=1" changes nothing.
  sd().ModIndex = 5;
  modem_.SetAnswer(Answers({{"AT+FCLASS=1", "\r\nERROR\r\n"}}));
  fax::QueryModulations(rec());
  EXPECT_EQ(sd().ModIndex, 5);
}

TEST_F(ModemTest, InitReceiveModemCommandOrder) {
  modem_.SetAnswer(Answers({{"AT+FRM=?", "\r\n24,48,72,96,121,145\r\n\r\nOK\r\n"}}));
  EXPECT_TRUE(fax::InitReceiveModem(rec()));
  EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATE0Q0V1X4S0=0S2=43", "AT+FCLASS=1",
                                                         "AT+FCLASS=1", "AT+FRM=?"}));
  // The modem lists 145, which alone would give index 6. The preparation also applies the default
  // wish of 9600 and so ends at 4.
  EXPECT_EQ(sd().ModIndex, 4);
  EXPECT_TRUE(sd().ModemReady);
  // DTR and RTS dropped, then raised, before the first command.
  const auto timeline = engine_.device().Timeline();
  ASSERT_GE(timeline.size(), 3u);
  EXPECT_EQ(timeline[0].what, "DTR0RTS0");
  EXPECT_EQ(timeline[1].what, "DTR1RTS1");
  EXPECT_GE(timeline[1].micros - timeline[0].micros, 500'000);
  EXPECT_GE(timeline[2].micros - timeline[1].micros, 500'000);

  // With the modem ready, the session preparation skips the init strings.
  fax::SetModemInit(rec(), "ATZ");
  // ModemReady from the first run lets this call leave out both the base init string and the ATZ
  // just stored. Class and modulations are still asked for again, which is why the list from the
  // fifth command on has only three entries.
  EXPECT_EQ(fax::PrepareReceiveSession(rec()), 0);
  const auto commands = modem_.Commands();
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 4, commands.end()),
            (std::vector<std::string>{"AT+FCLASS=1", "AT+FCLASS=1", "AT+FRM=?"}));
  EXPECT_TRUE(engine_.fr().InSession);
  EXPECT_EQ(engine_.fr().LastError, 0);
  EXPECT_EQ(rec().State, fax::rfInit);
}

TEST_F(ModemTest, InitStringFirstAndBaseInitErrorFails) {
  fax::SetModemInit(rec(), "atz");
  // ATZ is accepted and the base string refused. Preparation stops there, so no AT+FCLASS=1
  // follows, and ModemReady stays false.
  modem_.SetAnswer(Answers({{"ATE0Q0V1X4S0=0S2=43", "\r\nERROR\r\n"}}));
  EXPECT_FALSE(fax::InitReceiveModem(rec()));
  EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ", "ATE0Q0V1X4S0=0S2=43"}));
  EXPECT_EQ(engine_.fr().LastError, fax::kErrModemInit);
  EXPECT_EQ(engine_.window().Events(),
            (std::vector<Event>{{fax::kMsgFaxError, static_cast<std::uint16_t>(-8063)}}));
  EXPECT_FALSE(sd().ModemReady);
  EXPECT_FALSE(engine_.dispatcher().EventBusy());

  // The session preparation fails the same way and does not start a session.
  EXPECT_EQ(fax::PrepareReceiveSession(rec()), 0);
  EXPECT_EQ(engine_.fr().LastError, fax::kErrModemInit);
  EXPECT_FALSE(engine_.fr().InSession);
}

std::atomic<int> g_deliveries{0};
// The handler receives nothing but the message values, so the count has to be a global, and the
// test must zero it before registering.
void CountDeliveries(std::uint32_t msg, std::uint32_t, std::uint32_t) {
  if (msg == platform::kTriggerTimer) ++g_deliveries;
}

TEST_F(ModemTest, ExchangeServesPostedMessagesWhileDeliveryIsHeld) {
  platform::Dispatcher& d = engine_.dispatcher();
  g_deliveries = 0;
  d.RegisterProcTriggerHandler(CountDeliveries);
  const int timer = d.AddTimerTrigger();
  bool nested_ran = false;
  bool busy_inside = false;
  const platform::EndpointId other = platform::CreateEndpoint(
      "other", [&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        nested_ran = true;
        busy_inside = d.EventBusy();
        return 0;
      });
  // The modem answers well after the timer has fired; what was delivered
  // by then is read while the exchange still waits (once it returns, the
  // held trigger may be delivered at any moment).
  std::atomic<int> delivered_during_wait{-1};
  modem_.SetAnswer([&](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    delivered_during_wait = g_deliveries.load();
    return std::string("\r\nOK\r\n");
  });
  d.SetTimerTrigger(timer, 5, true);  // fires after the command went out, while waiting
  platform::PostMessage(other, platform::WM_USER + 1, 0, 0);
  EXPECT_TRUE(fax::ExecModemCommand(rec(), "AT"));
  EXPECT_TRUE(nested_ran);
  EXPECT_TRUE(busy_inside);
  EXPECT_EQ(delivered_during_wait, 0);  // the timer fired during the wait, held
  for (int i = 0; i < 100 && g_deliveries == 0; ++i) platform::DelayTicks(1);
  EXPECT_EQ(g_deliveries, 1);  // and delivered once delivery resumed
  d.DeregisterProcTriggerHandler(CountDeliveries);
  platform::DestroyEndpoint(other);
}

TEST_F(ModemTest, HangUpSequenceInOrder) {
  // A modem that says nothing must not stop the sequence: the line changes, the escape and ATH go
  // out without waiting for an OK.
  modem_.SetAnswer([](const std::string&) { return std::string(); });
  platform::TEventTimer started;
  platform::NewTimer(started, 0);
  fax::HangUpModem(rec());
  const auto t = engine_.device().Timeline();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].what, "DTR0RTS0");
  EXPECT_EQ(t[1].what, "DTR1RTS1");
  EXPECT_EQ(t[2].what, "+++");
  EXPECT_EQ(t[3].what, "ATH\r");
  EXPECT_GE(t[1].micros - t[0].micros, 500'000);
  EXPECT_GE(t[2].micros - t[1].micros, 1'500'000);  // 500 ms high, then 1000 ms
  // Writes are stamped when the writer thread hands them to the device, which
  // can lag the engine's call under load (the stamp is only ever late), so the
  // pause after "+++" is measured from the line change, stamped on the calling
  // thread: 500 ms + 1000 ms, "+++", 1000 ms, then the command's 100 ms.
  EXPECT_GE(t[3].micros - t[1].micros, 2'600'000);
  // 4100 ms come to 74 ticks with this conversion. The pauses checked above add up to 3100 ms (500
  // + 500 + 1000 + 1000 + 100), so the call has to take about a second longer than the way to ATH.
  EXPECT_GE(platform::ElapsedTicks(started), 4100 * 1675 / 92000);
}

TEST_F(ModemTest, SwitchBaudRateThroughTheInitRate) {
  // The rates the port was set to since `from`, repeats of one rate joined.
  auto rates_since = [&](std::size_t from) {
    std::vector<std::int32_t> out;
    const auto events = engine_.device().LineEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
      // The device also records events that are not rate settings. They carry no rate to compare
      // and are left out.
      if (events[i].kind != platform::FakeSerialDevice::LineEvent::kLine) continue;
      if (out.empty() || out.back() != events[i].line.baud) out.push_back(events[i].line.baud);
    }
    return out;
  };
  // The event list keeps growing and is not cleared, so each step remembers its length and looks
  // only at what came later.
  std::size_t mark = engine_.device().LineEvents().size();
  fax::SwitchBaudRate(rec(), false);
  fax::SwitchBaudRate(rec(), true);
  for (std::int32_t baud : rates_since(mark)) EXPECT_EQ(baud, 19200);
  EXPECT_EQ(engine_.device().baud(), 19200);

  mark = engine_.device().LineEvents().size();
  // Sets 9600 as the init rate and 38400 as the normal one and goes to the init rate at once. The
  // switch to the normal rate below passes through 19200 before it reaches 38400.
  fax::SetFaxBaudRates(rec(), 9600, 38400, true);
  std::vector<std::int32_t> to_init = rates_since(mark);
  EXPECT_EQ(to_init.back(), 9600);
  EXPECT_TRUE(sd().AtInitBaud);
  mark = engine_.device().LineEvents().size();
  fax::SwitchBaudRate(rec(), true);
  EXPECT_EQ(rates_since(mark), (std::vector<std::int32_t>{19200, 38400}));
  EXPECT_FALSE(sd().AtInitBaud);
}

// ---- the session base with a stub state machine ----

struct StubMachine {
  // The session takes a plain function as its machine, so what the stub needs is static. The
  // SessionTest constructor sets the record and zeroes the call count for each test; Run uses the
  // pointer at once, so it must be set before a session starts.
  static inline fax::TReceiveRecord* rec = nullptr;
  static inline std::atomic<int> calls{0};
  // 99 cannot be mistaken for the zeros of the starting call, so the checks fail if Run was never
  // entered.
  static inline std::uint32_t first_msg = 99, first_wparam = 99, first_lparam = 0;
  static void Run(std::uint32_t msg, std::uint32_t wparam, std::uint32_t lparam) {
    if (calls++ == 0) {
      first_msg = msg;
      first_wparam = wparam;
      first_lparam = lparam;
    }
    fax::TFaxRecord& fr = *rec->FaxRecord;
    if (msg == platform::kTriggerTimer && wparam == static_cast<std::uint32_t>(fr.StatusTrigger)) {
      fax::SendFaxStatus(*rec, false, false);
      // The trigger is set again after each report. The periodic status depends on this line;
      // without it only one report would come.
      fr.Dispatcher->SetTimerTrigger(fr.StatusTrigger, fax::SecsToTicks(fr.StatusInterval), true);
    }
  }
};

// Reports failure as the real preparation does: the error is sent, the return value stays 0. The
// session has to notice it some other way than by the result.
std::int32_t FailingPrep(fax::TReceiveRecord& rec) {
  fax::SendFaxError(rec, fax::kErrModemInit);
  return 0;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    StubMachine::rec = &engine_.rec();
    StubMachine::calls = 0;
  }
  void PumpFor(int clock_ms) {
    // The condition is never true, so the loop runs for the full time. The window receives posted
    // notifications only while messages are being run.
    platform::RunMessagesUntil([] { return false; }, std::chrono::milliseconds(clock_ms));
  }
  fax_test::EngineFixture engine_;
};

TEST_F(SessionTest, RunsTheMachineAtOnceAndReportsStatusPeriodically) {
  platform::TEventTimer started;
  platform::NewTimer(started, 0);
  fax::StartFaxSession(engine_.rec(), nullptr, &StubMachine::Run);
  EXPECT_EQ(StubMachine::calls, 1);
  EXPECT_EQ(StubMachine::first_msg, 0u);
  EXPECT_EQ(StubMachine::first_wparam, 0u);
  EXPECT_EQ(StubMachine::first_lparam,
            static_cast<std::uint32_t>(engine_.dispatcher().Handle()) << 16);
  EXPECT_EQ(engine_.dispatcher().GetDataPointer(2), &engine_.rec());
  // Three periodic reports, each a StatusInterval (18 ticks) after the one
  // before, never sooner.
  ASSERT_TRUE(platform::RunMessagesUntil([&] { return engine_.window().Events().size() >= 3; },
                                         std::chrono::seconds(60)));
  EXPECT_GE(platform::ElapsedTicks(started), 3 * 18);
  const auto events = engine_.window().Events();
  for (const Event& e : events) EXPECT_EQ(e, (Event{fax::kMsgFaxStatus, 0}));
  fax::EndFaxSession(engine_.rec());
  PumpFor(50);
  EXPECT_EQ(engine_.window().Events().back(), (Event{fax::kMsgFaxFinish, 0}));
  EXPECT_FALSE(engine_.fr().HandlerRegistered);
}

TEST_F(SessionTest, TriggerAllocationFailure) {
  platform::Dispatcher& d = engine_.dispatcher();
  // Leaves exactly four free triggers, fewer than a session needs, so the start fails after taking
  // some. The failure comes before the preparation: FailingPrep is passed, yet its error does not
  // appear.
  for (int i = 0; i < platform::kMaxTriggers - 4; ++i) ASSERT_GT(d.AddTimerTrigger(), 0);
  fax::StartFaxSession(engine_.rec(), &FailingPrep, &StubMachine::Run);
  PumpFor(50);
  const std::uint16_t code = static_cast<std::uint16_t>(fax::kErrNoMoreTriggers);
  EXPECT_EQ(engine_.window().Events(),
            (std::vector<Event>{{fax::kMsgFaxError, code}, {fax::kMsgFaxFinish, code}}));
  EXPECT_EQ(StubMachine::calls, 0);
  // The four triggers that were allocated are free again.
  for (int i = 0; i < 4; ++i) EXPECT_GT(d.AddTimerTrigger(), 0);
  // A fifth allocation must fail. Together with the loop above it shows that exactly the four
  // triggers came back.
  EXPECT_EQ(d.AddTimerTrigger(), platform::kErrNoMoreTriggers);
}

TEST_F(SessionTest, FailedPreparation) {
  fax::StartFaxSession(engine_.rec(), &FailingPrep, &StubMachine::Run);
  PumpFor(50);
  const std::uint16_t code = static_cast<std::uint16_t>(fax::kErrModemInit);
  EXPECT_EQ(engine_.window().Events(),
            (std::vector<Event>{{fax::kMsgFaxError, code},
                                {fax::kMsgFaxStatus, 2},
                                {fax::kMsgFaxFinish, code}}));
  EXPECT_EQ(StubMachine::calls, 0);
  EXPECT_FALSE(engine_.fr().HandlerRegistered);
}

TEST_F(SessionTest, UnansweredNotificationsArriveLateAndQueriesFallBack) {
  fax_test::TempDir dir;
  engine_.fr().DestinationDir.Assign(dir.path());
  engine_.fr().FallbackNaming = fax::fnmByCount;
  engine_.window().accept = false;  // would refuse, had it answered in time
  bool accepted = false, created = false;
  // The engine runs on its own thread because this one has to play the busy GUI: it blocks in join
  // and answers nothing. With no answer in time, the call counts as accepted and the file name
  // comes from the counter. Both results are read only after the join.
  std::thread engine_thread([&] {
    fax::SendFaxStatus(engine_.rec(), true, false);
    fax::SendFaxLog(engine_.rec(), fax::lfaxReceiveStart);
    accepted = fax::SendFaxAccept(engine_.rec());
    created = fax::CreateApfFile(engine_.rec());
    fax::SendFaxError(engine_.rec(), fax::kErrFatalTimeout);
  });
  engine_thread.join();  // the GUI thread is busy meanwhile and answers nothing
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(created);
  EXPECT_EQ(engine_.fr().FaxFileName.str(), dir.File("FAX0001.APF"));
  EXPECT_TRUE(engine_.window().Events().empty());
  PumpFor(50);
  // The notifications arrive late and in order; the two queries were withdrawn.
  EXPECT_EQ(engine_.window().Events(),
            (std::vector<Event>{{fax::kMsgFaxStatus, 1},
                                {fax::kMsgFaxLog, fax::lfaxReceiveStart},
                                {fax::kMsgFaxError, static_cast<std::uint16_t>(-6006)}}));
  // Closes the file before dir goes out of scope.
  fax::CloseApfFile(engine_.rec());
}

TEST(StatusTextTest, Table) {
  char buffer[80];
  EXPECT_STREQ(fax::FaxStatusText(buffer, 20), "Waiting for incoming call");
  EXPECT_STREQ(fax::FaxStatusText(buffer, 43), "Finished");
  // The codes without a text include gaps within the range, such as 9 and 29, as well as values
  // outside it. They give an empty string, not a null pointer.
  for (std::int16_t code : {0, 9, 44, -1, 29}) EXPECT_STREQ(fax::FaxStatusText(buffer, code), "");
  EXPECT_STREQ(fax::ReceiveStateName(fax::rfNone), "rfNone");
  EXPECT_STREQ(fax::ReceiveStateName(fax::rf1WaitDCN), "rf1WaitDCN");
  EXPECT_STREQ(fax::ReceiveStateName(fax::rfDone), "rfDone");
}

}  // namespace
