// The modem selection: lines and direct ports found on a machine (a scratch
// tree standing in for /dev and /sys), the selection dialog answered by a
// script and by clicks on the real window, and the passthrough call opening
// a pseudo-terminal on the port.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/core/message_loop.h"
#include "platform/core/serial_device.h"
#include "platform/services/config_folder.h"
#include "platform/services/device_selection_dialog.h"
#include "platform/services/modem_lines.h"
#include "platform/services/tapi_device.h"
#include "platform/ui/grab.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace platform {

// Builds a fake device tree, scans it, and drives a TFxTapiDevice bound to a TFxComPort over it.
// Machine holds the tree and the scan roots, Furnish fills it, and the fixture hands the roots to
// the device. The constants kLines and kPorts describe exactly what Furnish creates, so they
// change together. A selection is modal: its answer, a ScriptedSelection or a WhenDialogShows
// callback, has to be in place before SelectDevice is called. The passthrough tests overwrite the
// named-device list so that a line leads to a pseudo-terminal, then watch the open and close
// events and the port's state.
void PrintTo(const ModemLine& l, std::ostream* os) { *os << l.name << " -> " << l.device; }

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A machine's devices in a scratch folder: dev/, sys/class/tty/ and the
// named-device list.
class Machine {
 public:
  // Creating dev/serial/by-id also creates dev itself. The named-device list is only given a path
  // here, so a Machine has no list file until NamedDevices writes one.
  Machine() {
    fs::create_directories(dir.File("dev/serial/by-id"));
    fs::create_directories(dir.File("sys"));
    roots.dev = dir.File("dev");
    roots.sys_tty = dir.File("sys");
    roots.named_devices_file = dir.File("modems.conf");
  }
  // The temporary stream creates an empty regular file and closes it at once. The scan therefore
  // works here on plain files, not on character devices.
  void Device(const std::string& name) { std::ofstream(dir.File("dev/" + name)); }
  // Adds the sysfs entry beside the device file. The text in its type file is what separates a
  // usable port ("4") from a ttyS name with no UART ("0").
  void Serial(const std::string& name, const char* uart_type) {
    Device(name);
    fs::create_directories(dir.File("sys/" + name));
    std::ofstream(dir.File("sys/" + name + "/type")) << uart_type << "\n";
  }
  // The target is stored as written and resolves from dev/serial/by-id, so "../../ttyUSB1" means
  // dev/ttyUSB1. It need not exist, which is how a dangling link is made.
  void ById(const std::string& link, const std::string& target) {
    fs::create_symlink(target, dir.File("dev/serial/by-id/" + link));
  }
  // Opening the stream truncates the file, so a second call replaces the whole list. The
  // passthrough tests use this to drop the entries written by Furnish.
  void NamedDevices(const std::string& text) { std::ofstream(roots.named_devices_file) << text; }
  std::string Dev(const std::string& name) const { return roots.dev + "/" + name; }

  test_support::ScratchDir dir{"zylo-lines"};
  DeviceScanRoots roots;
};

// The machine of most tests: three UARTs of five ttyS, two USB modems (one
// with a by-id name), an ACM modem, a dangling by-id link, and a list.
void Furnish(Machine& m) {
  m.Serial("ttyS0", "4");
  m.Serial("ttyS1", "0");  // no UART behind it
  m.Serial("ttyS2", "4");
  // Tells numeric order from text order: sorted as text, ttyS10 would come before ttyS2.
  m.Serial("ttyS10", "4");
  m.Device("ttyS3");  // no sysfs entry
  m.Device("ttyUSB0");
  m.Device("ttyUSB1");
  m.Device("ttyACM0");
  m.ById("usb-USR_56K_Faxmodem-if00", "../../ttyUSB1");
  m.ById("usb-Gone-if00", "../../ttyUSB7");
  // Of these lines three give a device. Spaces around name and path are trimmed, the first
  // "Office" wins over the second, and "a=b=c" splits at its first equals sign into "a" and "b=c".
  // The comment, the blank line, and the lines lacking a separator, a name or a path give nothing.
  m.NamedDevices(
      "# software modems\n"
      "\n"
      "  Fax simulator  =  /dev/pts/9  \n"
      "no separator here\n"
      "= /dev/nameless\n"
      "Pathless =\n"
      "Office = /dev/ttyUSB0\n"
      "Office = /dev/other\n"
      "a=b=c\n");
}

TEST(ModemLinesTest, LinesAndDirectPortsOfAMachine) {
  Machine m;
  Furnish(m);
  // The order is part of the check: list entries as they stand in the file, then by-id links, then
  // plain device names. Being named in the list does not hide a device, so ttyUSB0 appears both as
  // "Office" and under its own path, while a by-id link does replace the plain name.
  const std::vector<ModemLine> expected = {
      {"Fax simulator", "/dev/pts/9"},
      {"Office", "/dev/ttyUSB0"},
      {"a", "b=c"},
      {"usb-USR_56K_Faxmodem-if00", m.Dev("serial/by-id/usb-USR_56K_Faxmodem-if00")},
      {m.Dev("ttyACM0"), m.Dev("ttyACM0")},
      {m.Dev("ttyS0"), m.Dev("ttyS0")},
      {m.Dev("ttyS2"), m.Dev("ttyS2")},
      {m.Dev("ttyS10"), m.Dev("ttyS10")},
      {m.Dev("ttyUSB0"), m.Dev("ttyUSB0")},  // ttyUSB1 is the by-id line
  };
  EXPECT_EQ(ScanModemLines(m.roots), expected);
  EXPECT_EQ(ScanModemLines(m.roots), expected) << "the same names on every scan";
  // A port number is the ttyS number plus one: ttyS0, ttyS2 and ttyS10 give 1, 3 and 11. USB and
  // ACM devices are lines only.
  EXPECT_EQ(ScanDirectPorts(m.roots), (std::vector<int>{1, 3, 11}));

  // By default the list is "modems.conf" in the configuration folder.
  SetConfigFolder(m.dir.path());
  EXPECT_EQ(NamedDevicesFile(), m.dir.path() + "/modems.conf");
  DeviceScanRoots defaults = m.roots;
  // With no list file named in the roots, the scan has to find the same list through the
  // configuration folder, so the expected lines do not change.
  defaults.named_devices_file.clear();
  EXPECT_EQ(ScanModemLines(defaults), expected);
  SetConfigFolder("");

  fs::remove(m.roots.named_devices_file);
  // The three lines lost are "Fax simulator", "Office" and "a", which leaves six.
  EXPECT_EQ(ScanModemLines(m.roots).size(), expected.size() - 3) << "no list, no named lines";
}

// Answers the selection dialog from the test: records what it was shown.
struct ScriptedSelection {
  // The installed callback captures this, so the object must stay where it is and outlive the
  // SelectDevice call. The dialog it displaces is kept for the destructor to put back.
  explicit ScriptedSelection(int answer_index) : answer(answer_index) {
    previous = SetDeviceSelectionDialog([this](const std::vector<std::string>& c, int cur) {
      choices = c;
      current = cur;
      ++shown;
      return answer;
    });
  }
  ~ScriptedSelection() { SetDeviceSelectionDialog(previous); }
  int answer;
  std::vector<std::string> choices;
  // Neither an index nor the -1 that stands for no preselection, so a dialog that was never shown
  // cannot match an expectation.
  int current = -2;
  int shown = 0;
  DeviceSelectionDialog previous;
};

class TapiDeviceTest : public ::testing::Test {
 protected:
  // The fixture never deletes port and tapi itself; both are constructed with &owner. The
  // application object comes first because Qt needs it before any widget is made.
  TapiDeviceTest() {
    testing::App();
    Furnish(machine);
    port = new TFxComPort(&owner);
    port->SetTapiMode(tmOn);
    tapi = new TFxTapiDevice(&owner);
    tapi->SetComPort(port);
    tapi->SetScanRoots(machine.roots);
    // Each handler records whether the port was open at the moment of the event. Tests expect true
    // for an open event and false for a close event, which pins the order of event and state
    // change.
    tapi->OnTapiPortOpen = [this](TComponent* sender) {
      EXPECT_EQ(sender, tapi);
      open_events.push_back(port->Open());
    };
    tapi->OnTapiPortClose = [this](TComponent* sender) {
      EXPECT_EQ(sender, tapi);
      close_events.push_back(port->Open());
    };
  }

  Machine machine;
  TComponent owner{nullptr};
  TFxComPort* port;
  TFxTapiDevice* tapi;
  std::vector<bool> open_events;   // the port's Open at each event
  std::vector<bool> close_events;
};

const std::vector<std::string> kPorts = {"Direct to COM 1", "Direct to COM 3", "Direct to COM 11"};
// Three named lines, one by-id link and five plain device names. In the full list an index i of 9
// or more is the port kPorts[i - 9].
constexpr int kLines = 9;  // lines of the furnished machine, listed before the ports

// Choosing a line sets tmAuto and stores its name but keeps the COM number. Choosing a port sets
// tmOff and the COM number but keeps the name. For example, answer 10 is kPorts[1], so the port
// becomes COM 3 while "Office" stays stored.
TEST_F(TapiDeviceTest, SelectionSetsTheModeAndTheDevice) {
  struct Case {
    const char* name;
    TTapiMode mode_before;
    int com_before;
    std::string selected_before;
    int answer;  // index into the choices, -1 cancel
    // The row the dialog should be given as preselected, -1 for none. With tmAuto and "Office" it
    // is 1, the second line; with tmOff and COM 11 it is 9 + 2 = 11.
    int current;
    TTapiMode mode_after;
    int com_after;
    std::string selected_after;
    bool result;
  } cases[] = {
      {"a line", tmOn, 1, "", 0, -1, tmAuto, 1, "Fax simulator", true},
      {"a direct port keeps the line's name", tmAuto, 1, "Office", kLines + 1, 1, tmOff, 3, "Office", true},
      {"the port chosen before is shown", tmOff, 11, "Office", kLines, kLines + 2, tmOff, 1, "Office", true},
      {"back to a line", tmOff, 3, "Office", 3, kLines + 1, tmAuto, 3, "usb-USR_56K_Faxmodem-if00", true},
      {"cancelled", tmOff, 3, "Office", -1, kLines + 1, tmOff, 3, "Office", false},
      {"a stored name no longer found", tmOn, 1, "Gone", -1, -1, tmOn, 1, "Gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode, number and name are all set again for each case, since a successful selection changes
    // some of them.
    port->SetTapiMode(c.mode_before);
    port->SetComNumber(c.com_before);
    tapi->SetSelectedDevice(c.selected_before);
    ScriptedSelection dialog(c.answer);
    EXPECT_EQ(tapi->SelectDevice(), c.result);
    EXPECT_EQ(dialog.shown, 1);
    // Fatal, because the lines below index into the choices and step kLines entries past their
    // beginning.
    ASSERT_EQ(dialog.choices.size(), static_cast<std::size_t>(kLines) + kPorts.size());
    EXPECT_EQ(dialog.choices[0], "Fax simulator");
    EXPECT_EQ(std::vector<std::string>(dialog.choices.begin() + kLines, dialog.choices.end()), kPorts);
    EXPECT_EQ(dialog.current, c.current);
    EXPECT_EQ(port->TapiMode(), c.mode_after);
    EXPECT_EQ(port->ComNumber(), c.com_after);
    EXPECT_EQ(tapi->SelectedDevice(), c.selected_after);
  }
}

TEST_F(TapiDeviceTest, ShowTapiDevicesAndShowPorts) {
  tapi->SetShowTapiDevices(false);
  {
    // Cancelling leaves the settings alone, so only the offered list matters. The inner scope
    // restores the previous dialog before the next script is installed.
    ScriptedSelection dialog(-1);
    tapi->SelectDevice();
    EXPECT_EQ(dialog.choices, kPorts);
  }
  tapi->SetShowTapiDevices(true);
  tapi->SetShowPorts(false);
  ScriptedSelection dialog(-1);
  tapi->SelectDevice();
  EXPECT_EQ(dialog.choices.size(), static_cast<std::size_t>(kLines));
  // The last entry is a device path, so no port caption follows the lines.
  EXPECT_EQ(dialog.choices.back(), machine.Dev("ttyUSB0"));
}

// Waits for the modal dialog, then runs `answer` on it from the GUI loop.
void WhenDialogShows(std::function<void(QWidget* dialog)> answer) {
  // Both the answer and the timer id live in shared storage: the callback needs the id that
  // StartTimer returns only after the callback has been made, and it outlives this function.
  auto pending = std::make_shared<std::function<void(QWidget*)>>(std::move(answer));
  auto timer = std::make_shared<TimerId>(0);
  *timer = StartTimer(milliseconds(10), true, [pending, timer] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || !*pending) return;
    // The timer is stopped and the answer taken out of pending before it runs. Clicks can process
    // further events, and a tick arriving then must not run the answer a second time.
    StopTimer(*timer);
    auto run = std::move(*pending);
    *pending = nullptr;
    run(dialog);
  });
}

// The caption must match the button's whole text, including any mnemonic ampersand. A missing
// button is recorded as a failure without throwing.
void ClickButton(QWidget* dialog, const QString& caption) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == caption) {
      QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
  }
  ADD_FAILURE() << "no button " << caption.toStdString();
}

TEST_F(TapiDeviceTest, TheDialogAnsweredByClicks) {
  SetDeviceSelectionDialog({});  // the real window
  tapi->SetSelectedDevice("Office");
  std::string preselected, shown_caption;
  // Scheduled before SelectDevice because that call returns only after the dialog is answered. The
  // captured locals are still alive when the callback runs.
  WhenDialogShows([&](QWidget* dialog) {
    shown_caption = dialog->windowTitle().toStdString();
    auto* list = dialog->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    preselected = list->currentItem() ? list->currentItem()->text().toStdString() : "";
    QListWidgetItem* port3 = list->item(kLines + 1);
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. Row kLines + 1 is "Direct to COM 3".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(port3).center());
    ClickButton(dialog, "OK");
  });
  EXPECT_TRUE(tapi->SelectDevice());
  EXPECT_EQ(shown_caption, "Select Device");
  EXPECT_EQ(preselected, "Office");
  EXPECT_EQ(port->TapiMode(), tmOff);
  EXPECT_EQ(port->ComNumber(), 3);

  // Highlights a different row and then cancels: the highlight alone must change neither the mode
  // nor the stored name.
  WhenDialogShows([&](QWidget* dialog) {
    auto* list = dialog->findChild<QListWidget*>();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ClickButton(dialog, "Cancel");
  });
  EXPECT_FALSE(tapi->SelectDevice());
  EXPECT_EQ(port->TapiMode(), tmOff);
  EXPECT_EQ(tapi->SelectedDevice(), "Office");
}

TEST_F(TapiDeviceTest, ScreenshotOfTheDialog) {
  // What a desk machine with a USB fax modem and the simulator would list.
  const std::vector<std::string> choices = {
      "Fax simulator", "usb-U.S.Robotics_USR5637_56K_Faxmodem-if00", "/dev/ttyACM0", "/dev/ttyS0",
      "Direct to COM 1"};
  // The form is built directly, without SelectDevice or a modal loop. Row 1 is preselected, and
  // Choice must still report it after the picture is taken.
  TDeviceSelectionForm form(choices, 1);
  const char* dir = std::getenv("ZYLO_BINARY_DIR");
  const std::string folder = std::string(dir ? dir : ".") + "/artifacts";
  QDir().mkpath(QString::fromStdString(folder));
  const std::string path = folder + "/modem_selection_dialog.png";
  ASSERT_TRUE(GrabToPng(form, path)) << path;
  EXPECT_EQ(form.Choice(), 1);
  std::printf("modem selection dialog picture: %s\n", path.c_str());
}

// Reads what the port wrote from the pseudo-terminal's master side.
std::string ReadMaster(int fd, std::size_t count) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails goes back to the loop condition, so the ten-second deadline
    // is looked at about every 100 ms.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  // May be shorter than count after the deadline, or longer because a read takes up to 64 bytes.
  // Callers compare the whole string, which catches both.
  return got;
}

TEST_F(TapiDeviceTest, PassthroughOpensTheLineOnThePortAndCancelCallClosesIt) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Replaces the furnished list, so "Fax simulator" now leads to the slave side while the test
  // plays the modem on the master side.
  machine.NamedDevices("Fax simulator = " + pty.slave_path() + "\n");
  tapi->SetSelectedDevice("Fax simulator");

  // Becomes true only after OpenPassthrough is back, so an event delivered later through the
  // message loop would fail inside the handler.
  bool returned = false;
  tapi->OnTapiPortOpen = [&](TComponent*) {
    EXPECT_FALSE(returned) << "raised before OpenPassthrough returns";
    open_events.push_back(port->Open());
  };
  EXPECT_TRUE(tapi->OpenPassthrough());
  returned = true;
  EXPECT_EQ(open_events, std::vector<bool>{true});
  ASSERT_TRUE(port->Open());

  // The port talks to the line's device both ways.
  ASSERT_EQ(port->GetDispatcher()->PutString("ATZ\r"), 0);
  EXPECT_EQ(ReadMaster(pty.master_fd(), 4), "ATZ\r");
  ASSERT_EQ(::write(pty.master_fd(), "OK\r\n", 4), 4);
  Dispatcher* d = port->GetDispatcher();
  ASSERT_TRUE(WaitServingSent([&] { return d->CharReady(); }, milliseconds(10000)));
  char c = 0;
  EXPECT_EQ(d->GetChar(c), 0);
  EXPECT_EQ(c, 'O');

  EXPECT_TRUE(tapi->CancelCall());
  EXPECT_EQ(close_events, std::vector<bool>{false}) << "raised once the port is closed";
  EXPECT_FALSE(port->Open());
  // Cancelling with nothing open still succeeds, but it raises no second close event.
  EXPECT_TRUE(tapi->CancelCall()) << "nothing left to close";
  EXPECT_EQ(close_events.size(), 1u);

  // After a restart, the stored name finds the same line again.
  auto* again = new TFxTapiDevice(&owner);
  again->SetComPort(port);
  again->SetScanRoots(machine.roots);
  again->SetSelectedDevice("Fax simulator");
  EXPECT_TRUE(again->OpenPassthrough());
  EXPECT_TRUE(port->Open());
  EXPECT_TRUE(again->CancelCall());
  EXPECT_FALSE(port->Open());
}

TEST_F(TapiDeviceTest, PassthroughFailsWithoutAnEventOrAnException) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // "Missing" is a valid list entry whose path is never created, so the name is found and opening
  // the port is what fails.
  machine.NamedDevices("Fax simulator = " + pty.slave_path() + "\nMissing = " + machine.Dev("nothing") + "\n");
  struct Case {
    const char* name;
    bool with_port;
    std::string selected;
    bool port_open_before;
  } cases[] = {
      {"no port", false, "Fax simulator", false},
      {"no device selected", true, "", false},
      {"a name that is no line", true, "Gone", false},
      {"a line whose device is missing", true, "Missing", false},
      {"the port is open already", true, "Fax simulator", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tapi->SetComPort(c.with_port ? port : nullptr);
    tapi->SetSelectedDevice(c.selected);
    if (c.port_open_before) {
      // Opens the port behind the device's back. OpenPassthrough must then fail, and CancelCall
      // must return true yet leave the port open, because this device did not open it.
      port->SetDeviceName(pty.slave_path());
      port->SetOpen(true);
    }
    EXPECT_FALSE(tapi->OpenPassthrough());
    EXPECT_TRUE(open_events.empty());
    EXPECT_EQ(port->Open(), c.port_open_before);
    EXPECT_TRUE(tapi->CancelCall());
    EXPECT_TRUE(close_events.empty());
    EXPECT_EQ(port->Open(), c.port_open_before) << "a port opened otherwise is left alone";
    // Gives the next case a closed port with no device name left from this one.
    port->SetOpen(false);
    port->SetDeviceName("");
  }
}

TEST_F(TapiDeviceTest, AHandlerExceptionPassesThroughAndAFreedPortIsForgotten) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  machine.NamedDevices("Fax simulator = " + pty.slave_path() + "\n");
  tapi->SetSelectedDevice("Fax simulator");
  tapi->OnTapiPortOpen = [](TComponent*) { throw std::runtime_error("session cannot start"); };
  // The exception leaves OpenPassthrough after the port has been opened. The port stays open and
  // still counts as this device's call, so CancelCall can close it.
  EXPECT_THROW(tapi->OpenPassthrough(), std::runtime_error);
  EXPECT_TRUE(port->Open());
  EXPECT_TRUE(tapi->CancelCall());
  EXPECT_FALSE(port->Open());

  // The device must notice the deletion and drop its pointer. OpenPassthrough then fails in the
  // same way as with no port set.
  delete port;
  EXPECT_EQ(tapi->ComPort(), nullptr);
  EXPECT_FALSE(tapi->OpenPassthrough());
}

}  // namespace
}  // namespace platform
