// Machine code the host writes itself, in a page of its own registered with
// the guard as module code: the empty routine the bench times a crossing on,
// and the tests' small routines that fault, trap or hang. The page is
// written first and then made executable and read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gh::guard {

class CodePage {
public:
    // Holds `code` (at most one page) at the start of the page; ok() is false
    // when no page could be had or the guard keeps no more ranges.
    explicit CodePage(std::span<const uint8_t> code);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    bool ok() const { return page_ != nullptr; }
    // The routine, to hand to guard::call.
    const void* start() const { return page_; }
    // A byte of it as module code addresses it, 32 bits wide.
    uint32_t address(size_t offset = 0) const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<const uint8_t*>(page_) + offset));
    }

private:
    void* page_ = nullptr;
};

}  // namespace gh::guard
