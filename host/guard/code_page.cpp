// The pages of host-written module code: mapped writable, filled, turned
// executable and read-only, and only then registered with the guard.
#include "host/guard/code_page.h"

#include <sys/mman.h>

#include <cstring>

#include "host/guard/guard.h"

namespace gh::guard {
namespace {

constexpr size_t kPageSize = 4096;

}  // namespace

CodePage::CodePage(std::span<const uint8_t> code) {
    if (code.size() > kPageSize) return;
    void* p = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    if (!code.empty()) std::memcpy(p, code.data(), code.size());
    if (mprotect(p, kPageSize, PROT_READ | PROT_EXEC) != 0 || !add_module_code(p, kPageSize)) {
        munmap(p, kPageSize);
        return;
    }
    page_ = p;
}

CodePage::~CodePage() {
    if (page_ == nullptr) return;
    remove_module_code(page_);
    munmap(page_, kPageSize);
}

}  // namespace gh::guard
