#pragma once
// Targets held weakly: a control, recogniser or bar item does not own the object it calls, and a target that is gone
// is not called. Bind targets once the object is owned by a shared_ptr (in viewDidLoad, or a create function).
#include <functional>
#include <memory>

namespace gui {

// The shared_ptr of an object owned by one, as its own type (`this` inside a member function).
template <class T> std::shared_ptr<T> sharedFrom(T* object) {
    return std::static_pointer_cast<T>(object->shared_from_this());
}
template <class T> std::weak_ptr<T> weakFrom(T* object) { return sharedFrom(object); }

// A call of `method` on `target` that does nothing once the target is gone.
template <class T, class... Args> std::function<void(Args...)> bindWeak(T* target, void (T::*method)(Args...)) {
    std::weak_ptr<T> weak = sharedFrom(target);
    return [weak, method](Args... args) {
        if (auto strong = weak.lock()) ((*strong).*method)(std::forward<Args>(args)...);
    };
}

} // namespace gui
