/*
 * Moves one value between a Variant and the settings store. Reads and writes open the key path
 * with OpenChain on a fresh accessor; the Variant forms also convert through the row of kTypeForms
 * that FormOf picks. A converter returns an empty optional for what it cannot take, and the caller
 * reports that. Separately, the constructor joins the owner's close handling through a CloseLink
 * shared with the installed handler.
 */
#include "app/kx_registry_variable.h"

#include <bit>
#include <optional>

#include "platform/services/settings_store.h"
#include "platform/ui/dialogs.h"

namespace zylo {
namespace {

using platform::RegDataType;
using platform::RegValue;

platform::RegRoot RootOf(TVarRegistryKeys key) {
  switch (key) {
    case TVarRegistryKeys::rk_HKEY_CLASSES_ROOT: return platform::RegRoot::HKEY_CLASSES_ROOT;
    case TVarRegistryKeys::rk_HKEY_CURRENT_USER: return platform::RegRoot::HKEY_CURRENT_USER;
    case TVarRegistryKeys::rk_HKEY_LOCAL_MACHINE: return platform::RegRoot::HKEY_LOCAL_MACHINE;
    case TVarRegistryKeys::rk_HKEY_CURRRENT_CONFIG: return platform::RegRoot::HKEY_CURRENT_CONFIG;
  }
  return platform::RegRoot::HKEY_CURRENT_USER;
}

// 8 bytes, least significant first.
RegValue Binary64(std::uint64_t bits) {
  std::string data(8, '\0');
  // For bits 0x0102, data[0] becomes 02h, data[1] 01h and the rest zero. Shifting rather than
  // copying memory gives this order on any processor.
  for (size_t i = 0; i < 8; ++i) data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return platform::RegBinaryValue(data);
}

std::optional<std::uint64_t> Binary64Of(const RegValue& v) {
  if (v.type != RegDataType::REG_BINARY || v.data.size() != 8) return std::nullopt;
  std::uint64_t bits = 0;
  // Runs from the last byte down, so data[0] ends up lowest and Binary64 is undone exactly.
  // Without the unsigned char cast, a byte of 80h or more could sign-extend and overwrite the
  // higher bits.
  for (size_t i = 8; i-- > 0;) bits = (bits << 8) | static_cast<unsigned char>(v.data[i]);
  return bits;
}

std::optional<std::uint32_t> DwordOf(const RegValue& v) {
  if (v.type != RegDataType::REG_DWORD) return std::nullopt;
  return platform::RegValueDword(v);
}

// One row of the type table: how a stored value becomes the variant, and
// the variant the stored value.
struct TypeForm {
  std::optional<Variant> (*decode)(const RegValue&);
  std::optional<RegValue> (*encode)(const Variant&);
};

std::optional<Variant> DecodeBool(const RegValue& v) {
  if (auto n = DwordOf(v)) return Variant(*n != 0);
  return std::nullopt;
}
std::optional<RegValue> EncodeBool(const Variant& v) {
  if (auto b = VariantToBool(v)) return platform::RegDwordValue(*b ? 1 : 0);
  return std::nullopt;
}

std::optional<Variant> DecodeCurrency(const RegValue& v) {
  if (auto bits = Binary64Of(v)) return Variant(Currency{static_cast<std::int64_t>(*bits)});
  return std::nullopt;
}
std::optional<RegValue> EncodeCurrency(const Variant& v) {
  // The amount travels as a count of ten-thousandths, so 1.25 is stored as the integer 12500; a
  // negative count keeps its bits through both casts.
  if (auto c = VariantToCurrency(v)) return Binary64(static_cast<std::uint64_t>(c->ten_thousandths));
  return std::nullopt;
}

std::optional<Variant> DecodeDate(const RegValue& v) {
  if (auto bits = Binary64Of(v)) return Variant(DateTime{std::bit_cast<double>(*bits)});
  return std::nullopt;
}
std::optional<Variant> DecodeFloat(const RegValue& v) {
  if (auto bits = Binary64Of(v)) return Variant(std::bit_cast<double>(*bits));
  return std::nullopt;
}
// The three date types and regFloat store a double.
std::optional<RegValue> EncodeDouble(const Variant& v) {
  if (auto d = VariantToDouble(v)) return Binary64(std::bit_cast<std::uint64_t>(*d));
  return std::nullopt;
}

std::optional<Variant> DecodeInteger(const RegValue& v) {
  // FFFFFFFFh comes back as -1, which undoes the cast in EncodeInteger.
  if (auto n = DwordOf(v)) return Variant(static_cast<std::int32_t>(*n));
  return std::nullopt;
}
std::optional<RegValue> EncodeInteger(const Variant& v) {
  if (auto i = VariantToInt32(v)) return platform::RegDwordValue(static_cast<std::uint32_t>(*i));
  return std::nullopt;
}

std::optional<Variant> DecodeString(const RegValue& v) {
  if (v.type != RegDataType::REG_SZ && v.type != RegDataType::REG_EXPAND_SZ) return std::nullopt;
  return Variant(platform::RegValueText(v));
}
std::optional<RegValue> EncodeString(const Variant& v) {
  if (auto text = VariantToText(v)) return platform::RegStringValue(*text);
  return std::nullopt;
}

// Indexed by TVarRegistryTypes.
constexpr TypeForm kTypeForms[] = {
    {DecodeBool, EncodeBool},         // regBool
    {DecodeCurrency, EncodeCurrency}, // regCurrency
    {DecodeDate, EncodeDouble},       // regDate
    {DecodeDate, EncodeDouble},       // regDateTime
    {DecodeDate, EncodeDouble},       // regTime
    {DecodeFloat, EncodeDouble},      // regFloat
    {DecodeInteger, EncodeInteger},   // regInteger
    {DecodeString, EncodeString},     // regString
};

// The rows must stay in the order of the enumerators. The bound check catches a type cast from a
// stray byte: 7 gives the regString row, 8 gives null, which the callers report as an error.
const TypeForm* FormOf(TVarRegistryTypes type) {
  const auto index = static_cast<size_t>(type);
  return index < std::size(kTypeForms) ? &kTypeForms[index] : nullptr;
}

}  // namespace

TKxRegistryVariable::TKxRegistryVariable(platform::TForm* owner) : platform::TComponent(owner) {
  if (!owner) return;
  // Saves the current handler before the next statement replaces it. With A and then B created on
  // one window, a close runs B's handler, which calls A's, which calls the window's own.
  close_link_ = std::make_shared<CloseLink>(CloseLink{this, std::move(owner->OnClose)});
  // Captures the link and not `this`, because the window can close after the instance is gone;
  // self is null by then.
  owner->OnClose = [link = close_link_](platform::TControl* sender, platform::TCloseAction& action) {
    if (link->self)
      link->self->OwnerCloseHandler(sender, action);
    else if (link->previous)
      link->previous(sender, action);
  };
}

TKxRegistryVariable::~TKxRegistryVariable() {
  // Only the link is marked: putting the displaced handler back into OnClose would cut out
  // instances hooked later.
  if (close_link_) close_link_->self = nullptr;
}

bool TKxRegistryVariable::OpenChain(platform::SettingsAccessor& reg, bool create) const {
  reg.SetRootKey(RootOf(base_key_));
  for (const std::string* level : {&sub_key_, &company_name_, &application_name_, &store_name_})
    if (!reg.OpenKey(*level, create)) return false;
  return true;
}

bool TKxRegistryVariable::ValueExists() {
  platform::SettingsAccessor reg;
  return OpenChain(reg, false) && reg.ValueExists(variable_name_);
}

void TKxRegistryVariable::ReadValue(Variant& value) {
  RegValue stored;
  if (!ReadRegValue(stored)) return;  // reported
  const TypeForm* form = FormOf(variable_type_);
  std::optional<Variant> read = form ? form->decode(stored) : std::nullopt;
  if (!read) return ReportReadError();
  // Reached only after a successful decode, so a default the caller put in `value` survives an
  // error.
  value = std::move(*read);
}

void TKxRegistryVariable::WriteValue(const Variant& value) {
  platform::SettingsAccessor reg;
  // The path is made before the conversion, so a value that does not convert can still leave new
  // keys behind.
  if (!OpenChain(reg, true)) return ReportWriteError();
  const TypeForm* form = FormOf(variable_type_);
  std::optional<RegValue> stored = form ? form->encode(value) : std::nullopt;
  if (!stored || !reg.WriteValue(variable_name_, *stored)) ReportWriteError();
}

bool TKxRegistryVariable::ReadRegValue(RegValue& value) {
  platform::SettingsAccessor reg;
  RegValue stored;
  if (!ValueExists() || !OpenChain(reg, false) || !reg.ReadValue(variable_name_, stored)) {
    ReportReadError();
    return false;
  }
  value = std::move(stored);
  return true;
}

bool TKxRegistryVariable::WriteRegValue(const RegValue& value) {
  platform::SettingsAccessor reg;
  if (OpenChain(reg, true) && reg.WriteValue(variable_name_, value)) return true;
  ReportWriteError();
  return false;
}

void TKxRegistryVariable::ReportReadError() {
  if (OnReadError)
    OnReadError(this);
  else
    platform::MessageDlg(std::string(kReadErrorText), platform::TMsgDlgType::mtError, platform::TMsgDlgButtons::mbOK);
}

void TKxRegistryVariable::ReportWriteError() {
  if (OnWriteError)
    OnWriteError(this);
  else
    platform::MessageDlg(std::string(kWriteErrorText), platform::TMsgDlgType::mtError, platform::TMsgDlgButtons::mbOK);
}

void TKxRegistryVariable::OwnerCloseHandler(platform::TControl* sender, platform::TCloseAction& action) {
  // A starting choice that the displaced handler may change. Each chained instance sets it again,
  // but the window's own handler runs innermost, so all of them see its decision.
  action = platform::TCloseAction::caFree;
  if (close_link_ && close_link_->previous) close_link_->previous(sender, action);
  // Tested after the chain has returned, so a close that the window refuses stores nothing.
  if (action != platform::TCloseAction::caHide && action != platform::TCloseAction::caFree) return;
  // base_key_ plays no part here: an instance set to rk_HKEY_LOCAL_MACHINE still keeps its names
  // under the current user.
  platform::SettingsAccessor reg;  // HKEY_CURRENT_USER
  if (!reg.OpenKey(sub_key_, true) || !reg.OpenKey("Kexmoor Labs", true) || !reg.OpenKey("KxRegistryVariable", true))
    return;
  // Each on its own: a failed write does not stop the next.
  reg.WriteValue("RegCompanyNameString", platform::RegStringValue(company_name_));
  reg.WriteValue("RegAppNameString", platform::RegStringValue(application_name_));
  reg.WriteValue("RegStoreNameString", platform::RegStringValue(store_name_));
}

}  // namespace zylo
