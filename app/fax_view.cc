#include "app/fax_view.h"

namespace zylo {

TViewForm* ViewForm = nullptr;

TViewForm::TViewForm() : platform::TForm("TViewForm") { SetName("ViewForm"); }

void TViewForm::OpenFaxFile(const std::string&) {}

}  // namespace zylo
