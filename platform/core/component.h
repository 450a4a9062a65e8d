// Components: objects with an owner that frees them, a name, the list of
// the components they own, and owner notifications. Forms, ports and the
// fax components derive from it. Not thread-safe: GUI thread only. A
// component with an owner is created with new; the owner deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum TOperation : std::uint8_t { opInsert, opRemove };

// Component state bits.
inline constexpr std::uint32_t csLoading = 0x01;    // properties being read from a stored form
inline constexpr std::uint32_t csDesigning = 0x02;  // never set at run time here
inline constexpr std::uint32_t csDestroying = 0x04;

class TComponent {
 public:
  // Joins `owner`'s list (when given) and notifies the owner's components
  // of the insertion (Notification(this, opInsert)).
  explicit TComponent(TComponent* owner);
  // Frees the owned components (last first), then leaves the owner, which
  // notifies the owner's other components (Notification(this, opRemove)).
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  // Owned components, in insertion order.
  const std::vector<TComponent*>& Components() const { return components_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  std::uint32_t ComponentState() const { return state_; }
  // Marks the component as being loaded from a stored form (csLoading), and
  // clears the mark again before calling Loaded().
  void BeginLoading() { state_ |= csLoading; }
  void EndLoading();

 protected:
  // Told when `component` joins or leaves this component's owner (or this
  // component). Default: nothing.
  virtual void Notification(TComponent* component, TOperation operation);
  // After the stored properties were read (EndLoading). Default: nothing.
  virtual void Loaded() {}

 private:
  void NotifyAll(TComponent* component, TOperation operation);
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::string name_;
  std::uint32_t state_ = 0;
};

}  // namespace platform
