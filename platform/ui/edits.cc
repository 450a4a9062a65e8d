/*
 * Wraps a QLineEdit and a QTextEdit as controls whose text, colour and change events go through
 * the common control interface. The Qt widget holds the text, and nothing is cached beside it. In
 * TRichEdit the line methods read the whole document with Lines() and write it back with
 * SetLines(), while SaveLines and LoadLines carry the formatted content as HTML. Both classes fire
 * OnChange from the widget's own textChanged signal, so changes made by code report as well.
 */
#include "platform/ui/edits.h"

#include <QLineEdit>
#include <QProxyStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "platform/ui/qt_convert.h"

namespace platform {
namespace {

// Shows the edit's own password character in place of the style's.
class PasswordStyle : public QProxyStyle {
 public:
  explicit PasswordStyle(char c) : c_(c) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // The character passes through ToQt so that a byte above 127 becomes its Unicode code instead
    // of a negative number; '*' gives 42.
    if (hint == SH_LineEdit_PasswordCharacter) return ToQt(std::string(1, c_)).at(0).unicode();
    // No delay: a typed character is masked at once, even where the base style would show it
    // briefly.
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }

 private:
  char c_;
};

// Changes the Base role alone, which text widgets paint behind their text; the other palette roles
// keep their values.
void SetBase(QWidget* w, TColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, ToQColor(c, QPalette()));
  w->setPalette(p);
}

}  // namespace

// --- TEdit ----------------------------------------------------------------

TEdit::TEdit(TWinControl* parent)
    : TWinControl(parent, new QLineEdit(ClientWidgetOf(parent)), WindowedAncestry({"TEdit", "TCustomEdit"})) {
  Widget()->resize(121, 21);
  SetColor(clWindow);
  // OnChange is looked up when the signal arrives, so it may be assigned or replaced later. With
  // the widget as context, the connection ends when the widget does.
  QObject::connect(edit(), &QLineEdit::textChanged, Widget(), [this] { Fire(OnChange); });
  DeliverMouseClicks();
}

QLineEdit* TEdit::edit() const { return static_cast<QLineEdit*>(Widget()); }
bool TEdit::ReadOnly() const { return edit()->isReadOnly(); }
void TEdit::SetReadOnly(bool read_only) { edit()->setReadOnly(read_only); }
// Zero and negative lengths become 32767, QLineEdit's own default limit. Text already longer than
// a new limit is cut to it.
void TEdit::SetMaxLength(int length) { edit()->setMaxLength(length > 0 ? length : 32767); }

void TEdit::SetPasswordChar(char c) {
  password_char_ = c;
  if (c == 0) {
    edit()->setEchoMode(QLineEdit::Normal);
    // A null style hands the edit back to the application's style.
    edit()->setStyle(nullptr);
    return;
  }
  auto* style = new PasswordStyle(c);
  // setStyle does not take ownership, so the edit is made the parent and frees the style with
  // itself.
  style->setParent(edit());
  edit()->setStyle(style);
  edit()->setEchoMode(QLineEdit::Password);
}

void TEdit::ApplyColor() { SetBase(Widget(), Color()); }
QString TEdit::WidgetText() const { return edit()->text(); }
void TEdit::SetWidgetText(const QString& text) { edit()->setText(text); }

// --- TRichEdit --------------------------------------------------------------

TRichEdit::TRichEdit(TWinControl* parent)
    : TWinControl(parent, new QTextEdit(ClientWidgetOf(parent)),
                  WindowedAncestry({"TRichEdit", "TCustomRichEdit", "TCustomMemo", "TCustomEdit"})) {
  Widget()->resize(185, 89);
  edit()->setAcceptRichText(true);
  SetColor(clWindow);
  SetScrollBars(TScrollStyle::ssNone);
  QObject::connect(edit(), &QTextEdit::textChanged, Widget(), [this] { Fire(OnChange); });
}

QTextEdit* TRichEdit::edit() const { return static_cast<QTextEdit*>(Widget()); }
bool TRichEdit::ReadOnly() const { return edit()->isReadOnly(); }
void TRichEdit::SetReadOnly(bool read_only) { edit()->setReadOnly(read_only); }

void TRichEdit::SetScrollBars(TScrollStyle style) {
  bool h = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
  bool v = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
  edit()->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit()->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TRichEdit::SetWordWrap(bool wrap) {
  edit()->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

std::vector<std::string> TRichEdit::Lines() const {
  std::vector<std::string> lines;
  // An empty document still holds one block; without this test it would count as one empty line.
  if (edit()->document()->isEmpty()) return lines;
  // A block is a paragraph, so a long line that wraps on the screen still counts once.
  for (QTextBlock b = edit()->document()->begin(); b.isValid(); b = b.next()) lines.push_back(FromQt(b.text()));
  return lines;
}

void TRichEdit::SetLines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& l : lines) list.append(ToQt(l));
  // Replaces the whole document with plain text, so SetLine and AddLine, which end here, drop any
  // formatting too.
  edit()->setPlainText(list.join(QChar('\n')));
}

std::string TRichEdit::Line(int index) const {
  auto lines = Lines();
  return index >= 0 && index < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(index)] : std::string();
}

void TRichEdit::SetLine(int index, const std::string& text) {
  if (index < 0) return;
  auto lines = Lines();
  if (index >= static_cast<int>(lines.size())) lines.resize(static_cast<size_t>(index) + 1);
  lines[static_cast<size_t>(index)] = text;
  SetLines(lines);
}

void TRichEdit::AddLine(const std::string& text) {
  auto lines = Lines();
  lines.push_back(text);
  SetLines(lines);
}

int TRichEdit::LineCount() const { return static_cast<int>(Lines().size()); }
void TRichEdit::Clear() { edit()->clear(); }

void TRichEdit::SetHtml(const std::string& utf8_html) {
  QString text = QString::fromUtf8(utf8_html.data(), static_cast<qsizetype>(utf8_html.size()));
  // Qt guesses from the text whether it holds markup; text without tags keeps its line breaks by
  // loading as plain text.
  if (Qt::mightBeRichText(text))
    edit()->setHtml(text);
  else
    edit()->setPlainText(text);
}

// Appends to `out` and keeps what is there. The HTML form preserves formatting, and LoadLines
// reads it back through SetHtml.
void TRichEdit::SaveLines(std::string& out) const { out += edit()->toHtml().toUtf8().toStdString(); }

bool TRichEdit::LoadLines(std::string_view in) {
  if (in.empty()) {
    Clear();
    return true;
  }
  SetHtml(std::string(in));
  return true;
}

void TRichEdit::ApplyColor() { SetBase(Widget(), Color()); }

QString TRichEdit::WidgetText() const {
  QStringList list;
  for (const std::string& l : Lines()) list.append(ToQt(l));
  return list.join(QStringLiteral("\r\n"));
}

void TRichEdit::SetWidgetText(const QString& text) {
  QString t = text;
  // CR LF pairs must go first: replacing single CRs before them would turn "a\r\nb" into "a\n\nb",
  // with an extra empty line.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  edit()->setPlainText(t);
}

}  // namespace platform
