// Edit controls: TEdit (one line, optional password character) and
// TRichEdit (formatted lines, scrolling). Both obey the read-only switch;
// their colour is the background of the text.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/control.h"

class QLineEdit;
class QTextEdit;

namespace platform {

class TEdit : public TWinControl {
 public:
  explicit TEdit(TWinControl* parent);

  bool ReadOnly() const override;
  void SetReadOnly(bool read_only) override;
  // 0 shows the text; any other character is shown in place of each one.
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char c);
  // 0: no limit.
  void SetMaxLength(int length);

  // OnChange runs on every change of the text, by the user or by code.
  TNotifyEvent OnChange;

 protected:
  void ApplyColor() override;
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QLineEdit* edit() const;
  char password_char_ = 0;
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TRichEdit : public TWinControl {
 public:
  explicit TRichEdit(TWinControl* parent);

  bool ReadOnly() const override;
  void SetReadOnly(bool read_only) override;
  void SetScrollBars(TScrollStyle style);
  // Long lines wrap at the right edge when on (the default).
  void SetWordWrap(bool wrap);

  // The text as lines (Windows-1252). Line(i) is "" for an index out of
  // range; SetLine(i) beyond the last line appends empty lines up to it.
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);
  std::string Line(int index) const;
  void SetLine(int index, const std::string& text);
  void AddLine(const std::string& text);
  int LineCount() const;
  void Clear();
  // Formatted content as HTML (UTF-8); plain text otherwise loads as such.
  void SetHtml(const std::string& utf8_html);

  // Text(): the lines joined by CR LF; SetText replaces them (CR LF, LF or
  // CR separate lines).
  void SaveLines(std::string& out) const override;
  bool LoadLines(std::string_view in) override;

  TNotifyEvent OnChange;

 protected:
  void ApplyColor() override;
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QTextEdit* edit() const;
};

}  // namespace platform
