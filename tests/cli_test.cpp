// The gaugehost command line, run as a program: help, inspect, render, and
// one-line errors with exit code 2 for bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

#include "host/platform/sound_platform.h"
#include "tests/program.h"
#include "tests/support.h"

namespace gh {
namespace {

// The process id keeps test processes that run side by side out of each other's files: leaf fifo
// under process 4711 ends in gaugehost_cli_4711_fifo. Within one process the same leaf gives the
// same path, so each test picks its own leaves. Nothing is created here.
std::string temp_path(const std::string& leaf) {
    return testing::TempDir() + "gaugehost_cli_" + std::to_string(::getpid()) + "_" + leaf;
}

// Counts newline characters, so an unfinished last line is not counted: "abc" without a newline
// gives 0. A check for 1 therefore also asks that the message ends its line.
size_t lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Successful commands must exit with 0, print nothing to stderr and put each expected text
// somewhere in stdout. The texts are searched for one by one, so their order is not fixed.
TEST(Cli, HelpAndInspect) {
    const std::string corvane = "'" + test::module_path("Corvane") + "'";
    struct Case {
        const char* label;
        std::string args;
        std::vector<std::string> expected_out;
    };
    // The sound fault names come from the table itself, so a fault added there must show up in the
    // help too. In the inspect row the canvas follows from the face: position 9 plus a bitmap 276
    // wide gives 285, and 0 plus 276 gives the height.
    const Case cases[] = {
        {"--help", "--help", {"inspect", "render"}},
        {"render --help", "render --help",
         {"--set", "--cycles", "--click", "--named", "--output", "--gauge", "--wav", "--rate", "--windows",
          "--sound-fault", platform::sound_fault_names(false), "Cycles count from 0"}},
        {"panel --help", "panel --help",
         {"--set", "--cycles", "--click", "--named", "--wav", "--rate", "--windows", "--sound-fault",
          "Cycles count from 0"}},
        {"run --help", "run --help", {"--wav", "--rate", "--windows", "--sound-fault", platform::sound_fault_names(true)}},
        {"inspect Corvane", "inspect " + corvane,
         {"module Corvane.gau", "@1 ImportTable", "@2 Linkage", "module_id 0x13", "gauge \"Fuel\"",
          "version 610, default_size 276", "InstallElements(", "InstallMouseRects(", "RegisterMouseRects(",
          "canvas 285 x 276", "static image", "resource 200", "position (9, 0)", "image_flags 0x00004001",
          "needle", "resource 300", "position (138, 138), offset (45, 7)", "token 138", "tip_point (165, 7)",
          "needle_setting 6", "7 points", "value      12000 at (  87,   24), direction  335.9 deg",
          "key 1 action 2; key 10 action 1", "parent     box (0, 0, 0 x 0), cursor -1, help_id 41230",
          "BITMAP 200, language 1033", "276 x 276, 8 bpp, 256 colours, bottom-up", "165 x 15"}},
    };
    for (const Case& k : cases) {
        const test::ProgramRun r = test::run_gaugehost(k.args);
        EXPECT_EQ(r.exit_code, 0) << k.label << ": exit code; stderr: " << r.err;
        EXPECT_EQ(r.err, "") << k.label;
        for (const auto& text : k.expected_out)
            EXPECT_NE(r.out.find(text), std::string::npos) << k.label << ": output lacks \"" << text << "\":\n" << r.out;
    }
}

TEST(Cli, RenderWritesThePicture) {
    const std::string png = temp_path("corvane.png");
    const test::ProgramRun r = test::run_gaugehost("render '" + test::module_path("Corvane") + "' --set 138=6000 --cycles 3 --click 140,140 -o '" +
                            png + "'");
    EXPECT_EQ(r.exit_code, 0) << "stderr: " << r.err;
    EXPECT_EQ(r.err, "");
    const std::string data = test::slurp(png);
    // A PNG starts with an 8-byte signature, then 4 bytes of chunk length, 4 of chunk type, the
    // width at 16 and the height at 20. Reading both needs 24 bytes, so the test stops here before
    // be32 can index past the end of a short file.
    ASSERT_GE(data.size(), 24u) << "no PNG written";
    EXPECT_EQ(data.substr(1, 3), "PNG");
    // PNG stores numbers with the high byte first: 00 00 01 1D gives 1 * 256 + 29 = 285. Each char
    // goes through uint8_t because a signed char of 0x80 or more would widen with all its upper
    // bits set.
    const auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
               uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
    };
    EXPECT_EQ(be32(16), 285u) << "PNG width";
    EXPECT_EQ(be32(20), 276u) << "PNG height";
    std::remove(png.c_str());
}

// Each row must fail in the same shape: exit code 2 and one stderr line that starts with the
// program's name and holds the row's message.
TEST(Cli, BadInputGivesOneLineAndExitCode2) {
    const std::string corvane = "'" + test::module_path("Corvane") + "'";
    const std::string garbage = temp_path("garbage.gau");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(garbage, std::ios::binary) << "MZ this is not a gauge module";
    // Added to rows that test something else, so that they are not refused for a missing output
    // instead.
    const std::string out = " -o '" + temp_path("bad.png") + "'";
    // Inputs that are not regular files, or far too big: refused at once, unread.
    const std::string fifo = temp_path("fifo"), big_cfg = temp_path("big.cfg");
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test. The
    // file type has to be checked first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::ofstream(big_cfg) << "[Window00]\n";
    // Grows the file with zero bytes to 4 * 1024 * 1024 + 1 = 4194305, one byte past the limit and
    // the number the last row expects in its message. The stream above is already closed, so no
    // later flush changes the size.
    std::filesystem::resize_file(big_cfg, (4 << 20) + 1);
    struct Case { const char* label; std::string args; const char* message; };
    // Several rows sit just past a limit. Token 4294967296 is 2 to the power 32, one more than 32
    // bits hold, and token 0 is one below the first valid token. The gauge is 285 pixels wide, so
    // its columns run from 0 to 284 and a click at 285,0 is just outside. Reading /dev/zero to its
    // end would not finish, so it too must be refused by its type.
    const Case cases[] = {
        {"no subcommand",      "",                                             "subcommand"},
        {"unknown subcommand", "bogus " + corvane,                             "unknown subcommand \"bogus\""},
        {"output folder missing", "render " + corvane + " -o /nonexistent/x.png", "folder /nonexistent does not exist"},
        {"output is a folder", "render " + corvane + " -o '" + testing::TempDir() + "'", "is a folder"},
        {"unknown flag",       "render " + corvane + out + " --bogus",         "--bogus"},
        {"missing file",       "render /nonexistent/X.gau" + out,              "/nonexistent/X.gau"},
        {"missing output",     "render " + corvane,                            "--output"},
        {"token not a number", "render " + corvane + out + " --set abc=1",     "token is not a number from 1"},
        {"token zero",         "render " + corvane + out + " --set 0=1",       "token is not a number from 1"},
        {"token too large",    "render " + corvane + out + " --set 4294967296=1", "token is not a number from 1"},
        {"value not a number", "render " + corvane + out + " --set 138=fast",  "value is not a number"},
        {"setting without =",  "render " + corvane + out + " --set 138",       "expected TOKEN=VALUE"},
        {"cycles zero",        "render " + corvane + out + " --cycles 0",      "--cycles"},
        {"cycles not a number", "render " + corvane + out + " --cycles many",  "--cycles"},
        {"click malformed",    "render " + corvane + out + " --click 3",       "expected X,Y"},
        {"click off the gauge", "render " + corvane + out + " --click 285,0",  "lies outside the 285 x 276 gauge"},
        {"unknown gauge",      "render " + corvane + out + " --gauge Oil",     "has no gauge named \"Oil\""},
        {"system loader",      "render " + corvane + out + " --system-loader", "--system-loader: only gaugehost.exe"},
        {"system sound",       "size " + corvane + " --system-sound",          "--system-sound: only gaugehost.exe"},
        {"inspect missing",    "inspect /nonexistent/Y.gau",                   "/nonexistent/Y.gau"},
        {"not a module",       "inspect '" + garbage + "'",                    "gaugehost: "},
        {"render not a module", "render '" + garbage + "'" + out,              "gaugehost: "},
        {"inspect /dev/zero",  "inspect /dev/zero",                            "/dev/zero: is a character device"},
        {"render a FIFO",      "render '" + fifo + "'" + out,                  "is a FIFO, not a regular file"},
        {"size a FIFO",        "size '" + fifo + "'",                          "is a FIFO, not a regular file"},
        {"panel.cfg a FIFO",   "panel '" + fifo + "'" + out,                   "is a FIFO, not a regular file"},
        {"scenario a FIFO",    "run '" + fifo + "'" + out,                     "is a FIFO, not a regular file"},
        {"panel.cfg over 4 MiB", "panel '" + big_cfg + "'" + out,              "is 4194305 bytes; a text file may be at most 4 MiB"},
    };
    for (const Case& k : cases) {
        const test::ProgramRun r = test::run_gaugehost(k.args);
        EXPECT_EQ(r.exit_code, 2) << k.label << ": exit code; stderr: " << r.err;
        EXPECT_EQ(lines(r.err), 1u) << k.label << ": stderr is not one line: " << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.label << ": stderr: " << r.err;
        // rfind with start position 0 can match at index 0 alone, so this tests for a prefix; a
        // plain find would accept the name anywhere in the line.
        EXPECT_EQ(r.err.rfind("gaugehost: ", 0), 0u) << k.label << ": stderr: " << r.err;
    }
    std::remove(garbage.c_str());
    std::remove(fifo.c_str());
    std::remove(big_cfg.c_str());
}

// A gauges folder entry of the module's name that is not a module file is
// loaded, and so said to be what it is, not reported as missing.
TEST(Cli, GaugesFolderEntriesThatAreNotFilesAreNamed) {
    // Both bad entries are named by one panel, so the run also shows that the first failure does
    // not keep the second from being reported.
    const std::string dir = temp_path("special_gauges");
    std::filesystem::create_directories(dir + "/Tessaly.gau");
    std::filesystem::create_symlink("/dev/zero", dir + "/Corvane.gau");
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Corvane!Fuel, 0, 0\ngauge01=Tessaly!Oil, 300, 0\n";
    const test::ProgramRun r = test::run_gaugehost("panel '" + dir + "/panel.cfg' --gauges '" + dir + "' -o '" + dir + "/p.png'");
    // The exit code is 1 here, unlike the 2 for the bad arguments above: panel.cfg itself can be
    // read, and the trouble lies in the modules it names.
    EXPECT_EQ(r.exit_code, 1) << "stderr: " << r.err;
    EXPECT_NE(r.err.find("/Corvane.gau: is a character device, not a regular file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/Tessaly.gau: is a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unknown module"), std::string::npos) << r.err;
    std::filesystem::remove_all(dir);
}

// `render` and `panel` read every option they share by the same rules: each
// row runs on both, a render of Tessaly and a panel that holds Tessaly alone.
TEST(Cli, RenderAndPanelReadTheirSharedOptionsAlike) {
    const std::string dir = temp_path("shared");
    std::filesystem::create_directories(dir);
    // The one gauge sits at 0,0, so a click at 13,13 means the same spot in the panel as in the
    // rendered gauge.
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Tessaly!Pellwick omi lites, 0, 0\n";
    const std::string wav = dir + "/x.wav";
    struct Command {
        const char* name;
        std::string head, png;
    };
    const Command commands[] = {
        {"render", "render '" + test::module_path("Tessaly") + "' -o '" + dir + "/r.png'", dir + "/r.png"},
        {"panel",  "panel '" + dir + "/panel.cfg' --gauges '" + GAUGE_DIR + "' -o '" + dir + "/p.png'", dir + "/p.png"},
    };
    struct Case { const char* label; std::string args; int exit_code; const char* message; };
    // Cycles count from 0, so --cycles 3 runs cycles 0, 1 and 2: @2 is accepted and @3 refused.
    // Without --cycles the last cycle is 0, which makes @1 too late. For named values 0xFFFFFFFF
    // still fits 32 bits and 0x100000000 is one too many. Hex is accepted for a token, 0x162 being
    // 354, but not for its value. 1e400 is more than a double can hold, while -inf and nan are
    // taken.
    const Case cases[] = {
        {"named in hex",              "--named OMI_HILO=0x1",         0, ""},
        {"named, all 32 bits",        "--named OMI_HILO=0xFFFFFFFF",  0, ""},
        {"named past 32 bits",        "--named OMI_HILO=0x100000000", 2, "value is not a 32-bit integer"},
        {"named fraction",            "--named OMI_HILO=1.5",         2, "value is not a 32-bit integer"},
        {"named nobody registered",   "--named OMI_LOHI=1",           2, "no gauge registered a variable of that name"},
        {"value overflows",           "--set 354=1e400",              2, "value is not a number"},
        {"value -inf",                "--set 354=-inf",               0, ""},
        {"value nan",                 "--set 354=nan",                0, ""},
        {"value in hex",              "--set 354=0x1",                2, "value is not a number"},
        {"token in hex",              "--set 0x162=1",                0, ""},
        {"set at the last cycle",     "--cycles 3 --set 354=1@2",     0, ""},
        {"set past the last cycle",   "--cycles 3 --set 354=1@3",     2, "cycle 3 is past the last cycle, 2"},
        {"click at cycle 0",          "--click 13,13@0",              0, ""},
        {"click at the last cycle",   "--cycles 2 --click 13,13@1",   0, ""},
        {"click past the last cycle", "--click 13,13@1",              2, "cycle 1 is past the last cycle, 0"},
        {"click at cycle -1",         "--click 13,13@-1",             2, "cycle after @ must be 0 to 999999"},
        {"named past the last cycle", "--named OMI_HILO=1@1",         2, "cycle 1 is past the last cycle, 0"},
        {"click off the picture",     "--click 5000,5",               2, "--click 5000,5 lies o"},
        {"cycles too many",           "--cycles 1000001",             2, "--cycles"},
        {"rate and windows",          "--rate 9 --windows none",      0, ""},
        {"a capture",                 "--wav '" + wav + "'",          0, ""},
        {"a run-time fault",          "--sound-fault lock",           0, ""},
        {"a module fault, no STOP",   "--sound-fault stop-missing",   2, "no resource named \"STOP\""},
        {"an unknown fault",          "--sound-fault loud",           2, "unknown sound fault loud"},
    };
    for (const auto& [command, head, png] : commands) {
        // A click reaches the lens under it: the lamp test lights it.
        ASSERT_EQ(test::run_gaugehost(head).exit_code, 0) << command;
        // The next run writes to the same file, so the first picture is read into memory before it
        // is replaced.
        const std::string unclicked = test::slurp(png);
        ASSERT_EQ(test::run_gaugehost(head + " --click 13,13").exit_code, 0) << command;
        EXPECT_NE(test::slurp(png), unclicked) << command << ": --click 13,13 changed nothing";
        for (const Case& c : cases) {
            // Clears the capture of an earlier run, so that the exists check below can be met by
            // this run alone. A file that is not there is no error for remove.
            std::filesystem::remove(wav);
            const test::ProgramRun r = test::run_gaugehost(head + " " + c.args);
            EXPECT_EQ(r.exit_code, c.exit_code) << command << ", " << c.label << ": exit code; stderr: " << r.err;
            // Success has to be silent. For accepted rows this is the real check on stderr, as
            // their empty message is found in any text.
            EXPECT_EQ(lines(r.err), c.exit_code == 0 ? 0u : 1u) << command << ", " << c.label << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << command << ", " << c.label << ": " << r.err;
            if (c.args.find("--wav") != std::string::npos)
                EXPECT_TRUE(std::filesystem::exists(wav)) << command << ", " << c.label << ": no WAV written";
        }
    }
    std::filesystem::remove_all(dir);
}

// `run` takes the sound options (its scenario holds the rest), and `bench`
// none of the options that feed or hear a run.
TEST(Cli, RunAndBenchTakeOnlyTheirOptions) {
    const std::string dir = temp_path("own");
    std::filesystem::create_directories(dir);
    // The leading number of a line is the cycle: token 73 is set to 10 at cycle 0, and the
    // snapshot falls at cycle 3.
    std::ofstream(dir + "/dh.scenario") << "gauge Halvex!Halvex\n0 set 73 10\n3 snapshot\n";
    const std::string run = "run '" + dir + "/dh.scenario' --gauges '" + GAUGE_DIR + "' -o '" + dir + "/s.png'";
    struct Case { const char* label; std::string args; int exit_code; const char* message; };
    // A malformed STOP or a renamed module must not make run fail or print an error. Apart from
    // the unknown fault, the refused rows carry well-formed values, so the refusal can be put down
    // to the option itself, whose name the error line must hold.
    const Case cases[] = {
        {"run, sound options",     run + " --wav '" + dir + "/s.wav' --rate 9 --windows combat --sound-fault restore", 0, ""},
        {"run, STOP malformed",    run + " --sound-fault stop-malformed", 0, ""},
        {"run, module renamed",    run + " --sound-fault renamed",        0, ""},
        {"run, unknown fault",     run + " --sound-fault loud",           2, "unknown sound fault loud"},
        {"run --set",              run + " --set 73=1",                   2, "--set"},
        {"run --named",            run + " --named OMI_HILO=1",           2, "--named"},
        {"run --click",            run + " --click 1,1",                  2, "--click"},
        {"run --cycles",           run + " --cycles 3",                   2, "--cycles"},
        {"bench --set",            "bench --set 73=1",                    2, "--set"},
        {"bench --named",          "bench --named OMI_HILO=1",            2, "--named"},
        {"bench --click",          "bench --click 1,1",                   2, "--click"},
        {"bench --wav",            "bench --wav '" + dir + "/b.wav'",     2, "--wav"},
        {"bench --rate",           "bench --rate 9",                      2, "--rate"},
        {"bench --windows",        "bench --windows none",                2, "--windows"},
        {"bench --sound-fault",    "bench --sound-fault lock",            2, "--sound-fault"},
    };
    for (const Case& c : cases) {
        const test::ProgramRun r = test::run_gaugehost(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.label << ": exit code; stderr: " << r.err;
        EXPECT_EQ(lines(r.err), c.exit_code == 0 ? 0u : 1u) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
    }
    std::filesystem::remove_all(dir);
}

// The same lit Halvex for 36 cycles captures the same sound under every
// command that runs a panel: one cycle driver moves the clock for all.
TEST(Cli, AGaugeSoundsTheSameUnderEveryCommand) {
    const std::string dir = temp_path("sound");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Halvex!Halvex, 0, 0\n";
    // The snapshot at cycle 35 makes 36 cycles, 0 to 35, to match --cycles 36 in the other two
    // commands; the set line at cycle 0 is their --set 73=10@0.
    std::ofstream(dir + "/dh.scenario") << "gauge Halvex!Halvex\n0 set 73 10\n35 snapshot\n";
    const std::string gauges = " --gauges '" + std::string(GAUGE_DIR) + "'";
    const std::pair<const char*, std::string> commands[] = {
        {"render", "render '" + test::module_path("Halvex") + "' -o '" + dir + "/r.png' --cycles 36 --set 73=10@0"},
        {"panel",  "panel '" + dir + "/panel.cfg'" + gauges + " -o '" + dir + "/p.png' --cycles 36 --set 73=10@0"},
        {"run",    "run '" + dir + "/dh.scenario'" + gauges},
    };
    std::string first;
    for (const auto& [command, args] : commands) {
        const std::string wav = dir + "/" + command + ".wav";
        const test::ProgramRun r = test::run_gaugehost(args + " --wav '" + wav + "'");
        ASSERT_EQ(r.exit_code, 0) << command << ": " << r.err;
        const std::string sound = test::slurp(wav);
        // 44 bytes of WAV header, then 2 bytes a sample. 36 cycles at 18 a second last 2 seconds,
        // so the samples take 2 * 2 * kCaptureRate bytes. Multiplying before dividing keeps this
        // exact, as 72 / 18 = 4.
        EXPECT_EQ(sound.size(), 44u + 2u * 36 * platform::kCaptureRate / 18) << command << ": WAV size";
        // The first capture, render's, is the one the others are held against. They are compared
        // as a bool, since EXPECT_EQ would print both binary captures on a mismatch.
        if (first.empty()) first = sound;
        else EXPECT_TRUE(sound == first) << command << ": the capture differs from render's";
    }
    size_t loud = 0;
    // Samples are 16-bit with the low byte first: bytes 34 12 give 0x1234. The loop starts after
    // the header, and i + 1 < size keeps it from reading half a sample at the end.
    for (size_t i = 44; i + 1 < first.size(); i += 2) loud += int16_t(uint8_t(first[i]) | uint8_t(first[i + 1]) << 8) != 0;
    // Three silent runs would also give equal captures, so this asks for enough non-zero samples
    // to show that the warning sounded.
    EXPECT_GT(loud, 5000u) << "the lit lamp's warning is nearly silent";
    std::filesystem::remove_all(dir);
}

// The README and the scenario format list the sound faults of the one table.
TEST(Cli, DocsListTheSoundFaultsOfTheTable) {
    const std::string root = std::string(FIXTURE_DIR) + "/../../";
    const struct {
        const char* file;
        bool        run_time_only;
    } docs[] = {{"README.md", false}, {"docs/scenarios.md", true}};
    for (const auto& d : docs) {
        // The separator closes one pair of backticks and opens the next, and the outer two close
        // the ends, so each name stands in its own pair.
        const std::string list = "`" + platform::sound_fault_names(d.run_time_only, "`, `") + "`";
        std::string text = test::slurp(root + d.file);
        // Each newline becomes one space, so a wrapped list matches when the line breaks right
        // after a comma and the next line starts without indentation.
        std::replace(text.begin(), text.end(), '\n', ' ');  // a list may wrap
        // The list is searched for as one piece, so the documents must keep the table's order as
        // well as its names.
        EXPECT_NE(text.find(list), std::string::npos) << d.file << " does not list the faults " << list;
    }
}

}  // namespace
}  // namespace gh
