// KLFunctionRef: a callable passed down a call and called there, without the
// allocation, copy or type erasure of a std::function: it holds the address
// of the callable and one plain function that calls it. It owns nothing, so
// the callable must outlive every call through it; made from a lambda in the
// argument list, or from one named with auto, it does. Empty when
// default-made.
//
// Threads: as the callable it refers to.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

template <typename Signature>
class KLFunctionRef;

template <typename Result, typename... Args>
class KLFunctionRef<Result(Args...)> {
public:
    KLFunctionRef() = default;
    template <typename Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, KLFunctionRef> &&
             std::is_invocable_r_v<Result, Callable&, Args...>)
        KLFunctionRef(Callable&& callable) // NOLINT(google-explicit-constructor): made where it is passed
        : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* target, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable>*>(target))(std::forward<Args>(args)...);
          })
    {}

    explicit operator bool() const { return call_ != nullptr; }
    Result operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

private:
    void* callable_ = nullptr;
    Result (*call_)(void*, Args...) = nullptr;
};
