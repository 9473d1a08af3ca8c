// Hostile inputs, run through the gaugehost program: modules patched at test
// time from the real ones, files and outputs that are not what they seem, and
// text meant for the terminal. Whatever the input, a run says what went wrong
// in one line, exits 1 (the module misbehaved) or 2 (the input was bad),
// leaves no half-written output behind, and ends within a time and memory
// bound: every run is under `timeout 30` and `ulimit -v` of 2 GiB.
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

#include "tests/support.h"

namespace gh {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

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
    const ElementState* first(uint32_t type) const {
        for (const ElementState& e : loaded.gauge->elements)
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
    std::string err;
};

Outcome run_bounded(const std::string& args, const char* limits, const std::string& dir) {
    const std::string err = dir + "/stderr";
    const std::string script = std::string("ulimit -v 2097152; ") + limits + " exec timeout 30 '" + GAUGEHOST + "' " +
                               args + " >/dev/null 2>'" + err + "'";
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const int status = std::system(("bash -c '" + quoted + "'").c_str());
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = slurp(err);
    return r;
}

// Command lines, each given the case's folders.
Command render(const std::string& extra) {
    return [extra](const Workspace& w) { return "render " + w.module(w.gauge_name) + " " + extra; };
}
Command render_module(const std::string& name, const std::string& extra) {
    return [=](const Workspace& w) { return "render '" + test::module_path(name) + "' " + extra; };
}
Command panel(const std::string& cfg, const std::string& extra) {
    return [=](const Workspace& w) {
        write_file(w.dir + "/panel.cfg", cfg);
        return "panel '" + w.dir + "/panel.cfg' --gauges '" + w.gauges + "' " + extra;
    };
}
Command scenario(const std::string& text, const std::string& extra, const std::string& gauges = GAUGE_DIR) {
    return [=](const Workspace& w) {
        write_file(w.dir + "/test.scenario", text);
        return "run '" + w.dir + "/test.scenario' --gauges '" + (gauges.empty() ? w.gauges : gauges) + "' " + extra;
    };
}
Command inspect() {
    return [](const Workspace& w) { return "inspect " + w.module(w.gauge_name); };
}
// Runs `prepare` in the output folder first, e.g. to plant a FIFO there.
Command with(std::function<void(const Workspace&)> prepare, Command command) {
    return [=](const Workspace& w) {
        prepare(w);
        return command(w);
    };
}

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
        for (const ServiceCall& call : m.loaded.host.calls())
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

    const Hostile cases[] = {
        // Pointers a module hands the host.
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

        // Text from the module, meant for the terminal.
        {"gauge name with ESC and BEL", "Corvane", gauge_name("\x1b]0;owned\x07"), render("--gauge Nope " + o + "r.png"),
         2, "(it has \"\\x1b]0;owned\\x07\")"},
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

    const std::string root = testing::TempDir() + "gaugehost_hostile_" + std::to_string(getpid());
    int index = 0;
    for (const Hostile& c : cases) {
        Workspace w;
        w.dir = root + "/" + std::to_string(index++);
        w.gauges = w.dir + "/gauges";
        w.out = w.dir + "/out";
        fs::create_directories(w.gauges);
        fs::create_directories(w.out);
        if (c.module) {
            Bytes bytes;
            {
                Built built(c.module);
                ASSERT_NE(built.loaded.gauge, nullptr) << c.label << ": " << built.loaded.error;
                bytes = built.bytes;
                if (c.patch) c.patch(built, bytes);
            }
            std::ofstream(w.gauges + "/" + c.module + ".gau", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            w.gauge_name = c.module;
        }
        const std::string args = c.command(w);
        const std::set<std::string> before = listing(w.out);
        const Outcome r = run_bounded(args, ("export OUT='" + w.out + "'; " + c.limits).c_str(), w.dir);

        EXPECT_EQ(r.exit_code, c.exit_code) << c.label << ": exit code; stderr: " << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.err, "") << c.label;
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": stderr is not one line: " << r.err;
            EXPECT_EQ(r.err.rfind("gaugehost: ", 0), 0u) << c.label << ": stderr: " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": stderr: " << r.err;
            EXPECT_LT(r.err.size(), 400u) << c.label << ": stderr: " << r.err;
        }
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
        fs::remove_all(w.dir);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace gh
