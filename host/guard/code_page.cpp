// The pages of host-written module code: mapped writable, filled, turned
// executable and read-only, and only then registered with the guard.
#include "host/guard/code_page.h"

#include <cstring>

#include "host/guard/guard.h"
#include "host/guard/pages.h"

namespace gh::guard {
namespace {

constexpr size_t kPageSize = 4096;

}  // namespace

CodePage::CodePage(std::span<const uint8_t> code) {
    if (code.size() > kPageSize) return;
    void* p = map_pages(kPageSize, Rights::ReadWrite);
    if (p == nullptr) return;
    if (!code.empty()) std::memcpy(p, code.data(), code.size());
    if (!protect_pages(p, kPageSize, Rights::ReadExecute) || !add_module_code(p, kPageSize)) {
        unmap_pages(p, kPageSize);
        return;
    }
    page_ = p;
}

CodePage::~CodePage() {
    if (page_ == nullptr) return;
    remove_module_code(page_);
    unmap_pages(page_, kPageSize);
}

}  // namespace gh::guard
