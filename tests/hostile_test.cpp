// Hostile inputs, run through the gaugehost program: modules patched at test
// time from the real ones, some with machine code of an attacker's planted
// in them, files and outputs that are not what they seem, and text meant for
// the terminal. Whatever the input, a run says what went wrong in one line,
// exits 1 (the module misbehaved) or 2 (the input was bad), leaves no
// half-written output behind, and ends within a time and memory bound: every
// run is under `timeout -k 5 30` (the live bench, which runs until stopped,
// is sent SIGTERM sooner) and `ulimit -v` of 2 GiB. A module whose code only
// leaves the CPU in a state host code cannot run in must draw exactly what the
// module as built draws.
//
// To add a case, add a row to the table in HostileInputs: the module to patch
// (or none), the patch, the command line, and what the run must give.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/support.h"

namespace gh {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A module as built, loaded in this process with its first gauge started so
// that patchers can find its records, and the bytes of its file to patch.
// Pointers in the file are relative to the preferred base.
struct Built {
    test::LoadedGauge loaded;
    Bytes             bytes;

    explicit Built(const std::string& name) : loaded(name) {
        std::ifstream in(test::module_path(name), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (loaded.gauge) loaded.start();
    }
    // Killed before the module unloads, so that it releases what it was given.
    ~Built() {
        if (loaded.gauge) loaded.host.kill(*loaded.gauge);
    }
    const pe::ImageInfo& info() const { return loaded.module->info(); }
    uint32_t rva(const void* p) const { return test::addr(p) - loaded.module->base(); }
    // The address the file holds for a record at `p` of the loaded module.
    uint32_t preferred(const void* p) const { return info().image_base + rva(p); }
    size_t offset(const void* p) const { return offset_of_rva(rva(p)); }
    template <typename T>
    void put(Bytes& b, const void* field, T value) const {
        std::memcpy(&b.at(offset(field)), &value, sizeof value);
    }
    // A null pointer in place of the one at `field`: its base relocation
    // goes too, since the loader would otherwise move the null.
    void put_null(Bytes& b, const void* field) const {
        put(b, field, uint32_t{0});
        const auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &b.at(at), 4); return v; };
        const size_t pe = u32(0x3C), directory = pe + 24 + 96 + 8 * 5;
        const uint32_t target = rva(field);
        for (uint32_t at = 0, end = u32(directory + 4); at + 8 <= end;) {
            const size_t block = offset_of_rva(u32(directory) + at);
            const uint32_t page = u32(block), size = u32(block + 4);
            if (size < 8) break;
            for (size_t e = block + 8; e + 2 <= block + size; e += 2) {
                const uint16_t entry = static_cast<uint16_t>(b.at(e) | b.at(e + 1) << 8);
                if (entry >> 12 != 0 && page + (entry & 0xFFF) == target) b.at(e) = 0, b.at(e + 1) = 0;
            }
            at += size;
        }
    }
    size_t offset_of_rva(uint32_t at) const {
        for (const pe::Section& s : info().sections)
            if (at >= s.virtual_address && at - s.virtual_address < s.raw_size) return s.raw_offset + (at - s.virtual_address);
        ADD_FAILURE() << "rva 0x" << std::hex << at << " is in no section";
        return 0;
    }
    const services::ElementState* first(uint32_t type) const {
        for (const services::ElementState& e : loaded.gauge->elements)
            if (e.element->element_type == type) return &e;
        ADD_FAILURE() << "no element of type " << type;
        return nullptr;
    }
    // Where `pattern` starts in the file; one match is expected.
    size_t find(const Bytes& pattern) const {
        const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        if (at == bytes.end()) ADD_FAILURE() << "pattern not in the module file";
        return at == bytes.end() ? 0 : static_cast<size_t>(at - bytes.begin());
    }
};

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The folders of one case: the gauges folder the patched module goes to,
// and the folder every output goes to, watched for files left behind.
struct Workspace {
    std::string dir, gauges, out;
    std::string gauge_name;  // the patched module's first gauge
    std::string module(const std::string& name) const { return "'" + gauges + "/" + name + ".gau'"; }
};

using Patch = std::function<void(const Built&, Bytes&)>;
using Command = std::function<std::string(const Workspace&)>;

struct Hostile {
    const char* label;
    const char* module;  // patched into the gauges folder; null: the gauges folder is empty
    Patch       patch;   // null: the module as built
    Command     command;
    int         exit_code;
    std::string message;                // what the one line on stderr holds; empty: stderr is empty
    std::set<std::string> outputs = {};  // files the run adds below the output folder
    const char* limits = "";            // shell commands before the run, such as "ulimit -f 8;"
    const char* says = "";              // what stdout holds, when not empty
    int lines = 1;                      // the lines on stderr, when `message` is not empty
    const char* stop_after = nullptr;   // seconds after which a run that goes on until stopped gets SIGTERM
    bool as_built = false;              // every output the same as that of the same run on the module as built
};

// Every entry below `dir`, as a path relative to it; symlinks are not followed.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

struct Outcome {
    int         exit_code = -1;
    std::string out, err;
};

Outcome run_bounded(const std::string& args, const char* limits, const char* stop_after, const std::string& dir) {
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const std::string timeout =
        stop_after ? std::string("timeout --preserve-status -k 5 -s TERM ") + stop_after : "timeout -k 5 30";
    const std::string script = std::string("ulimit -v 2097152; ") + limits + " exec " + timeout + " '" + GAUGEHOST +
                               "' " + args + " >'" + out + "' 2>'" + err + "'";
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const int status = std::system(("bash -c '" + quoted + "'").c_str());
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = test::slurp(out);
    r.err = test::slurp(err);
    return r;
}

// Command lines, each given the case's folders.
Command render(const std::string& extra) {
    return [extra](const Workspace& w) { return "render " + w.module(w.gauge_name) + " " + extra; };
}
Command render_module(const std::string& name, const std::string& extra) {
    return [=](const Workspace& w) { return "render '" + test::module_path(name) + "' " + extra; };
}
Command on_panel(const char* subcommand, const std::string& cfg, const std::string& extra) {
    return [=](const Workspace& w) {
        write_file(w.dir + "/panel.cfg", cfg);
        return std::string(subcommand) + " '" + w.dir + "/panel.cfg' --gauges '" + w.gauges + "' " + extra;
    };
}
Command panel(const std::string& cfg, const std::string& extra) { return on_panel("panel", cfg, extra); }
// The live bench, to be stopped by the row's `stop_after`.
Command serve(const std::string& cfg, const std::string& extra) { return on_panel("serve", cfg, extra); }
Command scenario(const std::string& text, const std::string& extra, const std::string& gauges = GAUGE_DIR) {
    return [=](const Workspace& w) {
        write_file(w.dir + "/test.scenario", text);
        return "run '" + w.dir + "/test.scenario' --gauges '" + (gauges.empty() ? w.gauges : gauges) + "' " + extra;
    };
}
Command inspect(const std::string& extra = "") {
    return [extra](const Workspace& w) { return "inspect " + w.module(w.gauge_name) + " " + extra; };
}
// Runs `prepare` in the output folder first, e.g. to plant a FIFO there.
Command with(std::function<void(const Workspace&)> prepare, Command command) {
    return [=](const Workspace& w) {
        prepare(w);
        return command(w);
    };
}

// Machine code of an attacker's, planted into .text's slack, the only room
// in a module that is executable. `code` is given the RVA it lands at.
using Code = std::function<Bytes(const Built&, uint32_t at)>;
uint32_t plant(const Built& m, Bytes& b, const Code& code) {
    const auto size = static_cast<uint32_t>(code(m, 0).size());
    const uint32_t at = test::text_slack(b, m.info(), size);
    const Bytes bytes = code(m, at);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(m.offset_of_rva(at)));
    return at;
}
Code fixed(Bytes code) {
    return [code](const Built&, uint32_t) { return code; };
}
// The planted code as the routine whose pointer lies at `slot` of the loaded
// module: the gauge's update or install routine, or an element's callback.
using Slot = std::function<const void*(const Built&)>;
Patch as_routine(Slot slot, Code code) {
    return [=](const Built& m, Bytes& b) { m.put(b, slot(m), m.info().image_base + plant(m, b, code)); };
}
// The planted code as the gauge's update routine, or as the module's entry routine.
Patch as_update(Code code) {
    return as_routine([](const Built& m) -> const void* { return &m.loaded.gauge->header->update; }, code);
}
Patch as_entry(Code code) {
    return [code](const Built& m, Bytes& b) {
        const uint32_t at = plant(m, b, code);
        uint32_t pe;
        std::memcpy(&pe, &b.at(0x3C), 4);
        std::memcpy(&b.at(pe + 24 + 16), &at, 4);  // AddressOfEntryPoint
    };
}
void append(Bytes& b, std::initializer_list<Bytes> parts) {
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
}
// call 0; pop %edx: planted code finds itself, since the loader moves the
// module and adds no relocation for it. EDX then holds the RVA at + 5.
const Bytes kWhereAmI = {0xE8, 0, 0, 0, 0, 0x5A};
Bytes from_edx(uint32_t at, uint32_t rva) { return le32(rva - (at + 5)); }
uint32_t section_rva(const Built& m, const char* name) {
    for (const pe::Section& s : m.info().sections)
        if (s.name == name) return s.virtual_address;
    ADD_FAILURE() << "no section " << name;
    return 0;
}
// The slot of ImportTable entry 0 that holds the service table.
uint32_t services_slot(const Built& m) { return m.rva(m.loaded.module->export_by_name("ImportTable")) + 4; }

std::string many_gauges(int count, const char* size) {
    std::string cfg = "[Window00]\n";
    for (int i = 0; i < count; ++i) cfg += "gauge" + std::to_string(i) + "=Nope" + std::to_string(i) + "!X, 0, 0" + size + "\n";
    return cfg;
}

TEST(Hostile, HostileInputs) {
    // Tessaly's "OMI_HILO" storage, as its install registers it: the
    // registration's `mov dword [esp], storage` in the file.
    const auto named_storage = [](const Built& m, Bytes& b, uint32_t wild) {
        uint32_t storage = 0;
        for (const services::ServiceCall& call : m.loaded.host.calls())
            if (call.service == "RegisterNamedVar") storage = call.args.at(0);
        ASSERT_NE(storage, 0u) << "Tessaly registered no named variable";
        Bytes pattern = {0xC7, 0x04, 0x24};
        const Bytes va = le32(m.info().image_base + (storage - m.loaded.module->base()));
        pattern.insert(pattern.end(), va.begin(), va.end());
        const Bytes to = le32(wild);
        std::copy(to.begin(), to.end(), b.begin() + static_cast<ptrdiff_t>(m.find(pattern) + 3));
    };
    const Patch storage_in_code = [&](const Built& m, Bytes& b) {
        for (const pe::Section& s : m.info().sections)
            if (s.name == ".text") named_storage(m, b, m.info().image_base + s.virtual_address);
    };
    const auto calibration_value = [](double value) {
        return [value](const Built& m, Bytes& b) {
            const auto* needle = reinterpret_cast<const NeedleElement*>(m.first(Needle)->element);
            m.put(b, &needle->nonlinearity[2].value, value);
        };
    };
    // The gauge's name points at `text`, planted in the face bitmap's pixels.
    const auto gauge_name = [](std::string text) {
        return [text](const Built& m, Bytes& b) {
            const pe::Resource* face = m.loaded.module->find_resource(pe::ResourceKey::number(pe::kResourceTypeBitmap),
                                                                      pe::ResourceKey::number(m.loaded.gauge->root->resource_id));
            ASSERT_NE(face, nullptr);
            const auto* at = face->data.data() + 1200;
            std::memcpy(&b.at(m.offset(at)), text.c_str(), text.size() + 1);
            m.put(b, &m.loaded.gauge->header->gauge_name, m.preferred(at));
        };
    };
    const auto fifo = [](const char* name) {
        return [name](const Workspace& w) { ASSERT_EQ(mkfifo((w.out + "/" + name).c_str(), 0600), 0) << std::strerror(errno); };
    };
    const auto folder = [](const char* name) { return [name](const Workspace& w) { fs::create_directory(w.out + "/" + name); }; };
    const auto symlink = [](const char* name, const char* target) {
        return [=](const Workspace& w) { fs::create_symlink(target, w.out + "/" + name); };
    };
    const auto hard_link = [](const char* name, const char* target) {
        return [=](const Workspace& w) {
            write_file(w.out + "/" + target, "earlier");
            fs::create_hard_link(w.out + "/" + target, w.out + "/" + name);
        };
    };
    const std::string o = "-o \"$OUT\"/";  // the output folder, set for each run
    const std::string fuel_row = "gauge Corvane!Fuel\n0 set 138 6000\n1 snapshot\n";

    // mkdir("pwned", 0755), entering the kernel by `enter`; run in the output
    // folder, so that a folder made shows there.
    const auto make_folder = [](Bytes enter) -> Code {
        return [enter](const Built&, uint32_t) {
            Bytes code = {0xE8, 0, 0, 0, 0, 0x5B, 0x83, 0xC3, 0, 0xB8, 39, 0, 0, 0, 0xB9, 0xED, 1, 0, 0};  // EBX = the name
            append(code, {enter, {0xC3}});
            code[8] = static_cast<uint8_t>(code.size() - 5);
            const char name[] = "pwned";
            code.insert(code.end(), name, name + sizeof name);
            return code;
        };
    };
    const Bytes int80 = {0xCD, 0x80}, vdso = {0x65, 0xFF, 0x15, 0x10, 0, 0, 0};  // call *%gs:0x10, as libc does
    // ESP into the module's .data, then a service call.
    const auto stray_stack = [](uint32_t into_data) -> Code {
        return [into_data](const Built& m, uint32_t at) {
            Bytes code = kWhereAmI;
            append(code, {{0x8B, 0x8A}, from_edx(at, services_slot(m)),                          // mov slot(%edx), %ecx
                          {0x8D, 0xA2}, from_edx(at, section_rva(m, ".data") + into_data),       // lea data(%edx), %esp
                          {0x6A, 0, 0xFF, 0x51, uint8_t(4 * QueryElementsEntry), 0xC3}});        // QueryElements(0)
            return code;
        };
    };
    // QueryElements in a loop that never ends, on the gauge's root or on 0.
    const auto query_forever = [](bool root) -> Code {
        return [root](const Built& m, uint32_t at) {
            Bytes code = kWhereAmI;
            append(code, {{0x8B, 0x8A}, from_edx(at, services_slot(m)), {0x89, 0xCE},            // ESI = the services
                          {0x8D, 0x9A}, from_edx(at, m.rva(m.loaded.gauge->root))});             // EBX = the root
            const auto query = uint8_t(4 * QueryElementsEntry);
            append(code, {root ? Bytes{0x53, 0xFF, 0x56, query, 0xEB, 0xFA} : Bytes{0x6A, 0, 0xFF, 0x56, query, 0xEB, 0xF9}});
            return code;
        };
    };
    // DllMain that returns 1 on load and faults on unload (reason 0).
    const Code faults_at_unload = [](const Built&, uint32_t) {
        return Bytes{0x83, 0x7C, 0x24, 0x08, 0, 0x75, 0x02, 0x0F, 0x0B, 0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0};
    };
    const Code jump_to_self = fixed({0xEB, 0xFE}), int3 = fixed({0xCC}), ud2 = fixed({0x0F, 0x0B});
    const Code load_from_null = fixed({0xA1, 0, 0, 0, 0, 0xC2, 4, 0});  // mov 0, %eax; ret $4
    const auto needle = [](const Built& m) { return reinterpret_cast<const NeedleElement*>(m.first(Needle)->element); };
    const Slot install = [](const Built& m) -> const void* { return &m.loaded.gauge->header->install; };
    const Slot needle_value = [=](const Built& m) -> const void* { return &needle(m)->value_callback; };
    // The real update routine, then `then`, which leaves the CPU in a state
    // host code cannot run in.
    const auto after_update = [](Bytes then) -> Code {
        return [then](const Built& m, uint32_t at) {
            const uint32_t update = m.rva(reinterpret_cast<const void*>(m.loaded.gauge->header->update));
            Bytes code = {0xE8};  // call update
            append(code, {le32(update - (at + 5)), then, {0xC3}});
            return code;
        };
    };
    const std::string fuel_panel = "[Window00]\ngauge00=Corvane!Fuel, 0, 0\n";
    const std::string fuel_run = "gauge Corvane!Fuel\n0 set 138 6000\n";
    const std::string watched = "--cycles 3 --set 138=6000 --watchdog 0.2 ";

    const Hostile cases[] = {
        // Records and pointers a module hands the host.
        {"named storage in the module's code", "Tessaly",
         storage_in_code,
         render("--named OMI_HILO=1 " + o + "r.png"), 1, "\"OMI_HILO\" lies outside the writable data of Tessaly.gau"},
        {"named storage in the module's code, on a panel", "Tessaly",
         storage_in_code,
         panel("[Window00]\ngauge00=Tessaly!Pellwick omi lites, 0, 0\n", "--named OMI_HILO=1 " + o + "p.png"), 1,
         "lies outside the writable data of Tessaly.gau"},
        {"named storage at 0x10", "Tessaly", [&](const Built& m, Bytes& b) { named_storage(m, b, 0x10); },
         render(o + "r.png"), 1, "RegisterNamedVar: storage", {"r.png"}},
        {"icon with no images and no callback", "Tessaly",
         [](const Built& m, Bytes& b) {
             const auto* icon = reinterpret_cast<const IconElement*>(m.first(Icon)->element);
             m.put(b, &icon->icon_count, uint32_t{0});
             m.put_null(b, &icon->value_callback);
         },
         render(o + "r.png"), 1, "has no images and no callback"},
        {"calibration value infinite", "Corvane", calibration_value(std::numeric_limits<double>::infinity()),
         render(o + "r.png"), 1, "calibration point 3 has no finite value"},
        {"calibration value NaN, on a panel", "Corvane", calibration_value(std::nan("")),
         panel("[Window00]\ngauge00=Corvane!Fuel, 0, 0\n", o + "p.png"), 1, "calibration point 3 has no finite value",
         {"p.png"}},
        {"no usable Linkage: inspect", "Corvane",
         [](const Built& m, Bytes& b) {
             const auto* linkage = static_cast<const ModuleLinkage*>(m.loaded.module->export_by_name("Linkage"));
             m.put_null(b, &linkage->gauge_headers[0]);
         },
         inspect(), 2, "Corvane.gau lists no gauge"},
        {"gauge name outside the module", "Corvane",
         [](const Built& m, Bytes& b) { m.put(b, &m.loaded.gauge->header->gauge_name, uint32_t{0x10}); },
         inspect(), 2, "has an unreadable name"},
        {"gauge header outside the module", "Corvane",
         [](const Built& m, Bytes& b) {
             const auto* linkage = static_cast<const ModuleLinkage*>(m.loaded.module->export_by_name("Linkage"));
             m.put(b, &linkage->gauge_headers[0], uint32_t{0x10});
         },
         inspect(), 2, "lies outside the module"},
        {"canvas far past the face", "Corvane",
         [](const Built& m, Bytes& b) {
             m.put(b, &m.loaded.gauge->root->position.x, int32_t{4000});
             m.put(b, &m.loaded.gauge->root->position.y, int32_t{4000});
             m.put(b, &m.loaded.gauge->header->default_size, uint32_t{2048});
         },
         panel(fuel_panel, o + "p.png"), 1, "drawn size 30394 x 30394 is out of range", {"p.png"}},
        {"needle position out of range", "Corvane",
         [=](const Built& m, Bytes& b) { m.put(b, &needle(m)->header.position.x, int32_t{0x7FFFFFF0}); },
         render("--cycles 2 " + o + "r.png"), 1, "has position or offset (2147483632, 138) out of range"},
        {"nonlinearity_count 1e9", "Corvane",
         [=](const Built& m, Bytes& b) { m.put(b, &needle(m)->nonlinearity_count, uint32_t{1000000000}); },
         panel(fuel_panel, o + "p.png"), 1, "has an unreadable calibration table", {"p.png"}},

        // Module code of an attacker's.
        {"exit through int 0x80", "Tessaly", as_update([](const Built&, uint32_t) {
             return Bytes{0xB8, 1, 0, 0, 0, 0x31, 0xDB, 0xCD, 0x80, 0xC3};
         }),
         render(o + "r.png"), 1, "update routine: module code made system call 1 (at 0x", {"r.png"}},
        {"mkdir through int 0x80", "Tessaly", as_update(make_folder(int80)), render(o + "r.png"), 1,
         "made system call 39", {"r.png"}, "cd \"$OUT\";"},
        {"mkdir through the vDSO's entry", "Tessaly", as_update(make_folder(vdso)), render(o + "r.png"), 1,
         "made system call 39", {"r.png"}, "cd \"$OUT\";"},
        {"ESP into .data before a service call", "Tessaly", as_update(stray_stack(0x200)), render("--trace " + o + "r.png"),
         1, "outside the module stack", {"r.png"}},
        {"ESP at the start of .data before a service call", "Tessaly", as_update(stray_stack(16)),
         render("--trace " + o + "r.png"), 1, "outside the module stack", {"r.png"}},
        {"QueryElements forever, traced", "Tessaly", as_update(query_forever(true)),
         render("--trace --watchdog 0.2 " + o + "r.png"), 1, "update routine: module code ran longer than the watchdog's 0.2 s",
         {"r.png"}, "ulimit -v 262144;", " more\n"},
        {"QueryElements on no root, forever", "Tessaly", as_update(query_forever(false)),
         render("--watchdog 0.2 " + o + "r.png"), 1, "QueryElements: 0x00000000 is not the root of an open gauge (", {"r.png"},
         "ulimit -v 262144;", "", 2},
        // A canvas of 4096 x 4096 that the memory bound leaves no room for:
        // std::bad_alloc in InstallElements, caught at the host entry.
        {"install runs the host out of memory", "Corvane",
         [](const Built& m, Bytes& b) {
             m.put(b, &m.loaded.gauge->root->position.x, int32_t{4000});
             m.put(b, &m.loaded.gauge->root->position.y, int32_t{4000});
         },
         render(o + "r.png"), 1, "install routine: host code failed while serving module code: it ran out of memory", {},
         "ulimit -v 65536;"},
        {"entry routine faults at unload", "Corvane", as_entry(faults_at_unload), render(o + "r.png"), 1,
         "the entry routine of Corvane.gau failed at unload: module code at 0x", {"r.png"}},
        {"ud2 in the entry routine", "Corvane", as_entry(ud2), inspect("--watchdog 0.2"), 1,
         "the entry routine of Corvane.gau failed: module code at"},
        {"jmp $ in the entry routine", "Corvane", as_entry(jump_to_self), render(watched + o + "r.png"), 1,
         "ran longer than the watchdog's 0.2 s"},
        {"update routine faults", "Corvane", as_update(ud2), render("--cycles 2 " + o + "r.png"), 1,
         "raised an illegal instruction", {"r.png"}},
        {"int3 in update", "Corvane", as_update(int3), render(watched + o + "r.png"), 1, "update routine: module code at",
         {"r.png"}},
        {"jmp $ in update", "Corvane", as_update(jump_to_self),
         scenario(fuel_run + "5 snapshot\n", "--watchdog 0.2 " + o + "s.png", ""), 1,
         "update routine: module code ran longer than the watchdog's 0.2 s"},
        {"jmp $ in install", "Corvane", as_routine(install, jump_to_self), panel(fuel_panel, "--watchdog 0.2 " + o + "p.png"),
         1, "install routine: module code ran longer than the watchdog's 0.2 s", {"p.png"}},
        {"value callback faults", "Corvane", as_routine(needle_value, load_from_null),
         scenario(fuel_run + "2 snapshot\n", o + "s.png", ""), 1, "raised a memory access fault (address 0x00000000)"},
        {"jmp $ in update, live", "Corvane", as_update(jump_to_self), serve(fuel_panel, "--watchdog 0.2 --port 0"), 1,
         "update routine: module code ran longer than the watchdog's 0.2 s", {}, "", "", 1, "1.5"},
        {"int3 in update, live", "Corvane", as_update(int3), serve(fuel_panel, "--watchdog 0.2 --port 0"), 1,
         "update routine: module code at", {}, "", "", 1, "1.5"},
        // Module code that leaves the CPU in a state host code cannot run in
        // draws as the module as built does.
        {"update leaves gs at 0", "Corvane", as_update(after_update({0x31, 0xC0, 0x8E, 0xE8})), render(watched + o + "r.png"),
         0, "", {"r.png"}, "", "", 1, nullptr, true},
        {"update leaves x87 truncating", "Corvane", as_update(after_update({0x68, 0x7F, 0x0C, 0, 0, 0xD9, 0x2C, 0x24, 0x58})),
         render(watched + o + "r.png"), 0, "", {"r.png"}, "", "", 1, nullptr, true},
        {"update leaves the x87 stack full", "Corvane",
         as_update(after_update({0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8})),
         render(watched + o + "r.png"), 0, "", {"r.png"}, "", "", 1, nullptr, true},
        {"update leaves MXCSR unmasked", "Corvane", as_update(after_update({0x68, 0, 0x60, 0, 0, 0x0F, 0xAE, 0x14, 0x24, 0x58})),
         render(watched + o + "r.png"), 0, "", {"r.png"}, "", "", 1, nullptr, true},

        // Text from the module, meant for the terminal.
        {"gauge name with ESC and BEL", "Corvane", gauge_name("\x1b]0;owned\x07"), render("--gauge Nope " + o + "r.png"),
         2, "(it has \"\\x1b]0;owned\\x07\")"},
        {"gauge name with the 8-bit CSI", "Corvane", gauge_name("\x9b" "31m"), render("--gauge Nope " + o + "r.png"), 2,
         "(it has \"\\x9b31m\")"},
        {"gauge name of invalid UTF-8", "Corvane", gauge_name("\xff\xfe\xc3(\xed\xa0\x80"), render("--gauge Nope " + o + "r.png"),
         2, "(it has \"\\xff\\xfe\\xc3(\\xed\\xa0\\x80\")"},
        {"gauge name of 200 characters", "Corvane", gauge_name(std::string(200, 'A')),
         render("--gauge Nope " + o + "r.png"), 2, "(it has \"" + std::string(64, 'A') + "...\")"},
        {"gauge name of 1000 characters", "Corvane", gauge_name(std::string(1000, 'A')), render(o + "r.png"), 2,
         "has an unreadable name"},
        {"import name with an escape sequence", "Halvex",
         [](const Built& m, Bytes& b) {
             const std::string name = "FindResourceA";
             const size_t at = m.find(Bytes(name.begin(), name.end()));
             std::memcpy(&b.at(at), "\x1b[1m", 4);
         },
         render(o + "r.png"), 2, "kernel32.dll!\\x1b[1mResourceA is not provided"},

        // Outputs that cannot be written whole.
        {"-o /dev/full", nullptr, nullptr, render_module("Corvane", "-o /dev/full"), 2,
         "/dev/full is a character device, not a regular file"},
        {"-o a FIFO", nullptr, nullptr, with(fifo("r.png"), render_module("Corvane", o + "r.png")), 2,
         "r.png is a FIFO, not a regular file"},
        {"-o a symlink to a FIFO", nullptr, nullptr,
         with([&](const Workspace& w) { fifo("f")(w), symlink("r.png", "f")(w); }, render_module("Corvane", o + "r.png")),
         2, "r.png is a FIFO, not a regular file"},
        {"-o a symlink into a folder: written where it points", nullptr, nullptr,
         with([&](const Workspace& w) { folder("pictures")(w), symlink("r.png", "pictures/real.png")(w); },
              render_module("Corvane", o + "r.png")),
         0, "", {"pictures/real.png"}},
        {"--wav a folder", nullptr, nullptr, with(folder("s.wav"), render_module("Halvex", o + "r.png --wav " + "\"$OUT\"/s.wav")),
         2, "s.wav is a folder"},
        {"panel -o /dev/full", nullptr, nullptr, panel("[Window00]\ngauge00=Corvane!Fuel, 0, 0\n", "-o /dev/full"), 2,
         "/dev/full is a character device"},
        {"run -o a folder", nullptr, nullptr, with(folder("s.png"), scenario(fuel_row, o + "s.png")), 2,
         "s.png is a folder"},
        {"PNG past the file-size limit", nullptr, nullptr, render_module("Corvane", o + "r.png"), 1,
         "r.png (File too large)", {}, "ulimit -f 8;"},
        {"WAV past the file-size limit", nullptr, nullptr,
         render_module("Halvex", "--cycles 2000 " + o + "r.png --wav \"$OUT\"/s.wav"), 1, "s.wav (File too large)",
         {"r.png"}, "ulimit -f 64;"},
        {"contact sheet past the file-size limit", nullptr, nullptr, scenario(fuel_row, o + "s.png"), 1,
         "s.png (File too large)", {}, "ulimit -f 8;"},
        {"-o and --wav one file", nullptr, nullptr, render_module("Halvex", o + "x --wav \"$OUT\"/./x"), 2,
         "name the same file"},
        {"-o and --wav one file through a symlink", nullptr, nullptr,
         with(symlink("s.wav", "s.png"), scenario(fuel_row, o + "s.png --wav \"$OUT\"/s.wav")), 2, "name the same file"},
        {"-o and --wav two hard links of one file", nullptr, nullptr,
         with(hard_link("s.wav", "r.png"), render_module("Halvex", o + "r.png --wav \"$OUT\"/s.wav")), 2,
         "name the same file"},
        {"a long capture streams to its file", nullptr, nullptr,
         render_module("Halvex", "--cycles 100000 " + o + "r.png --wav \"$OUT\"/s.wav"), 0, "", {"r.png", "s.wav"},
         "ulimit -v 131072;"},

        {"a module file named with the 8-bit CSI", nullptr, nullptr,
         with([](const Workspace& w) { write_file(w.gauges + "/Cor\x9bvane.gau", "not a module"); },
              panel("[Window00]\ngauge00=Cor\x9bvane!Fuel, 0, 0\n", o + "p.png")),
         1, "module Cor\\x9bvane: Cor\\x9bvane.gau: not a PE file", {"p.png"}},
        {"panel.cfg with a UTF-8 byte-order mark", "Corvane", nullptr,
         panel("\xEF\xBB\xBF[Window00]\ngauge00=Corvane!Fuel, 0, 0\n", o + "p.png"), 0, "", {"p.png"}},
        {"scenario with a UTF-8 byte-order mark", nullptr, nullptr, scenario("\xEF\xBB\xBF" + fuel_row, o + "s.png"), 0, "",
         {"s.png"}},

        // Panels too big or too empty to draw.
        {"window with no gauges", nullptr, nullptr, panel("[Window00]\n[Window01]\ngauge00=Corvane!Fuel, 0, 0\n", o + "p.png"),
         2, "[Window00] has no gauges"},
        {"257 gauges in a window", nullptr, nullptr, panel(many_gauges(257, ""), o + "p.png"), 2,
         "[Window00] has more than 256 gauges"},
        {"gauges drawing 80 M pixels", nullptr, nullptr, panel(many_gauges(20, ", 2048, 2048"), o + "p.png"), 2,
         "draw 80 M pixels together; at most 64 M"},
        {"scenario click outside its gauge", nullptr, nullptr,
         scenario("gauge Corvane!Fuel\n0 click Corvane 300 10\n0 snapshot\n", o + "s.png"), 2,
         "click: 300 10 lies outside the 285 x 276 gauge of module Corvane"},
    };

    // The folders of a case below `dir`, with `bytes` as the module `name` (if any).
    const auto workspace = [](const std::string& dir, const char* name, const Bytes& bytes) {
        const Workspace w{dir, dir + "/gauges", dir + "/out", name ? name : ""};
        fs::create_directories(w.gauges);
        fs::create_directories(w.out);
        if (name)
            std::ofstream(w.gauges + "/" + name + ".gau", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return w;
    };
    const auto run = [](const Hostile& c, const Workspace& w, const std::string& args) {
        return run_bounded(args, ("export OUT='" + w.out + "'; " + c.limits).c_str(), c.stop_after, w.dir);
    };
    const std::string root = testing::TempDir() + "gaugehost_hostile_" + std::to_string(getpid());
    int index = 0;
    for (const Hostile& c : cases) {
        Bytes built_bytes, bytes;
        if (c.module) {
            Built built(c.module);
            ASSERT_NE(built.loaded.gauge, nullptr) << c.label << ": " << built.loaded.error;
            built_bytes = bytes = built.bytes;
            if (c.patch) c.patch(built, bytes);
        }
        const Workspace w = workspace(root + "/" + std::to_string(index++), c.module, bytes);
        // The command line writes the run's inputs, and may plant files in the output folder.
        const std::string args = c.command(w);
        const std::set<std::string> before = listing(w.out);
        const Outcome r = run(c, w, args);

        EXPECT_EQ(r.exit_code, c.exit_code) << c.label << ": exit code; stderr: " << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.err, "") << c.label;
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << c.label << ": stderr: " << r.err;
            EXPECT_EQ(r.err.rfind("gaugehost: ", 0), 0u) << c.label << ": stderr: " << r.err;
            const size_t at = r.err.find(c.message);
            EXPECT_NE(at, std::string::npos) << c.label << ": stderr: " << r.err;
            EXPECT_EQ(r.err.find(c.message, at + 1), std::string::npos) << c.label << ": said more than once: " << r.err;
            EXPECT_LT(r.err.size(), 400u * c.lines) << c.label << ": stderr: " << r.err;
        }
        if (*c.says) EXPECT_NE(r.out.find(c.says), std::string::npos) << c.label << ": stdout ends: " << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
        const bool plain = std::all_of(r.err.begin(), r.err.end(), [](char ch) {
            return ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
        });
        EXPECT_TRUE(plain) << c.label << ": stderr holds control bytes";
        std::set<std::string> expected = before;
        expected.insert(c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(listing(w.out), expected) << c.label << ": files in the output folder";
        for (const std::string& name : c.outputs) {
            std::error_code ec;
            EXPECT_GT(fs::file_size(w.out + "/" + name, ec), 0u) << c.label << ": " << name;
        }
        if (c.as_built) {
            const Workspace real = workspace(w.dir + "/as-built", c.module, built_bytes);
            const Outcome as_built = run(c, real, c.command(real));
            EXPECT_EQ(as_built.exit_code, 0) << c.label << ": the module as built: " << as_built.err;
            for (const std::string& name : c.outputs)
                EXPECT_TRUE(test::slurp(w.out + "/" + name) == test::slurp(real.out + "/" + name))
                    << c.label << ": " << name << " differs from the module as built's";
        }
        fs::remove_all(w.dir);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace gh
