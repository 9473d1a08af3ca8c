// Properties of every built .gau file, read through the host's PE parser and
// laid out as an image without running any of its code: what a module needs
// to load on every Windows from 95 on, in the simulator and in gaugehost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frame/records.h"
#include "host/pe/image.h"
#include "host/pe/module.h"

namespace {

using gh::pe::ImageInfo;

// Runs the same checks on each module listed in kModules. SetUp reads the .gau file, parses its
// headers into info and lays its sections out in image; the tests then read those two and never
// load the module as code. Header, export, import and resource checks work from info, while the
// stored records are read from image, where an RVA is a plain index. Multi-byte values are put
// together from single bytes by get16 and get32, which do no bounds check, so a test establishes
// the length before it reads.
constexpr uint16_t kMachineI386    = 0x014C;
constexpr uint16_t kMagicPe32      = 0x010B;
constexpr uint16_t kFileDll        = 0x2000;
constexpr uint32_t kSectionCode    = 0x00000020;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint16_t kEnglishUs      = 1033;

struct ModuleCase {
    const char* name;
    uint16_t    file_version[4];
    bool        shared_init_deinit;  // module_init and module_deinit are one routine
};

// Test names and failure messages show the module's name.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

// An entry here puts a module through all the tests below, since the suite takes its parameters
// from this table.
const ModuleCase kModules[] = {
    {.name = "Halvex",  .file_version = {1, 0, 0, 0}, .shared_init_deinit = false},
    {.name = "Corvane", .file_version = {1, 0, 0, 1}, .shared_init_deinit = true},
    {.name = "Tessaly", .file_version = {1, 0, 0, 0}, .shared_init_deinit = false},
    {.name = "Mirrow",  .file_version = {1, 0, 0, 0}, .shared_init_deinit = false},
    {.name = "Zendor",  .file_version = {1, 0, 0, 0}, .shared_init_deinit = false},
};

// Windows 95-era functions the modules may import, and the DLLs they come from.
const std::set<std::string> kAllowedImports = {
    "kernel32.dll!GetModuleHandleA", "kernel32.dll!FindResourceA", "kernel32.dll!LoadResource",
    "kernel32.dll!LockResource",     "kernel32.dll!SizeofResource", "user32.dll!FindWindowA",
    "dsound.dll!DirectSoundCreate",  "msvcrt.dll!memcpy",           "msvcrt.dll!memset",
    "msvcrt.dll!memmove",
};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // become; taking unsigned char avoids that.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Little-endian: the bytes 4C 01 give 0x014C. The shift binds tighter than the |, so no brackets
// are needed.
uint16_t get16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
// not fit once moved up 16 bits.
uint32_t get32(std::span<const uint8_t> b, size_t at) { return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16; }

// The ASCII text of UTF-16LE data, other characters dropped.
std::string utf16_text(std::span<const uint8_t> data) {
    std::string text;
    // Steps by whole 16-bit units, and i + 1 < size drops an odd last byte. The resource's own
    // length words pass through the same filter, so 0x0034 comes out as "4", and strings follow
    // one another without a separator. That serves to search for a phrase, not to split the text.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        if (data[i + 1] == 0 && data[i] >= 0x20 && data[i] < 0x7F) text.push_back(static_cast<char>(data[i]));
    return text;
}

// gtest builds a new fixture for each test, so the file is read and laid out afresh each time and
// no test sees another's changes.
class ModuleBinary : public testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override {
        const ModuleCase& m = GetParam();
        file_name = std::string(m.name) + ".gau";
        path = std::string(GAUGE_DIR) + "/" + file_name;
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on info
        // and image being filled.
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is not built";
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string error;
        ASSERT_TRUE(gh::pe::parse_image(file, info, error)) << "parse_image(" << path << "): " << error;
        // The order matters: parse_image supplies size_of_image, the buffer must have that length
        // before the sections are copied in, and attach_resources needs the filled image. Starting
        // from zeros leaves bytes that the file does not store at zero, as a loader would.
        image.assign(info.size_of_image, 0);
        gh::pe::map_sections(file, info, image);
        gh::pe::attach_resources(image, info);
    }

    const gh::pe::Section* section_of(uint32_t rva) const {
        // Testing rva >= virtual_address first keeps the unsigned subtraction from wrapping. The
        // end is exclusive: a section at 0x1000 of size 0x200 holds 0x11FF but not 0x1200. The
        // result points into info.sections and is null when no section matches.
        for (const gh::pe::Section& s : info.sections)
            if (rva >= s.virtual_address && rva - s.virtual_address < std::max(s.virtual_size, s.raw_size)) return &s;
        return nullptr;
    }

    const gh::pe::Export* export_named(const char* name) const {
        for (const gh::pe::Export& e : info.exports)
            if (e.name == name) return &e;
        return nullptr;
    }

    std::string file_name, path;
    std::vector<uint8_t> file, image;
    ImageInfo info;
};

TEST_P(ModuleBinary, IsAPe32DllForOldWindows) {
    EXPECT_EQ(info.machine, kMachineI386) << path << " machine 0x" << std::hex << info.machine;
    EXPECT_EQ(info.magic, kMagicPe32) << path << " optional header magic 0x" << std::hex << info.magic;
    EXPECT_TRUE(info.characteristics & kFileDll) << path << " characteristics 0x" << std::hex << info.characteristics;
    // Major and minor are folded into one number, so 4.0 gives 400 while 4.10 gives 410 and fails.
    EXPECT_EQ(info.major_subsystem_version * 100 + info.minor_subsystem_version, 400)
        << path << " subsystem version " << info.major_subsystem_version << "." << info.minor_subsystem_version;
    EXPECT_EQ(info.major_os_version * 100 + info.minor_os_version, 400)
        << path << " OS version " << info.major_os_version << "." << info.minor_os_version;
    // A fixed zero keeps the build time out of the file.
    EXPECT_EQ(info.time_date_stamp, 0u) << path << " timestamp";
    EXPECT_EQ(info.pointer_to_symbol_table, 0u) << path << " symbol table (not stripped)";
    EXPECT_EQ(info.number_of_symbols, 0u) << path << " symbols (not stripped)";
    // Without relocations a DLL cannot be moved when its preferred base is already taken.
    EXPECT_TRUE(info.has_relocations) << path << " has no base relocations";
    EXPECT_TRUE(std::any_of(info.sections.begin(), info.sections.end(), [](const auto& s) { return s.name == ".reloc"; }))
        << path << " has no .reloc section";
}

TEST_P(ModuleBinary, ExportsExactlyTheTwoRecords) {
    EXPECT_EQ(info.export_name, file_name) << path << " export directory name";
    EXPECT_EQ(info.export_ordinal_base, 1u) << path << " ordinal base";
    // Fatal, because the lines below index exports[0] and exports[1].
    ASSERT_EQ(info.exports.size(), 2u) << path << " export count";
    EXPECT_EQ(info.exports[0].name, "ImportTable") << path << " ordinal " << info.exports[0].ordinal;
    EXPECT_EQ(info.exports[0].ordinal, 1) << path << " ImportTable ordinal";
    EXPECT_EQ(info.exports[1].name, "Linkage") << path << " ordinal " << info.exports[1].ordinal;
    EXPECT_EQ(info.exports[1].ordinal, 2) << path << " Linkage ordinal";
    for (const gh::pe::Export& e : info.exports) {
        const gh::pe::Section* s = section_of(e.rva);
        ASSERT_NE(s, nullptr) << path << " " << e.name << " at 0x" << std::hex << e.rva << " is in no section";
        // Either flag is enough to refuse the section: both exports are data records, not
        // routines.
        EXPECT_FALSE(s->characteristics & (kSectionCode | kSectionExecute))
            << path << " " << e.name << " lies in executable section " << s->name;
    }
}

TEST_P(ModuleBinary, ImportsOnlyWindows95Functions) {
    for (const gh::pe::Import& imp : info.imports) {
        const std::string dll = lower(imp.dll);
        // The allow-list below would refuse these runtimes too; the separate checks give a message
        // that names the cause.
        EXPECT_EQ(dll.find("libgcc"), std::string::npos) << path << " imports the compiler runtime " << imp.dll;
        EXPECT_EQ(dll.find("libstdc++"), std::string::npos) << path << " imports the C++ runtime " << imp.dll;
        EXPECT_EQ(dll.find("pthread"), std::string::npos) << path << " imports " << imp.dll;
        EXPECT_FALSE(imp.name.empty()) << path << " imports " << imp.dll << " #" << imp.ordinal << " by ordinal";
        // The DLL name is compared in lower case, but the function name keeps its case, because
        // Windows matches export names exactly. An import by ordinal has an empty name and fails
        // here as well.
        EXPECT_TRUE(kAllowedImports.count(dll + "!" + imp.name)) << path << " imports " << imp.dll << "!" << imp.name;
    }
}

TEST_P(ModuleBinary, VersionResourceDescribesAGauge) {
    const gh::pe::Resource* version = nullptr;
    // A resource type is either a string or a number, so the id counts only when the name is
    // empty.
    for (const gh::pe::Resource& r : info.resources)
        if (r.type.name.empty() && r.type.id == gh::pe::kResourceTypeVersion) version = &r;
    ASSERT_NE(version, nullptr) << path << " has no version resource";
    EXPECT_EQ(version->language, kEnglishUs) << path << " version resource language";
    // The fixed file information follows "VS_VERSION_INFO" and its signature.
    const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    const auto at = std::search(version->data.begin(), version->data.end(), std::begin(signature), std::end(signature));
    // Sixteen bytes from the signature reach the end of the second version word, the last thing
    // read below.
    ASSERT_LE(at + 16, version->data.end()) << path << " version resource has no fixed file information";
    const size_t fixed = static_cast<size_t>(at - version->data.begin());
    const uint32_t ms = get32(version->data, fixed + 8), ls = get32(version->data, fixed + 12);
    const uint16_t* want = GetParam().file_version;
    // For Corvane, {1, 0, 0, 1} gives 0x00010000 here and 0x00000001 in the low word.
    EXPECT_EQ(ms, uint32_t{want[0]} << 16 | want[1]) << path << " FILEVERSION high word 0x" << std::hex << ms;
    EXPECT_EQ(ls, uint32_t{want[2]} << 16 | want[3]) << path << " FILEVERSION low word 0x" << std::hex << ls;
    const std::string text = lower(utf16_text(version->data));
    EXPECT_NE(text.find("flight simulator gauge"), std::string::npos) << path << " version strings: " << text;
}

TEST_P(ModuleBinary, BitmapsAre8BitBottomUpDibs) {
    // Counted so that a module without bitmaps fails at the end instead of passing because the
    // loop checked nothing.
    int bitmaps = 0;
    for (const gh::pe::Resource& r : info.resources) {
        if (!r.type.name.empty() || r.type.id != gh::pe::kResourceTypeBitmap) continue;
        ++bitmaps;
        const std::string label = path + " bitmap " + std::to_string(r.name.id);
        EXPECT_EQ(r.language, kEnglishUs) << label << " language";
        // A 40-byte header and a palette of 256 four-byte entries. Fatal, since the header reads
        // that follow depend on this length.
        ASSERT_GE(r.data.size(), 40u + 1024u) << label << " size";
        const auto width = static_cast<int32_t>(get32(r.data, 4)), height = static_cast<int32_t>(get32(r.data, 8));
        EXPECT_EQ(get32(r.data, 0), 40u) << label << " header size";
        EXPECT_EQ(get16(r.data, 14), 8) << label << " bits per pixel";
        EXPECT_EQ(get32(r.data, 16), 0u) << label << " compression (BI_RGB is 0)";
        EXPECT_GT(height, 0) << label << " height (bottom-up rows have a positive height)";
        // In an 8-bit DIB a count of 0 stands for the full 256 colours, so both forms imply the
        // same 1024-byte palette.
        const uint32_t colors = get32(r.data, 32);
        EXPECT_TRUE(colors == 0 || colors == 256) << label << " biClrUsed " << colors;
        // Rows are padded to a multiple of four bytes: a width of 61 gives 64, and 60 stays 60.
        // Clamping at 0 keeps a negative width from turning into a huge unsigned number. With a
        // height of 10, the 61-pixel bitmap needs at least 40 + 1024 + 640 = 1704 bytes.
        const uint64_t stride = (static_cast<uint64_t>(std::max(width, 0)) + 3) & ~uint64_t{3};
        EXPECT_GE(r.data.size(), 40 + 1024 + stride * std::max(height, 0)) << label << " is shorter than its pixels";
    }
    EXPECT_GT(bitmaps, 0) << path << " has no bitmaps";
}

// The records as the file holds them: pointers still relative to the
// preferred base, and nothing run.
TEST_P(ModuleBinary, LinkageAndImportTableAsStored) {
    const gh::pe::Export* linkage_export = export_named("Linkage");
    const gh::pe::Export* imports_export = export_named("ImportTable");
    ASSERT_TRUE(linkage_export && imports_export) << path << " lacks an export";
    // Added in 64 bits so that a large RVA cannot wrap round and pass; the spans below depend on
    // these two bounds.
    ASSERT_LE(uint64_t{linkage_export->rva} + sizeof(ModuleLinkage), image.size());
    ASSERT_LE(uint64_t{imports_export->rva} + 2 * sizeof(ImportEntry), image.size());
    const std::span<const uint8_t> linkage{image.data() + linkage_export->rva, sizeof(ModuleLinkage)};
    const std::span<const uint8_t> table{image.data() + imports_export->rva, 2 * sizeof(ImportEntry)};
    // Stored pointers are absolute addresses, the preferred base plus an RVA. With a base of
    // 0x10000000 and a size of 0x8000, 0x10007FFF is inside and 0x10008000 is not.
    auto in_image = [&](uint32_t address) {
        return address >= info.image_base && address - info.image_base < info.size_of_image;
    };
    EXPECT_EQ(get32(linkage, offsetof(ModuleLinkage, module_id)), kModuleId) << path << " module_id";
    const uint32_t init = get32(linkage, offsetof(ModuleLinkage, module_init));
    const uint32_t deinit = get32(linkage, offsetof(ModuleLinkage, module_deinit));
    EXPECT_TRUE(in_image(init)) << path << " module_init 0x" << std::hex << init;
    EXPECT_TRUE(in_image(deinit)) << path << " module_deinit 0x" << std::hex << deinit;
    // Checked both ways: Corvane must share one routine, and the other modules must have two.
    EXPECT_EQ(init == deinit, GetParam().shared_init_deinit)
        << path << " module_init 0x" << std::hex << init << ", module_deinit 0x" << deinit;
    for (const size_t field : {offsetof(ModuleLinkage, module_flags), offsetof(ModuleLinkage, module_priority),
                               offsetof(ModuleLinkage, module_version)})
        EXPECT_EQ(get32(linkage, field), 0u) << path << " Linkage word at " << field;
    const uint32_t header = get32(linkage, offsetof(ModuleLinkage, gauge_headers));
    EXPECT_TRUE(in_image(header)) << path << " gauge_headers[0] 0x" << std::hex << header;
    // A stored pointer takes four bytes, so this is the second slot; zero there means the module
    // lists a single gauge.
    EXPECT_EQ(get32(linkage, offsetof(ModuleLinkage, gauge_headers) + 4), 0u) << path << " gauge_headers[1]";

    const uint32_t want_table[4] = {kPanelServicesId, 0, 0, 0};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(get32(table, 4 * i), want_table[i]) << path << " ImportTable word " << i;
}

// The last argument names the instances, as in
// AllModules/ModuleBinary.ImportsOnlyWindows95Functions/Halvex. gtest requires these names to be
// unique and made of letters, digits and underscores, which limits what a name in kModules may be.
INSTANTIATE_TEST_SUITE_P(AllModules, ModuleBinary, testing::ValuesIn(kModules),
                         [](const testing::TestParamInfo<ModuleCase>& p) { return std::string(p.param.name); });

}  // namespace
