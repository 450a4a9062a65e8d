// The fax viewer window TViewForm (single instance ViewForm): shows one
// fax file page by page with zoom, rotation, printing and printer set-up.
// Created hidden at program start; the record windows call OpenFaxFile and
// then show it. GUI thread only.
//
// (Interface only for now: the window itself is being built.)
#pragma once

#include <string>

#include "platform/ui/forms.h"

namespace zylo {

class TViewForm : public platform::TForm {
 public:
  TViewForm();

  // Loads `file_name` at 1:1 and captions its first page; a file that
  // cannot be loaded empties the viewer and shows the error box. An empty
  // name unloads the viewer without a message.
  void OpenFaxFile(const std::string& file_name);
};

// The one instance, set when the program creates it.
extern TViewForm* ViewForm;

}  // namespace zylo
