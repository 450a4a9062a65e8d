#include "platform/core/component.h"

#include <algorithm>

namespace platform {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) {
    owner_->components_.push_back(this);
    owner_->NotifyAll(this, opInsert);
  }
}

TComponent::~TComponent() {
  state_ |= csDestroying;
  while (!components_.empty()) {
    TComponent* last = components_.back();
    delete last;  // its destructor removes it from components_
  }
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (!(owner_->state_ & csDestroying)) owner_->NotifyAll(this, opRemove);
  }
}

void TComponent::EndLoading() {
  state_ &= ~csLoading;
  Loaded();
}

void TComponent::Notification(TComponent*, TOperation) {}

// The owner and each of its components hear of a component joining or
// leaving; the component itself is not told of its own insertion.
void TComponent::NotifyAll(TComponent* component, TOperation operation) {
  Notification(component, operation);
  const std::vector<TComponent*> snapshot = components_;
  for (TComponent* c : snapshot) {
    if (c != component) c->Notification(component, operation);
  }
}

}  // namespace platform
