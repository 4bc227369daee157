#pragma once
// Small COM helpers on Windows: a counted reference, a reference-counted object
// answering for one interface chain, and handlers made from functions.

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "app/shell/webview2/com.h"

// COM objects are destroyed by Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace quelvorant::webview2 {

template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    static Ref adopt(T* object) {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    explicit Ref(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (auto* object = std::exchange(object_, nullptr)) object->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For a call that hands back a new reference.
    T** put() {
        reset();
        return &object_;
    }
    template <class U>
    Ref<U> query() const {
        Ref<U> out;
        if (object_) object_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* object_ = nullptr;
};

inline bool same_id(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// One object implementing `Interface` and answering for each of `Chain` (its
// bases) and IUnknown. Starts with one reference, the creator's.
template <class Interface, class... Chain>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (same_id(id, IID_IUnknown) || same_id(id, Interface::iid) || (same_id(id, Chain::iid) || ...)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

namespace detail {

template <class Interface, class Signature>
class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public ComObject<Interface> {
public:
    explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Nothing may cross back into the runtime.
        try {
            return body_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    std::function<HRESULT(Args...)> body_;
};

}  // namespace detail

// A handler object for `Interface` (one Invoke) that runs `body`.
template <class Interface, class Body>
Ref<Interface> make_handler(Body body) {
    using Signature = decltype(&Interface::Invoke);
    return Ref<Interface>::adopt(new detail::Handler<Interface, Signature>(std::move(body)));
}

// A copy the runtime frees with CoTaskMemFree; null when out of memory.
inline wchar_t* task_string(std::wstring_view text) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
    return out;
}

// Takes a string the runtime handed over and frees it.
inline std::wstring take_string(wchar_t* text) {
    std::wstring out = text ? std::wstring(text) : std::wstring();
    if (text) CoTaskMemFree(text);
    return out;
}

}  // namespace quelvorant::webview2

#pragma GCC diagnostic pop
