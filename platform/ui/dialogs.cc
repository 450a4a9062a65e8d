/*
 * Puts message boxes, printer set-up and beeps behind one replaceable service. MessageDlg,
 * MessageBeep and PrinterSetupDialog look up Dialogs() on every call, so a service installed with
 * SetDialogService answers from the next call on. While g_service is null, a Qt implementation
 * answers, built on first use. The printer is a single shared object: the set-up dialog changes it
 * in place and printing code picks it up through CurrentPrinter.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include "platform/ui/application.h"
#include "platform/ui/qt_convert.h"

namespace platform {
namespace {

class QtDialogService : public DialogService {
 public:
  TModalResult MessageBox(const MessageBoxRequest& r) override {
    // Indexed by the numeric value of TMsgDlgType, so the order must follow the enum:
    // mtConfirmation is 3 and picks Question. A new type needs an entry here.
    static constexpr QMessageBox::Icon kIcon[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                  QMessageBox::Information, QMessageBox::Question,
                                                  QMessageBox::NoIcon};
    QMessageBox box(kIcon[static_cast<int>(r.type)],
                    ToQt(r.caption.empty() ? DefaultCaption(r.type) : r.caption), ToQt(r.text));
    struct Choice {
      QMessageBox::StandardButton button;
      TModalResult result;
    };
    // One list both adds the buttons and translates the answer back, so the two cannot drift
    // apart.
    std::vector<Choice> choices;
    switch (r.buttons) {
      case TMsgDlgButtons::mbOK: choices = {{QMessageBox::Ok, mrOk}}; break;
      case TMsgDlgButtons::mbOKCancel: choices = {{QMessageBox::Ok, mrOk}, {QMessageBox::Cancel, mrCancel}}; break;
      case TMsgDlgButtons::mbYesNo: choices = {{QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}}; break;
      case TMsgDlgButtons::mbYesNoCancel:
        choices = {{QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}, {QMessageBox::Cancel, mrCancel}};
        break;
    }
    for (const Choice& c : choices) box.addButton(c.button);
    int answer = box.exec();
    for (const Choice& c : choices)
      if (answer == c.button) return c.result;
    // Closed without a choice: the escape answer of the set.
    return choices.size() == 1 ? mrOk : (r.buttons == TMsgDlgButtons::mbYesNo ? mrNo : mrCancel);
  }

  bool PrinterSetup(QPrinter& printer) override {
    QPrintDialog dialog(&printer);
    return dialog.exec() == QDialog::Accepted;
  }

  void Beep(TBeepKind) override { QApplication::beep(); }
};

QtDialogService& QtService() {
  static QtDialogService service;
  return service;
}

DialogService* g_service = nullptr;

}  // namespace

DialogService& Dialogs() { return g_service ? *g_service : QtService(); }

DialogService* SetDialogService(DialogService* service) {
  // Gives the service in effect, not the raw pointer, so the result is never null and can be
  // passed back later to undo the installation.
  DialogService* previous = g_service ? g_service : &QtService();
  g_service = service;
  return previous;
}

std::string DefaultCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return "Warning";
    case TMsgDlgType::mtError: return "Error";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirm";
    case TMsgDlgType::mtCustom: break;
  }
  // Reached for mtCustom; without an application object the caption stays empty.
  auto* app = TApplication::Instance();
  return app ? app->Title() : std::string();
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  return Dialogs().MessageBox({text, std::string(), type, buttons});
}

void MessageBeep(TBeepKind kind) { Dialogs().Beep(kind); }

QPrinter& CurrentPrinter() {
  static QPrinter printer;
  return printer;
}

bool PrinterSetupDialog() { return Dialogs().PrinterSetup(CurrentPrinter()); }

}  // namespace platform
