// Owner of one dlopen handle of a component module.
#pragma once

#include <string>
#include <type_traits>

namespace nxzel::host {

// Opens a shared object with RTLD_NOW | RTLD_LOCAL and closes it when
// destroyed. Every object, factory and function pointer obtained from the
// module must be gone before it closes. Move-only; one thread at a time.
class CZelModuleLibrary {
  public:
    // Loads the file. Throws CZelHostError whose text names the file and
    // carries the dynamic loader's text, which lastError() keeps as well.
    explicit CZelModuleLibrary(std::string path);
    ~CZelModuleLibrary();

    CZelModuleLibrary(CZelModuleLibrary&& other) noexcept;
    CZelModuleLibrary& operator=(CZelModuleLibrary&& other) noexcept;
    CZelModuleLibrary(const CZelModuleLibrary&) = delete;
    CZelModuleLibrary& operator=(const CZelModuleLibrary&) = delete;

    const std::string& path() const noexcept { return m_path; }
    bool isOpen() const noexcept { return m_pHandle != nullptr; }
    // The dynamic loader's text of the last failed open, lookup or close;
    // empty when none failed.
    const std::string& lastError() const noexcept { return m_lastError; }

    // The address of the symbol with this plain name, or null when the
    // module has none (lastError() then says why) or is closed.
    void* findSymbol(const char* name);
    // As findSymbol, but a missing symbol throws CZelHostError naming the
    // symbol, the file and the loader's text.
    void* requireSymbol(const char* name);

    // The function with this plain name, or null.
    template <class Fn>
    Fn findFunction(const char* name) {
        static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
        return reinterpret_cast<Fn>(findSymbol(name));
    }
    template <class Fn>
    Fn requireFunction(const char* name) {
        static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
        return reinterpret_cast<Fn>(requireSymbol(name));
    }

    // Gives the handle back to the loader now. Returns false, with the
    // loader's text in lastError(), when dlclose fails; the handle is given
    // up either way. Closing a closed library does nothing and returns true.
    bool close();

    // Gives up the handle without closing it, so the module stays mapped until
    // the process ends. For a module that still has objects alive, whose code
    // must not be unmapped under them.
    void abandon() noexcept { m_pHandle = nullptr; }

    // Whether the file is mapped in this process right now. Takes no lasting
    // reference on it.
    static bool isLoaded(const std::string& path);

  private:
    std::string m_path;
    void* m_pHandle = nullptr;
    std::string m_lastError;
};

}  // namespace nxzel::host
