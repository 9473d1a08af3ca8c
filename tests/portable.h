// What the tests ask of the system they run on, asked the same way on Linux
// and under Windows, so that one test file builds for both: the test
// process's own number, which names its temporary files, and the rights of
// a page of memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace gh::test {

// The number of this test process: files named with it are never shared
// with a test run of another build on the same machine.
inline unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// The rights of the page at `address` as /proc/self/maps writes them
// ("r-xp"); "unmapped" when nothing is mapped there.
inline std::string page_rights(uintptr_t address) {
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return "unmapped";
    switch (info.Protect & 0xFF) {
    case PAGE_READONLY:          return "r--p";
    case PAGE_READWRITE:         return "rw-p";
    case PAGE_WRITECOPY:         return "rw-p";
    case PAGE_EXECUTE:           return "--xp";
    case PAGE_EXECUTE_READ:      return "r-xp";
    case PAGE_EXECUTE_READWRITE: return "rwxp";
    case PAGE_EXECUTE_WRITECOPY: return "rwxp";
    default:                     return "---p";
    }
#else
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char rights[8] = "";
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, rights) == 3 && address >= from && address < to)
            return rights;
    }
    return "unmapped";
#endif
}

}  // namespace gh::test
