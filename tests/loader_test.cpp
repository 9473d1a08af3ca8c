// The PE loader and the kernel32/msvcrt platform layer, on the real built
// Corvane.gau and on LoaderFixture.dll (tests/fixtures), and on copies of
// them with one corruption each.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "frame/records.h"
#include "host/pe/module.h"
#include "host/platform/platform.h"
#include "host/platform/session.h"
#include "portable.h"

namespace {

using gh::pe::LoadOptions;
using gh::pe::Module;
using gh::pe::ResourceKey;
using Bytes = std::vector<uint8_t>;

// The corruption table keeps the addresses of these two strings, not copies, so they must live as
// long as the table does.
const std::string kCorvane = std::string(GAUGE_DIR) + "/Corvane.gau";
const std::string kFixture = LOADER_FIXTURE;

// A platform session of the test's own that logs every call, current for the
// whole test: these tests load modules and call their code directly, not
// through a host, so the platform stubs they reach serve this session.
struct TestSession {
    // The session is declared before the scope because the scope refers to it: members are built
    // in this order and destroyed in reverse, so the session stops being current before it is
    // gone.
    gh::platform::Session        session;
    gh::platform::Session::Scope scope{session};
    TestSession() { session.set_logging(true); }
};

// A file that cannot be opened gives an empty vector and no error, so callers have to check for
// emptiness themselves.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Named per process, since test processes of several builds run at once.
std::string write_temp(const Bytes& bytes, const std::string& name) {
    // The given name comes last, after the process number, so a message that quotes the path still
    // contains for example "corrupt.gau" unbroken.
    const std::string path = testing::TempDir() + std::to_string(gh::test::process_id()) + "-" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete on disk before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Values are little-endian: the bytes 34 12 read as 0x1234. Access goes through at(), so an offset
// past the end throws instead of touching stray memory.
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// The upper half is widened to 32 unsigned bits before the shift; a uint16_t would promote to
// signed int, and 0x8000 shifted by 16 would run into its sign bit.
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16; }
void put16(Bytes& b, size_t at, uint16_t v) { b.at(at) = v & 0xFF; b.at(at + 1) = v >> 8; }
void put32(Bytes& b, size_t at, uint32_t v) { put16(b, at, v & 0xFFFF); put16(b, at + 2, v >> 16); }

// Where things lie in a PE file, read straight from its bytes so that the
// corruptions do not depend on the parser under test.
struct RawPe {
    // A reference, not a copy: each offset is worked out anew from the bytes as they are at the
    // call, so edits and resizes made meanwhile are seen, and an edit to a header field can move
    // later answers.
    const Bytes& b;
    // The DOS header holds the file offset of the PE signature at 0x3C.
    size_t pe() const { return get32(b, 0x3C); }
    // The 4-byte signature and the 20-byte file header come first, hence 24.
    size_t optional() const { return pe() + 24; }
    // In a 32-bit optional header the directories follow 96 bytes of fixed fields, 8 bytes each:
    // RVA, then size. Index 0 is exports, 1 imports, 2 resources and 5 base relocations, so
    // directory(5) is optional() + 136.
    size_t directory(int index) const { return optional() + 96 + 8 * index; }  // its RVA field
    // The section table starts where the optional header ends, and that header's size is stored in
    // the file header at pe() + 20.
    size_t section_table() const { return optional() + get16(b, pe() + 20); }
    // The section header with this name.
    size_t section(const char* name) const {
        for (size_t i = 0, n = get16(b, pe() + 6); i < n; ++i) {
            const size_t at = section_table() + 40 * i;
            // The name field is 8 bytes, padded with zeros but with no terminator when all 8 are
            // used, so the comparison is capped at 8.
            if (std::strncmp(reinterpret_cast<const char*>(&b.at(at)), name, 8) == 0) return at;
        }
        // This records a failure without stopping the test. The caller carries on with offset 0,
        // so later messages may be mere consequences of this one.
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    // Translates an address in the mapped image to a position in the file, using the section whose
    // raw data covers it. With a section at RVA 0x1000 whose raw data starts at 0x400, RVA 0x1010
    // gives 0x410.
    size_t file_offset(uint32_t rva) const {
        for (size_t i = 0, n = get16(b, pe() + 6); i < n; ++i) {
            const size_t at = section_table() + 40 * i;
            // The size taken is that of the raw data, not the size in memory: an address in the
            // zero-filled tail of a section has no bytes in the file and counts as not found.
            const uint32_t va = get32(b, at + 12), size = get32(b, at + 16);
            if (rva >= va && rva < va + size) return get32(b, at + 20) + (rva - va);
        }
        ADD_FAILURE() << "rva " << rva << " is in no section";
        return 0;
    }
    size_t resource_root() const { return file_offset(get32(b, directory(2))); }
    // The first resource's data entry (root -> first type -> first name ->
    // first language): its data's RVA, then its size.
    size_t first_resource_entry() const {
        // Offsets inside the resource tree count from this root and are not RVAs, so each step
        // below adds the root again.
        const size_t root = resource_root();
        // A directory has a 16-byte header followed by 8-byte entries of name and offset, so the
        // first entry's offset is at +20. Its top bit marks a subdirectory and is masked off.
        const size_t names = root + (get32(b, root + 20) & 0x7FFFFFFF);
        const size_t languages = root + (get32(b, names + 20) & 0x7FFFFFFF);
        // The third level points at a data entry instead of a subdirectory, so the top bit is
        // clear and needs no mask.
        return root + get32(b, languages + 20);
    }
    // Where the first resource's data lies in the file: bytes that the
    // parser never reads, free to overwrite with tables.
    size_t first_resource_data() const { return file_offset(get32(b, first_resource_entry())); }
    uint32_t first_resource_size() const { return get32(b, first_resource_entry() + 4); }
    // The inverse of file_offset, needed because tables are placed by file position while the
    // headers that point to them hold RVAs.
    uint32_t rva_of(size_t file_at) const {
        for (size_t i = 0, n = get16(b, pe() + 6); i < n; ++i) {
            const size_t at = section_table() + 40 * i;
            const uint32_t raw = get32(b, at + 20), size = get32(b, at + 16);
            if (file_at >= raw && file_at < raw + size) return get32(b, at + 12) + static_cast<uint32_t>(file_at - raw);
        }
        ADD_FAILURE() << "file offset " << file_at << " is in no section";
        return 0;
    }
};

// Makes the last section (.reloc) `extra` bytes longer, in the file and in
// the image, and returns the RVA where the new zeroed bytes start.
uint32_t grow_last_section(Bytes& b, uint32_t extra) {
    // The view refers to the vector itself, so it stays usable after the resize below.
    const RawPe pe{b};
    const size_t header = pe.section(".reloc");
    const uint32_t va = get32(b, header + 12), raw_size = get32(b, header + 16), raw = get32(b, header + 20);
    // Growing works only for a section that ends the file; otherwise the added bytes would land
    // behind some other data and not continue this section.
    EXPECT_EQ(raw + raw_size, b.size()) << ".reloc is not the last thing in the file";
    b.resize(b.size() + extra);
    // The size in memory is derived from the raw size, not from its own old value: the new bytes
    // start right after the raw data, padding included, and must all be mapped.
    put32(b, header + 8, raw_size + extra);
    put32(b, header + 16, raw_size + extra);
    const uint32_t alignment = get32(b, pe.optional() + 32);
    // The image size must cover the longer section and be a multiple of the section alignment. An
    // end at 0x5234 with alignment 0x1000 rounds up to 0x6000.
    put32(b, pe.optional() + 56, (va + raw_size + extra + alignment - 1) / alignment * alignment);
    // Uses the raw size from before the growth, which is where the new bytes begin.
    return va + raw_size;
}

// Writes `count` import descriptors for kernel32.dll into the first
// resource's data, all sharing one list of `functions` imports by ordinal,
// and points the import directory at them.
void shared_import_list(Bytes& b, uint32_t count, uint32_t functions) {
    const RawPe pe{b};
    const size_t at = pe.first_resource_data();
    // The DLL name takes 13 bytes with its terminator and gets 16, then comes the list with one
    // extra slot for its end mark, then the descriptors. With 300 functions the list takes 1204
    // bytes, so the descriptors start 1220 bytes in.
    const size_t name = at, list = at + 16, descriptors = list + 4 * (functions + 1);
    // Room is needed for one descriptor more than count. A failure here returns from this function
    // only; the caller still goes on to load the unmodified bytes.
    ASSERT_LE(descriptors + 20 * (count + 1), at + pe.first_resource_size()) << "no room in the first resource";
    const char dll[] = "kernel32.dll";
    std::memcpy(&b.at(name), dll, sizeof dll);
    // The top bit means import by ordinal, here ordinal 1, so no name strings have to be written.
    for (uint32_t k = 0; k < functions; ++k) put32(b, list + 4 * k, 0x80000001);
    put32(b, list + 4 * functions, 0);
    // Runs one past count so that the terminator is written too; the resource bytes it replaces
    // are not zero by themselves.
    for (uint32_t d = 0; d <= count; ++d) {
        const size_t desc = descriptors + 20 * d;
        std::fill(&b.at(desc), &b.at(desc) + 20, 0);
        if (d == count) break;  // the all-zero descriptor ends the directory
        // Offset 0x0C is the RVA of the DLL name and 0x10 that of the function list. The separate
        // lookup list at offset 0 stays zero, which leaves the list at 0x10 as the sole source of
        // imports.
        put32(b, desc + 0x0C, pe.rva_of(name));
        put32(b, desc + 0x10, pe.rva_of(list));
    }
    // The directory is redirected last. The size set after it counts the terminator as well.
    put32(b, pe.directory(1), pe.rva_of(descriptors));
    put32(b, pe.directory(1) + 4, 20 * (count + 1));
}

// A table of single corruptions of a real module; each must be refused with
// its own one-line message, and nothing may crash.
struct Corruption {
    const char* label;
    // A pointer, so the table copies no strings and does not read their contents while it is
    // itself being initialised.
    const std::string* source;
    // A plain function pointer, so the lambdas in the table cannot capture anything: each works
    // from the bytes alone.
    void (*corrupt)(Bytes&);
    // Matched as a substring, because the full message may hold text that varies, such as the
    // temporary path.
    const char* expected;  // a fragment of the error
};

// Each row edits its own fresh copy, so rows cannot affect one another. The rows about limits go
// just one over where they can: 97 sections for 96, 257 DLLs for 256, 65537 names for 65536. The
// shared list of 300 functions is counted once per DLL, so 20 DLLs make 6000 imports, above 4096.
// The offset 0x80000008 names a subdirectory 8 bytes into the root's own 16-byte header, which is
// an overlap but not a plain loop.
const Corruption kCorruptions[] = {
    {.label = "empty file",          .source = &kCorvane, .corrupt = [](Bytes& b) { b.clear(); },              .expected = "bad MZ signature"},
    {.label = "bad MZ signature",    .source = &kCorvane, .corrupt = [](Bytes& b) { b[1] = 'X'; },             .expected = "bad MZ signature"},
    {.label = "cut in DOS header",   .source = &kCorvane, .corrupt = [](Bytes& b) { b.resize(0x30); },         .expected = "truncated DOS header"},
    {.label = "PE header past end",  .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, 0x3C, 0x7FFFFFF0); }, .expected = "truncated PE header"},
    {.label = "bad PE signature",    .source = &kCorvane, .corrupt = [](Bytes& b) { b[RawPe{b}.pe() + 1] = 'Q'; }, .expected = "bad PE signature"},
    {.label = "cut in file header",  .source = &kCorvane, .corrupt = [](Bytes& b) { b.resize(RawPe{b}.pe() + 12); }, .expected = "truncated PE header"},
    {.label = "cut in optional header", .source = &kCorvane, .corrupt = [](Bytes& b) { b.resize(RawPe{b}.optional() + 60); }, .expected = "truncated optional header"},
    {.label = "cut in section table", .source = &kCorvane, .corrupt = [](Bytes& b) { b.resize(RawPe{b}.section_table() + 50); }, .expected = "truncated headers"},
    {.label = "cut in last section", .source = &kCorvane, .corrupt = [](Bytes& b) { b.resize(get32(b, RawPe{b}.section(".reloc") + 20) + 16); }, .expected = "section .reloc raw data"},
    {.label = "section data past end", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.section(".rsrc") + 16, 0x00100000); }, .expected = "lies past the end of the file"},
    {.label = "section outside image", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.section(".data") + 12, 0x7FFFF000); }, .expected = "section .data at 0x7ffff000 lies outside the image"},
    {.label = "section writable and executable", .source = &kCorvane, .corrupt = [](Bytes& b) { const size_t at = RawPe{b}.section(".data") + 36; put32(b, at, get32(b, at) | 0x20000000); }, .expected = "corrupt.gau is both writable and executable"},
    {.label = "PE32+ optional header", .source = &kCorvane, .corrupt = [](Bytes& b) { put16(b, RawPe{b}.optional(), 0x020B); }, .expected = "64-bit (PE32+)"},
    {.label = "x86-64 machine",      .source = &kCorvane, .corrupt = [](Bytes& b) { put16(b, RawPe{b}.pe() + 4, 0x8664); }, .expected = "machine 0x8664"},
    {.label = "not a DLL",           .source = &kCorvane, .corrupt = [](Bytes& b) { put16(b, RawPe{b}.pe() + 22, get16(b, RawPe{b}.pe() + 22) & ~0x2000); }, .expected = "not a DLL"},
    {.label = "huge image size",     .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.optional() + 56, 0xFFFFF000); }, .expected = "image size 0xfffff000 is out of range"},
    {.label = "relocations stripped", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.directory(5), 0); put32(b, RawPe{b}.directory(5) + 4, 0); }, .expected = "has no base relocations"},
    {.label = "unknown relocation type", .source = &kCorvane, .corrupt = [](Bytes& b) {
         // The first relocation block starts with its page RVA and its size, 4 bytes each, so its
         // first entry is at +8.
         const size_t block = RawPe{b}.file_offset(get32(b, RawPe{b}.directory(5)));
         // An entry keeps its type in the top 4 bits and the offset within the page in the lower
         // 12. Replacing only the type turns 0x3014 into 0xA014, which is type 10.
         put16(b, block + 8, static_cast<uint16_t>(0xA000 | (get16(b, block + 8) & 0x0FFF)));
     }, .expected = "unsupported relocation type 10"},
    {.label = "relocation block size", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.file_offset(get32(b, RawPe{b}.directory(5))) + 4, 4); }, .expected = "has a bad size 0x4"},
    {.label = "export directory out of range", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.directory(0), 0x7FFFFF00); }, .expected = "export directory at 0x7fffff00 is out of range"},
    {.label = "export table out of range", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.file_offset(get32(b, RawPe{b}.directory(0))) + 0x14, 0x40000000); }, .expected = "export tables are out of range"},
    {.label = "resource tree loop",  .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.resource_root() + 16 + 4, 0x80000000); }, .expected = "resource tree loops back"},
    {.label = "resource data outside image", .source = &kCorvane, .corrupt = [](Bytes& b) {
         // root -> first type -> first name -> first language's data entry
         const size_t root = RawPe{b}.resource_root();
         const size_t names = root + (get32(b, root + 20) & 0x7FFFFFFF);
         const size_t languages = root + (get32(b, names + 20) & 0x7FFFFFFF);
         // The size field follows the RVA in the data entry. The RVA is left valid, so it is the
         // end of the range that falls outside the image.
         put32(b, root + get32(b, languages + 20) + 4, 0x7FFFFFFF);
     }, .expected = "resource data at"},
    {.label = "97 sections",         .source = &kCorvane, .corrupt = [](Bytes& b) { put16(b, RawPe{b}.pe() + 6, 97); }, .expected = "the section table has 97 sections; at most 96 are allowed"},
    {.label = "257 import DLLs",     .source = &kCorvane, .corrupt = [](Bytes& b) { shared_import_list(b, 257, 0); }, .expected = "the import directory names more than 256 DLLs"},
    {.label = "one import list shared by 20 DLLs", .source = &kCorvane, .corrupt = [](Bytes& b) { shared_import_list(b, 20, 300); }, .expected = "the module imports more than 4096 functions"},
    {.label = "export names past every ordinal", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.file_offset(get32(b, RawPe{b}.directory(0))) + 0x18, 0x10001); }, .expected = "the export directory has 65537 names; at most 65536 are allowed"},
    {.label = "resource directory laid over the root", .source = &kCorvane, .corrupt = [](Bytes& b) { put32(b, RawPe{b}.resource_root() + 16 + 4, 0x80000008); }, .expected = "resource directory at 0x8 overlaps the one at 0x0"},
    {.label = "resource directory of 16385 entries", .source = &kCorvane, .corrupt = [](Bytes& b) {
         // Kept as an RVA because the new directory's address, also an RVA, is measured against it
         // below.
         const uint32_t root = get32(b, RawPe{b}.directory(2));
         // Room for a 16-byte directory header and 16385 entries of 8 bytes. The new bytes are
         // zero, so just the count has to be filled in.
         const uint32_t names = grow_last_section(b, 16 + 8 * 16385);
         // Offset 14 holds the number of entries identified by number; the count of named entries
         // at 12 stays zero. The lookup succeeds because the section's raw size has already been
         // raised.
         put16(b, RawPe{b}.file_offset(names) + 14, 16385);
         // Points the root's first entry at the new directory. The offset is relative to the root,
         // which requires the grown section to lie after the resources in the image.
         put32(b, RawPe{b}.resource_root() + 16 + 4, 0x80000000 | (names - root));
     }, .expected = "the resource tree has more than 16384 entries"},
    {.label = "resource name of 1025 characters", .source = &kCorvane, .corrupt = [](Bytes& b) {
         // The name is written over the first resource's data, where 2 + 2 * 1025 = 2052 bytes are
         // overwritten.
         const size_t root = RawPe{b}.resource_root(), name = RawPe{b}.first_resource_data();
         // A resource name is a 16-bit character count followed by 16-bit characters, with no
         // terminator.
         put16(b, name, 1025);
         for (size_t i = 0; i < 1025; ++i) put16(b, name + 2 + 2 * i, 'A');
         // Sets the name half of the root's first entry, unlike the rows that change its offset
         // half at +4. Here the top bit means that the entry has a string name instead of a
         // number.
         put32(b, root + 16, 0x80000000 | static_cast<uint32_t>(name - root));
     }, .expected = "is 1025 characters long; at most 1024 are allowed"},
    {.label = "import of a missing function", .source = &kFixture, .corrupt = [](Bytes& b) {
         const char name[] = "SizeofResource";
         // The size of the array includes the terminating zero, so a longer name that merely
         // starts the same way does not match.
         const auto at = std::search(b.begin(), b.end(), name, name + sizeof name);
         ASSERT_NE(at, b.end()) << "no import name SizeofResource in the fixture";
         // Index 13 is the final 'e'. The name keeps its length, so nothing else in the import
         // tables has to move.
         at[13] = 'Z';
     }, .expected = "kernel32.dll!SizeofResourcZ is not provided"},
};

TEST(Loader, RefusesCorruptedModules) {
    TestSession ts;
    for (const Corruption& c : kCorruptions) {
        Bytes bytes = read_bytes(*c.source);
        // Without this check an unreadable source would look like the "empty file" row and could
        // pass it for the wrong reason.
        ASSERT_FALSE(bytes.empty()) << "cannot read " << *c.source;
        // An ASSERT that fails inside a corruption leaves only that function, so the row still
        // runs on with whatever bytes it has.
        c.corrupt(bytes);
        const std::string path = write_temp(bytes, "corrupt.gau");
        std::string error;
        const auto module = ts.session.load_module(path, {}, error);
        // Removed before the checks, so no copy is left behind when a row fails.
        std::remove(path.c_str());
        EXPECT_EQ(module, nullptr) << c.label << ": load_module succeeded";
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.label << ": load_module error is \"" << error << "\", want \"" << c.expected << "\"";
        // The message must stay on one line, so a path or name quoted in it may not bring a line
        // break along.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.label << ": error is not one line: " << error;
    }
}

TEST(Loader, RefusesMissingFile) {
    TestSession ts;
    std::string error;
    EXPECT_EQ(ts.session.load_module(testing::TempDir() + "Absent.gau", {}, error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << "load_module error: " << error;
}

// Files that cannot be modules are refused from what stat says, before any
// byte is read: a FIFO must not block, /dev/zero and sparse giants must not
// fill memory. A symlink is followed to what it names. Windows has neither
// FIFOs in the file system nor /dev/zero: there, the folder and the sizes.
TEST(Loader, RefusesFilesThatAreNotModules) {
    TestSession ts;
    // Named per process like the temporary files, because the whole folder is deleted at the end.
    const std::string dir = testing::TempDir() + std::to_string(gh::test::process_id()) + "-special";
    std::filesystem::create_directories(dir);
    const std::string giant = dir + "/giant.gau", padded = dir + "/padded.gau";
    // Creates the empty file first, since resize_file works only on one that exists.
    std::ofstream(giant).close();
    // The cast comes before the shift because 3 << 30 does not fit a 32-bit int. The result is the
    // 3221225472 bytes that the message below names.
    std::filesystem::resize_file(giant, uintmax_t{3} << 30);
    // Without options copy_file throws if its target exists, so the folder must not hold a
    // padded.gau yet.
    std::filesystem::copy_file(kCorvane, padded);
    // One byte over the limit: 16 * 1048576 + 1 = 16777217.
    std::filesystem::resize_file(padded, (16 << 20) + 1);
    struct Case { const char* label; std::string path; const char* expected; };
    // Here the expected text is all of the message after the path, compared for equality, not a
    // fragment as in the corruption table.
    std::vector<Case> cases = {
        {.label = "folder",              .path = dir,         .expected = ": is a folder"},
        {.label = "3 GiB sparse file",   .path = giant,       .expected = ": is 3221225472 bytes; a module may be at most 16 MiB"},
        {.label = "module with trailing data", .path = padded, .expected = ": is 16777217 bytes; a module may be at most 16 MiB"},
    };
#ifndef _WIN32
    const std::string fifo = dir + "/fifo.gau", link = dir + "/zero.gau";
    // No writer ever opens this FIFO, so a loader that opened it for plain reading would wait
    // forever and hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::filesystem::create_symlink("/dev/zero", link);
    cases.push_back({.label = "/dev/zero",           .path = "/dev/zero", .expected = ": is a character device, not a regular file"});
    // The message must name the link as the caller gave it, although the type reported is that of
    // the target.
    cases.push_back({.label = "symlink to /dev/zero", .path = link,       .expected = ": is a character device, not a regular file"});
    cases.push_back({.label = "FIFO",                .path = fifo,        .expected = ": is a FIFO, not a regular file"});
#endif
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ts.session.load_module(c.path, {}, error), nullptr) << c.label;
        EXPECT_EQ(error, c.path + c.expected) << c.label;
    }
    // Trailing data up to the limit is the module's own business.
    std::filesystem::resize_file(padded, 16 << 20);
    std::string error;
    // The file is now exactly 16777216 bytes, so the limit itself is allowed. The returned module
    // is a temporary and is unloaded at the end of this statement, before the folder is deleted.
    EXPECT_NE(ts.session.load_module(padded, {}, error), nullptr) << "module padded to 16 MiB: " << error;
    std::filesystem::remove_all(dir);
}

// Loads Corvane afresh for each test. When loading fails, the fatal assertion in SetUp keeps the
// test body from running, so the tests use the module without a null check.
class CorvaneLoaded : public testing::Test {
protected:
    // Declared before the module so that it is destroyed after it: unloading runs while the
    // session still exists and is current.
    TestSession ts;
    void SetUp() override {
        module = ts.session.load_module(kCorvane, {}, error);
        ASSERT_NE(module, nullptr) << "load_module(" << kCorvane << "): " << error;
    }
    std::unique_ptr<Module> module;
    std::string error;
};

TEST_F(CorvaneLoaded, MapsAwayFromPreferredBase) {
    // Being away from the preferred base is what gives the later pointer checks their meaning,
    // since unrelocated pointers would still aim at the old base.
    EXPECT_NE(module->base(), module->info().image_base) << "base 0x" << std::hex << module->base();
    // Page rights are set per page, so sections can have their own only if the base is a multiple
    // of the page size.
    EXPECT_EQ(module->base() % 0x1000, 0u) << "base 0x" << std::hex << module->base();
    EXPECT_FALSE(module->info().relocations.empty());
    EXPECT_EQ(module->file_name(), "Corvane.gau");
}

TEST_F(CorvaneLoaded, MapsEachSectionWithItsOwnRights) {
    EXPECT_EQ(gh::test::page_rights(module->base()), "r--p") << "the headers";
    // The strings give read, write, execute and private in that order. The resource section is
    // expected to be writable, unlike .rdata. Just the page at the start of each section is looked
    // at.
    for (const auto& [name, rights] : {std::pair{".text", "r-xp"}, {".data", "rw-p"}, {".rdata", "r--p"}, {".rsrc", "rw-p"}}) {
        bool found = false;
        for (const gh::pe::Section& s : module->info().sections) {
            if (s.name != name) continue;
            found = true;
            EXPECT_EQ(gh::test::page_rights(module->base() + s.virtual_address), rights) << name;
        }
        // Without this a section that is not there would pass, since the loop above would compare
        // nothing.
        EXPECT_TRUE(found) << "Corvane has no " << name;
    }
}

TEST_F(CorvaneLoaded, RelocatedLinkagePointsIntoImage) {
    const auto* linkage = static_cast<const ModuleLinkage*>(module->export_by_name("Linkage"));
    ASSERT_NE(linkage, nullptr);
    const GaugeHeader* header = linkage->gauge_headers[0];
    // Pointers are stored in the file as if the image lay at its preferred base, and relocation
    // adds the distance moved. With a preferred base of 0x10000000 and a load at 0x20000000,
    // 0x10005000 must become 0x20005000; left as it was, it would fall outside the image.
    EXPECT_TRUE(module->contains(reinterpret_cast<const void*>(linkage->module_init)))
        << "module_init " << reinterpret_cast<const void*>(linkage->module_init);
    EXPECT_TRUE(module->contains(header, sizeof(GaugeHeader))) << "gauge_headers[0] " << header;
    // Fatal, unlike its neighbours, because the next check reads the string through this pointer.
    ASSERT_TRUE(module->contains(header->gauge_name)) << "gauge_name " << static_cast<const void*>(header->gauge_name);
    EXPECT_STREQ(header->gauge_name, "Fuel");
    EXPECT_TRUE(module->contains(header->element_list[0], sizeof(ElementHeader))) << "element_list[0] " << header->element_list[0];
    EXPECT_TRUE(module->contains(reinterpret_cast<const void*>(header->draw))) << "draw " << reinterpret_cast<const void*>(header->draw);
}

TEST_F(CorvaneLoaded, ExportsByNameAndOrdinalAgree) {
    struct Case { const char* name; uint16_t ordinal; };
    for (const Case c : {Case{"ImportTable", 1}, Case{"Linkage", 2}}) {
        void* by_name = module->export_by_name(c.name);
        EXPECT_NE(by_name, nullptr) << "export_by_name(" << c.name << ")";
        // Both lookups must reach the same address, which ties the name table to the ordinal
        // numbering.
        EXPECT_EQ(by_name, module->export_by_ordinal(c.ordinal)) << "export_by_ordinal(" << c.ordinal << ")";
        EXPECT_TRUE(module->contains(by_name, 8)) << c.name << " at " << by_name;
    }
    EXPECT_EQ(module->export_by_name("linkage"), nullptr) << "export names are case-sensitive";
    EXPECT_EQ(module->export_by_name("DllMain"), nullptr);
    EXPECT_EQ(module->export_by_ordinal(3), nullptr);
    // Corvane's ordinals run from 1 to 2, so 3 is just past the end and 0 just below the start; a
    // lookup that forgot to subtract the first ordinal would go wrong here.
    EXPECT_EQ(module->export_by_ordinal(0), nullptr);
}

TEST_F(CorvaneLoaded, FindsResourcesByNumber) {
    const gh::pe::Resource* dial = module->find_resource(ResourceKey::number(gh::pe::kResourceTypeBitmap), ResourceKey::number(200));
    ASSERT_NE(dial, nullptr) << "find_resource(BITMAP, 200)";
    // Checked first because the first byte is read below, and 40 bytes is the size of a bitmap
    // info header.
    ASSERT_GE(dial->data.size(), 40u);
    EXPECT_TRUE(module->contains(dial->data.data(), dial->data.size()));
    // A bitmap resource has no file header and starts with the info header, whose first field is
    // its own size, 40. Its low byte comes first.
    EXPECT_EQ(dial->data[0], 40) << "bitmap 200 header size " << int(dial->data[0]);
    // 1033 is US English and 1031 is German. Giving a language restricts the lookup to it, while
    // the call above without one finds the same bitmap.
    EXPECT_NE(module->find_resource(ResourceKey::number(2), ResourceKey::number(200), 1033), nullptr);
    EXPECT_EQ(module->find_resource(ResourceKey::number(2), ResourceKey::number(200), 1031), nullptr) << "language 1031";
    EXPECT_EQ(module->find_resource(ResourceKey::number(2), ResourceKey::number(201)), nullptr) << "bitmap 201";
    // The number 2 and the text "2" are different keys.
    EXPECT_EQ(module->find_resource(ResourceKey::string("2"), ResourceKey::number(200)), nullptr) << "type named \"2\"";
}

TEST_F(CorvaneLoaded, GetModuleHandleMatchesFileNameOnly) {
    using GetModuleHandleFn = uint32_t(__attribute__((stdcall))*)(const char*);
    // Fetched by DLL and name, and called with the stdcall convention. The function type must
    // state that convention, or caller and callee would disagree on who clears the stack.
    const auto get_module_handle = reinterpret_cast<GetModuleHandleFn>(
        const_cast<void*>(gh::platform::find_platform_function("KERNEL32.dll", "GetModuleHandleA")));
    ASSERT_NE(get_module_handle, nullptr);
    struct Case { const char* name; bool found; };
    // Case and leading folders are ignored, but the extension counts. "Corvane" is not found,
    // whereas "loaderfixture" does find LoaderFixture.dll in a later test: a bare name stands for
    // a .dll. A null name gives 0 here instead of a handle to the main program.
    const Case cases[] = {
        {.name = "Corvane.gau",              .found = true},
        {.name = "corvane.GAU",              .found = true},
        {.name = "C:\\FS98\\Gauges\\Corvane.gau", .found = true},
        {.name = "Corvane",                  .found = false},
        {.name = "Corvane.gau.bak",          .found = false},
        {.name = "",                         .found = false},
        {.name = nullptr,                    .found = false},
    };
    for (const Case& c : cases) {
        const uint32_t handle = get_module_handle(c.name);
        // A module handle is the address at which the module is mapped.
        EXPECT_EQ(handle, c.found ? module->base() : 0u)
            << "GetModuleHandleA(" << (c.name ? c.name : "NULL") << ") returned 0x" << std::hex << handle;
    }
    EXPECT_EQ(ts.session.find_module("CORVANE.gau"), module.get());
    EXPECT_EQ(ts.session.find_module_by_handle(module->base()), module.get());
    // Saved because the module object no longer exists after the reset, yet its old handle must be
    // looked up once more.
    const uint32_t base = module->base();
    // Destroying the object unloads the module and must also take it out of the session, so
    // neither the name nor the handle may find it afterwards.
    module.reset();
    EXPECT_EQ(get_module_handle("Corvane.gau"), 0u) << "GetModuleHandleA after unload";
    EXPECT_EQ(ts.session.find_module_by_handle(base), nullptr);
}

// The fragment has to lie within a single log line; text split over two lines is not found.
bool log_has(const gh::platform::Session& session, std::string_view fragment) {
    for (const std::string& line : session.log())
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

std::string log_text(const gh::platform::Session& session) {
    std::string text;
    for (const std::string& line : session.log()) text += "\n  " + line;
    return text;
}

TEST(LoaderFixture, EntryRoutineSeesAttachThenDetach) {
    TestSession ts;
    ts.session.clear_log();
    std::string error;
    auto module = ts.session.load_module(kFixture, {}, error);
    ASSERT_NE(module, nullptr) << "load_module: " << error;
    // The fixture's entry routine reports its reason by asking for a module of that name, so the
    // logged call shows that it ran and why.
    EXPECT_TRUE(log_has(ts.session, "GetModuleHandleA(\"attach\")")) << "log:" << log_text(ts.session);
    EXPECT_FALSE(log_has(ts.session, "\"detach\"")) << "log:" << log_text(ts.session);
    module.reset();
    EXPECT_TRUE(log_has(ts.session, "GetModuleHandleA(\"detach\")")) << "log:" << log_text(ts.session);
    // Two lines in all: one call on attach and one on detach, with neither repeated and no other
    // platform call logged.
    EXPECT_EQ(ts.session.log().size(), 2u) << "log:" << log_text(ts.session);

    // Emptied so that the lines from the first load cannot be mistaken for calls in the second.
    ts.session.clear_log();
    // Turning the entry call off must suppress the detach call as well as the attach call, which
    // is why the module is also unloaded before the log is checked.
    module = ts.session.load_module(kFixture, {.avoid_preferred_base = true, .call_entry = false}, error);
    ASSERT_NE(module, nullptr) << "load_module without entry: " << error;
    module.reset();
    EXPECT_TRUE(ts.session.log().empty()) << "entry called although call_entry is false:" << log_text(ts.session);
}

class FixtureLoaded : public testing::Test {
protected:
    // Must come before the module, as in CorvaneLoaded: the detach call made on unloading still
    // reaches this session.
    TestSession ts;
    void SetUp() override {
        module = ts.session.load_module(kFixture, {}, error);
        ASSERT_NE(module, nullptr) << "load_module(" << kFixture << "): " << error;
        // Drops the attach call, so the tests see just the lines that they cause themselves.
        ts.session.clear_log();
    }
    std::unique_ptr<Module> module;
    std::string error;
};

TEST_F(FixtureLoaded, FindsResourcesByNameAndTypeString) {
    struct Case { const char* label; ResourceKey type; ResourceKey name; const char* data; };
    // Type and name strings match in either case, but text does not stand for a number: "123"
    // fails to find the resource numbered 123. Null data marks a lookup that must fail.
    const Case cases[] = {
        {.label = "STOP/WAV",       .type = ResourceKey::string("WAV"),    .name = ResourceKey::string("STOP"), .data = "RIFFfixture data"},
        {.label = "stop/wav",       .type = ResourceKey::string("wav"),    .name = ResourceKey::string("stop"), .data = "RIFFfixture data"},
        {.label = "123/SAMPLE",     .type = ResourceKey::string("Sample"), .name = ResourceKey::number(123),    .data = "one two three"},
        {.label = "STOP/RCDATA",    .type = ResourceKey::number(10),       .name = ResourceKey::string("STOP"), .data = nullptr},
        {.label = "name 123 as text", .type = ResourceKey::string("SAMPLE"), .name = ResourceKey::string("123"), .data = nullptr},
    };
    for (const Case& c : cases) {
        const gh::pe::Resource* r = module->find_resource(c.type, c.name);
        if (!c.data) {
            EXPECT_EQ(r, nullptr) << "find_resource(" << c.label << ") found a resource";
            continue;
        }
        ASSERT_NE(r, nullptr) << "find_resource(" << c.label << ")";
        // Compares the full length, so a stray terminator or padding counted into the data would
        // fail.
        EXPECT_EQ(std::string(r->data.begin(), r->data.end()), c.data) << "find_resource(" << c.label << ") data";
        EXPECT_EQ(r->language, 1033) << c.label;
    }
}

// The fixture's own export calls GetModuleHandleA, FindResourceA,
// LoadResource, LockResource and SizeofResource from module code.
TEST_F(FixtureLoaded, ResourceCallsFromModuleCode) {
    using ResourceSizeFn = uint32_t(__attribute__((stdcall))*)(const char*, const char*, const char*);
    const auto resource_size = reinterpret_cast<ResourceSizeFn>(module->export_by_name("resource_size"));
    ASSERT_NE(resource_size, nullptr);
    struct Case { const char* file; const char* name; const char* type; uint32_t size; };
    // Windows lets a resource be named by a string, by "#123" for a number in text, or by the
    // number itself passed in place of the pointer, so both forms of 123 must give the same 13
    // bytes. A size of 0 stands for a resource that was not found.
    const Case cases[] = {
        {.file = "LoaderFixture.dll", .name = "STOP",                                 .type = "WAV",    .size = 16},
        {.file = "loaderfixture",     .name = "Stop",                                 .type = "wav",    .size = 16},
        {.file = "LoaderFixture.dll", .name = "#123",                                 .type = "SAMPLE", .size = 13},
        {.file = "LoaderFixture.dll", .name = reinterpret_cast<const char*>(123),     .type = "SAMPLE", .size = 13},
        {.file = "LoaderFixture.dll", .name = "GO",                                   .type = "WAV",    .size = 0},
        {.file = "LoaderFixture.dll", .name = "STOP",                                 .type = reinterpret_cast<const char*>(10), .size = 0},
        {.file = "Missing.gau",       .name = "STOP",                                 .type = "WAV",    .size = 0},
    };
    for (const Case& c : cases) {
        const uint32_t size = resource_size(c.file, c.name, c.type);
        // resource_arg formats the name and type because some of them are small numbers in pointer
        // form, and streaming these as strings would read from address 123.
        EXPECT_EQ(size, c.size) << "resource_size(" << c.file << ", " << gh::platform::resource_arg(c.name) << ", "
                                << gh::platform::resource_arg(c.type) << ") returned " << size << log_text(ts.session);
    }
    char expected[96];
    // Ends after "= 0x" because the handle returned is not fixed here; the base is printed into
    // the text, since it is known only at run time.
    std::snprintf(expected, sizeof expected, "kernel32!FindResourceA(0x%x, \"STOP\", \"WAV\") = 0x", module->base());
    EXPECT_TRUE(log_has(ts.session, expected)) << "log:" << log_text(ts.session);
    // From the Missing.gau row: the module lookup gave 0, and that 0 was passed on to
    // FindResourceA.
    EXPECT_TRUE(log_has(ts.session, "kernel32!FindResourceA(0x0, \"STOP\", \"WAV\") = 0x0")) << "log:" << log_text(ts.session);
    EXPECT_TRUE(log_has(ts.session, "\"#123\", \"SAMPLE\")")) << "log:" << log_text(ts.session);
    // A number is logged without quotes, which tells it apart from the "#123" text checked above.
    EXPECT_TRUE(log_has(ts.session, ", 123, \"SAMPLE\")")) << "log:" << log_text(ts.session);
}

TEST_F(FixtureLoaded, ResourceCallsRefuseUnknownHandles) {
    using LoadResourceFn = uint32_t(__attribute__((stdcall))*)(uint32_t, uint32_t);
    using LockResourceFn = void*(__attribute__((stdcall))*)(uint32_t);
    auto stub = [](const char* name) { return const_cast<void*>(gh::platform::find_platform_function("kernel32", name)); };
    const auto load = reinterpret_cast<LoadResourceFn>(stub("LoadResource"));
    // SizeofResource takes the same two handles and returns a 32-bit value as well, so it can
    // share LoadResource's type.
    const auto size = reinterpret_cast<LoadResourceFn>(stub("SizeofResource"));
    const auto lock = reinterpret_cast<LockResourceFn>(stub("LockResource"));
    ASSERT_TRUE(load && size && lock);
    const gh::pe::Resource* stop = module->find_resource(ResourceKey::string("WAV"), ResourceKey::string("STOP"));
    ASSERT_NE(stop, nullptr);
    // The resource handle is the address of the data entry in the mapped image, while LoadResource
    // returns the address of the data that this entry describes.
    const uint32_t base = module->base(), hrsrc = base + stop->entry_rva;
    struct Case { const char* label; uint32_t module; uint32_t hrsrc; uint32_t data; uint32_t size; };
    // The handle at +4 still lies inside the 16-byte data entry but is not its start, so being
    // within the module is not enough to be accepted. Likewise base + 1 is inside the module but
    // is not its handle.
    const Case cases[] = {
        {.label = "the STOP resource", .module = base,     .hrsrc = hrsrc,     .data = base + stop->rva, .size = 16},
        {.label = "no module",         .module = 0,        .hrsrc = hrsrc,     .data = 0,                .size = 0},
        {.label = "wrong module",      .module = base + 1, .hrsrc = hrsrc,     .data = 0,                .size = 0},
        {.label = "not a resource",    .module = base,     .hrsrc = hrsrc + 4, .data = 0,                .size = 0},
        {.label = "null resource",     .module = base,     .hrsrc = 0,         .data = 0,                .size = 0},
    };
    for (const Case& c : cases) {
        const uint32_t data = load(c.module, c.hrsrc);
        EXPECT_EQ(data, c.data) << c.label << ": LoadResource returned 0x" << std::hex << data;
        EXPECT_EQ(size(c.module, c.hrsrc), c.size) << c.label << ": SizeofResource";
    }
    // The loaded handle is already the data's address, so locking returns the same value as a
    // pointer.
    EXPECT_EQ(lock(base + stop->rva), reinterpret_cast<void*>(base + stop->rva)) << "LockResource of loaded data";
    EXPECT_EQ(lock(0), nullptr) << "LockResource(0)";
    EXPECT_EQ(lock(0x1000), nullptr) << "LockResource outside every module";
}

// copy_bytes calls msvcrt's memcpy, a cdecl function, from module code.
TEST_F(FixtureLoaded, MemoryCopyFromModuleCode) {
    using CopyFn = void*(__attribute__((stdcall))*)(void*, const void*, unsigned);
    const auto copy_bytes = reinterpret_cast<CopyFn>(module->export_by_name("copy_bytes"));
    ASSERT_NE(copy_bytes, nullptr);
    // Seven letters and a terminator. Copying 3 bytes must leave the other four letters alone,
    // which shows that the count arrived intact.
    char to[8] = "xxxxxxx";
    // memcpy returns its destination, and the export has to pass that result through.
    EXPECT_EQ(copy_bytes(to, "abcdef", 3), to);
    EXPECT_STREQ(to, "abcxxxx");
    EXPECT_TRUE(log_has(ts.session, "msvcrt!memcpy(")) << "log:" << log_text(ts.session);
}

TEST(PlatformLayer, FindsFunctionsByDllAndExactName) {
    struct Case { const char* dll; const char* name; bool found; };
    // DLL names match in either case and with or without .dll, but not by a prefix such as
    // "kernel". Function names must match exactly, and each belongs to its DLL: memcpy is not
    // found in kernel32.
    const Case cases[] = {
        {.dll = "kernel32.dll", .name = "FindResourceA",  .found = true},
        {.dll = "KERNEL32.DLL", .name = "LockResource",   .found = true},
        {.dll = "Kernel32",     .name = "SizeofResource", .found = true},
        {.dll = "msvcrt.dll",   .name = "memmove",        .found = true},
        {.dll = "MSVCRT",       .name = "memset",         .found = true},
        {.dll = "kernel32.dll", .name = "findresourcea",  .found = false},
        {.dll = "kernel32.dll", .name = "memcpy",         .found = false},
        {.dll = "kernel",       .name = "FindResourceA",  .found = false},
        {.dll = "kernel32.dll", .name = "FindResourceW",  .found = false},
        {.dll = "",             .name = "",               .found = false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gh::platform::find_platform_function(c.dll, c.name) != nullptr, c.found)
            << "find_platform_function(" << c.dll << ", " << c.name << ")";
}

}  // namespace
