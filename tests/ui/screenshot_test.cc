// A sample form with every control kind, saved as a picture into the build
// folder (artifacts/ui_sample_form.png) for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/grab.h"
#include "platform/ui/graphic_controls.h"
#include "platform/ui/lists.h"
#include "platform/ui/page_control.h"
#include "platform/ui/string_grid.h"
#include "tests/ui/ui_test_app.h"

namespace platform {
namespace {

// Draws a 12-pixel disc in each half of the strip: the given colour at x 2 and gray at x 18, which
// is 16 + 2. Callers pass 2 as the glyph count, so the strip's width and that count have to change
// together. The transparent fill is needed because a new QImage holds uninitialised pixels.
QImage Glyph(QColor color) {
  QImage g(32, 16, QImage::Format_ARGB32);  // two 16x16 states side by side
  g.fill(Qt::transparent);
  QPainter p(&g);
  p.setBrush(color);
  p.setPen(Qt::black);
  p.drawEllipse(2, 2, 12, 12);
  p.setBrush(Qt::gray);
  p.drawEllipse(18, 2, 12, 12);
  return g;
}

TEST(ScreenshotTest, SampleFormWithEveryControlKind) {
  testing::App();
  TForm form("TSampleForm");
  form.SetCaption("Sample form");
  form.SetBounds(0, 0, 640, 480);

  auto* bar = new TToolBar(&form);
  for (const char* caption : {"Prev", "Next", "Print"}) {
    auto* sb = new TSpeedButton(bar);
    sb->SetCaption(caption);
    sb->SetFlat(true);
    sb->SetGlyph(Glyph(Qt::darkGreen), 2);
    sb->SetBounds(0, 0, 70, 26);
  }

  auto* left = new TPanel(&form);
  left->SetAlign(TAlign::alLeft);
  // The height of 0 is only a placeholder, as alLeft stretches the panel down the form. The colour
  // check at y 470 near the end depends on that stretching.
  left->SetBounds(0, 0, 200, 0);
  left->SetColor(clSilver);
  auto* heading = new TLabel(left);
  heading->SetCaption("Control Center");
  heading->SetBounds(10, 6, 180, 16);
  auto* begin = new TBitBtn(left);
  begin->SetCaption("Begin Fax Capture");
  begin->SetGlyph(Glyph(Qt::red), 2);
  begin->SetBounds(10, 28, 180, 28);
  auto* end = new TBitBtn(left);
  end->SetCaption("End Fax Capture");
  end->SetGlyph(Glyph(Qt::blue), 2);
  end->SetEnabled(false);
  end->SetBounds(10, 60, 180, 28);
  auto* exit = new TButton(left);
  exit->SetCaption("Exit");
  exit->SetBounds(10, 92, 180, 25);
  auto* messages = new TRichEdit(left);
  messages->SetReadOnly(true);
  messages->SetLines({"Not Configured", "Not Ready", "Idle"});
  messages->SetBounds(10, 124, 180, 64);
  auto* status = new TPanel(left);
  status->SetCaption("Idle");
  status->SetBevelOuter(TBevelCut::bvLowered);
  status->SetBounds(10, 194, 180, 30);
  auto* image = new TImage(left);
  QImage pic(64, 64, QImage::Format_RGB32);
  pic.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is handed to SetPicture, so all drawing is
    // finished and nothing is still painting on it.
    QPainter p(&pic);
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(4, 4, 56, 56);
    p.drawLine(4, 4, 60, 60);
  }
  image->SetPicture(pic);
  image->SetBounds(10, 232, 64, 64);
  auto* sel = new TListBox(left);
  sel->SetItems({"COM1", "COM2", "Modem line 1"});
  // Multiple selection is switched on before the items are selected, so that items 0 and 2 can
  // both be marked in the picture.
  sel->SetMultiSelect(true);
  sel->SetSelected(0, true);
  sel->SetSelected(2, true);
  sel->SetBounds(84, 232, 106, 64);

  auto* pages = new TPageControl(&form);
  pages->SetAlign(TAlign::alClient);
  auto* config = new TTabSheet(pages);
  config->SetCaption("Configure");
  auto* log = new TTabSheet(pages);
  log->SetCaption("Log");

  auto* group = new TGroupBox(config);
  group->SetCaption("Email Information");
  group->SetBounds(8, 8, 410, 150);
  struct Row {
    const char* label;
    int y;
  };
  auto* entry = new TComboBox(group);
  entry->SetItems({"Provider", "Office"});
  entry->SetText("Provider");
  auto* user = new TEdit(group);
  user->SetText("operator");
  auto* password = new TEdit(group);
  password->SetPasswordChar('*');
  password->SetText("secret");
  auto* mailbox = new TEdit(group);
  mailbox->SetText("fax@example.com");
  mailbox->SetColor(clSilver);
  mailbox->SetReadOnly(true);
  // Fields and labels are paired by index, so both arrays need the same order and the same length
  // as the loop count of 4.
  TControl* fields[] = {entry, user, password, mailbox};
  const char* labels[] = {"Email Connect:", "User name:", "Password:", "eMail address:"};
  for (int i = 0; i < 4; ++i) {
    auto* l = new TLabel(group);
    l->SetCaption(labels[i]);
    // Rows are 28 pixels apart, and labels start 4 pixels lower than their fields to line up with
    // the text. For i = 2 the label is at y 84 and the password field at 80; the last field ends
    // at 24 + 84 + 24 = 132, inside the group's height of 150.
    l->SetBounds(10, 28 + i * 28, 110, 18);
    fields[i]->SetBounds(130, 24 + i * 28, 200, 24);
  }
  auto* forward = new TCheckBox(config);
  forward->SetCaption("Forward Fax To Email Address");
  forward->SetChecked(true);
  forward->SetBounds(12, 166, 260, 20);
  auto* grayed = new TCheckBox(config);
  grayed->SetCaption("Grayed state");
  grayed->SetState(TCheckBoxState::cbGrayed);
  grayed->SetBounds(12, 190, 260, 20);
  auto* zoom = new TRadioGroup(config);
  zoom->SetCaption("Zoom");
  zoom->SetItems({" 25", " 50", "100", "200"});
  zoom->SetColumns(2);
  // The index counts from 0 through the items set above, so 2 selects "100".
  zoom->SetItemIndex(2);
  zoom->SetBounds(12, 216, 200, 80);
  auto* modes = new TComboBox(config);
  modes->SetStyle(TComboBoxStyle::csDropDownList);
  modes->SetItems({"  0", " 90", "180", "270"});
  modes->SetItemIndex(0);
  modes->SetBounds(224, 222, 90, 24);

  auto* grid = new TStringGrid(config);
  grid->SetColCount(3);
  // The four rows are the header in row 0, two filled entries and one row left blank. The sizes
  // are set before any cell is written, so every index used below lies inside the grid.
  grid->SetRowCount(4);
  grid->SetRowSelect(true);
  grid->SetDefaultRowHeight(18);
  const char* header[] = {"Status", "Date/Time Added", "Filename"};
  int widths[] = {53, 130, 100};
  for (int c = 0; c < 3; ++c) {
    grid->SetCell(c, 0, header[c]);
    grid->SetColWidth(c, widths[c]);
  }
  grid->SetCell(0, 1, "Q");
  grid->SetCell(1, 1, "12/18/2026 11:05 PM");
  grid->SetCell(2, 1, "12180001.APF");
  grid->SetCell(0, 2, "Q");
  grid->SetCell(1, 2, "12/18/2026 11:20 PM");
  grid->SetCell(2, 2, "12180002.APF");
  grid->SetRow(1);
  grid->SetBounds(12, 304, 410, 100);

  // getenv returns null when the variable is not set, and a std::string must not be built from
  // null, so the current folder is used instead.
  const char* dir = std::getenv("ZYLO_BINARY_DIR");
  std::string folder = std::string(dir ? dir : ".") + "/artifacts";
  // mkpath also creates missing parent folders and accepts an existing one. Its result is not
  // checked here; a folder that cannot be made shows up as a failed GrabToPng, with the path in
  // the message.
  QDir().mkpath(QString::fromStdString(folder));
  std::string path = folder + "/ui_sample_form.png";
  ASSERT_TRUE(GrabToPng(form, path)) << path;

  // The picture has the form's size and real content: many colours, the
  // silver panel, the white edit background.
  QImage shot(QString::fromStdString(path));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(640, 480));
  std::set<QRgb> colours;
  // Every third pixel in both directions is enough: 214 columns by 160 rows gives 34,240 samples.
  // A blank or single-coloured picture would leave only a few entries in the set.
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 30u);
  // The point lies 5 pixels inside the right edge of the 200-pixel panel. The panel's children end
  // at x 190, so the sample hits bare panel colour; widening a child or narrowing the panel would
  // break this check.
  EXPECT_EQ(QColor(shot.pixel(left->Left() + 195, 470)), QColor(192, 192, 192));
  std::printf("sample form picture: %s\n", path.c_str());
}

}  // namespace
}  // namespace platform
