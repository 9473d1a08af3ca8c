// Windows' own loader maps and relocates the image. The imports stay unbound
// and the entry routine is not called (DONT_RESOLVE_DLL_REFERENCES), so that
// load_module binds every import to the platform layer and runs the entry
// routine inside a call guard, as for an image it maps itself.
#include "host/pe/system_image.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace gh::pe {
namespace {

std::wstring wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string system_message(DWORD code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

// The images mapped here and not yet unloaded. The system hands out the one
// image again for a second load of the same file; the host keeps one Module
// per image, so that second load is refused.
std::vector<HMODULE> g_loaded;

}  // namespace

bool system_loader_available() { return true; }

uint8_t* system_map(const std::string& path, void*& handle, std::string& error) {
    handle = nullptr;
    HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) {
        error = "the system's loader refused " + path + ": " + system_message(GetLastError());
        return nullptr;
    }
    if (std::find(g_loaded.begin(), g_loaded.end(), module) != g_loaded.end()) {
        FreeLibrary(module);
        error = "the system's loader gave " + path + " the image of a module already loaded";
        return nullptr;
    }
    g_loaded.push_back(module);
    handle = module;
    return reinterpret_cast<uint8_t*>(module);
}

void system_unmap(void* handle) {
    auto* module = static_cast<HMODULE>(handle);
    g_loaded.erase(std::remove(g_loaded.begin(), g_loaded.end(), module), g_loaded.end());
    FreeLibrary(module);
}

}  // namespace gh::pe
