/*
 * Renders a control's widget into a pixmap and writes that to a PNG file.
 */
#include "platform/ui/grab.h"

#include <QCoreApplication>
#include <QPixmap>

#include "platform/ui/forms.h"

namespace platform {

bool GrabToPng(TControl& control, const std::string& path) {
  if (auto* form = dynamic_cast<TForm*>(&control); form && !form->Showing()) form->Show();
  // Lets pending show and layout events run, so the picture has the final arrangement.
  QCoreApplication::processEvents();
  if (!control.Widget()) return false;
  QPixmap picture = control.Widget()->grab();
  if (picture.isNull()) return false;
  return picture.save(QString::fromStdString(path), "PNG");
}

}  // namespace platform
