// Smart pointers that own one reference to a component interface.
#pragma once

#include <type_traits>
#include <utility>

// Owns one reference to an interface, or is null.
//  - Copying takes a reference on a non-null pointer.
//  - Assignment takes the new reference first, then releases the old one,
//    then stores the new pointer, so assigning the pointer already held
//    changes nothing and never destroys the object.
//  - Destruction releases a non-null pointer.
// Not safe for concurrent use of one smart pointer from several threads.
template <class T>
class nxatlCComPtr {
  public:
    nxatlCComPtr() noexcept = default;
    nxatlCComPtr(decltype(nullptr)) noexcept {}
    // Takes a new reference on p.
    nxatlCComPtr(T* p) noexcept : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    nxatlCComPtr(const nxatlCComPtr& other) noexcept : nxatlCComPtr(other.m_p) {}
    nxatlCComPtr(nxatlCComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    // Conversions go up the class tree only; a downcast or a cast to an
    // unrelated interface does not compile (use QueryInterface).
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    nxatlCComPtr(const nxatlCComPtr<U>& other) noexcept : nxatlCComPtr(other.get()) {}
    ~nxatlCComPtr() {
        if (m_p)
            m_p->Release();
    }

    nxatlCComPtr& operator=(T* p) noexcept {
        if (p)
            p->AddRef();
        T* old = m_p;
        if (old)
            old->Release();
        m_p = p;
        return *this;
    }
    // operator=(T*) takes the new reference before it releases the old one.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): so self-assignment is safe
    nxatlCComPtr& operator=(const nxatlCComPtr& other) noexcept { return *this = other.m_p; }
    nxatlCComPtr& operator=(nxatlCComPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    nxatlCComPtr& operator=(const nxatlCComPtr<U>& other) noexcept {
        T* p = other.get();  // an implicit conversion: upcasts only
        return *this = p;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    operator T*() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Takes over a reference the caller already owns; the old one is released.
    void attach(T* p) noexcept {
        T* old = std::exchange(m_p, p);
        if (old)
            old->Release();
    }
    // Hands the owned reference to the caller and leaves this pointer null.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_p, nullptr); }
    // Releases the owned reference, if any.
    void reset() noexcept { attach(nullptr); }
    // For out-parameters: releases the current reference and returns the
    // address of the (now null) pointer, which the callee fills with an
    // owned reference.
    T** receive() noexcept {
        reset();
        return &m_p;
    }

  private:
    T* m_p = nullptr;
};

// Wraps a smart pointer for storage in standard containers, so that the
// containers copy and compare the wrapper instead of taking the address of
// the smart pointer itself.
template <class T>
class nxatlCAdapt {
  public:
    nxatlCAdapt() = default;
    nxatlCAdapt(const T& value) : m_T(value) {}
    nxatlCAdapt(T&& value) : m_T(std::move(value)) {}

    operator T&() noexcept { return m_T; }
    operator const T&() const noexcept { return m_T; }
    T& get() noexcept { return m_T; }
    const T& get() const noexcept { return m_T; }

    friend bool operator==(const nxatlCAdapt& a, const nxatlCAdapt& b) {
        return a.m_T.get() == b.m_T.get();
    }
    friend bool operator<(const nxatlCAdapt& a, const nxatlCAdapt& b) {
        return a.m_T.get() < b.m_T.get();
    }

    T m_T;
};
