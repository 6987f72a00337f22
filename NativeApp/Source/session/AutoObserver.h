/*
 * Keeps a Poco NObserver registered with a notification center for as long as the object exists.
 * The constructor adds it and the destructor removes it; with a null center, neither happens.
 */
#pragma once

#include <Poco/NObserver.h>
#include <Poco/NotificationCenter.h>

#include <memory>

namespace qrl {

// Registers itself with the center for its lifetime.
template <class C, class N>
class AutoObserver : public Poco::NObserver<C, N> {
 public:
  AutoObserver(std::shared_ptr<Poco::NotificationCenter> center, C& object,
               typename Poco::NObserver<C, N>::Callback method)
      : Poco::NObserver<C, N>(object, method), _center(std::move(center)) {
    if (_center) _center->addObserver(*this);
  }
  ~AutoObserver() override {
    if (_center) _center->removeObserver(*this);
  }

 private:
  // Shared ownership keeps the center alive until removal.
  std::shared_ptr<Poco::NotificationCenter> _center;
};

}  // namespace qrl
