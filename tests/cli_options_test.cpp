// The gaugehost command line, run as a program: --version, unknown options,
// inspect's refusals, the labels of the variables in inspect and in render's
// trace, and render at a panel size.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/modules.h"
#include "tests/support.h"

namespace gh {
namespace {

// Each test makes a Scratch folder, writes its inputs there and hands an argument string to
// gaugehost(), which runs the built program through the shell and returns its exit code and both
// output streams as a CliRun. The tests then compare these with exact texts, or read back the
// pictures the program wrote. Inputs, captured output and pictures all lie in the Scratch, so it
// has to outlive the runs that use it. No state passes from one test to the next.
struct CliRun {
    int exit_code = -1;
    std::string out, err;
};

// Binary mode keeps PNG bytes as they are. A file that cannot be opened reads as an empty string,
// not as an error, so callers check the exit code before they trust a comparison.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder of its own for each test, gone at its end.
struct Scratch {
    // The process id keeps test processes running side by side apart, and `leaf` keeps the tests
    // within one process apart, so each test needs its own leaf.
    explicit Scratch(const std::string& leaf)
        : dir(testing::TempDir() + "gaugehost_options_" + std::to_string(::getpid()) + "_" + leaf) {
        std::filesystem::create_directories(dir);
    }
    // Runs on an early return from a failed ASSERT too. Pass a Scratch by reference: a copy's
    // destructor would remove the folder while the original still uses it.
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// gaugehost ARGS under `timeout`, its output kept.
CliRun gaugehost(const Scratch& scratch, const std::string& args) {
    // Each run in the same Scratch overwrites these two files, which is why their contents are
    // read into the CliRun before returning. Tests should not give these names to inputs of their
    // own.
    const std::string out = scratch.path("stdout"), err = scratch.path("stderr");
    // `args` goes to the shell as it stands, so it can hold several words, and any path in it has
    // to go through quoted() first. A program that hangs is ended after 30 seconds, and `timeout`
    // then exits with 124.
    const int status = std::system(("timeout 30 '" + std::string(GAUGEHOST) + "' " + args + " >'" + out + "' 2>'" +
                                    err + "'").c_str());
    CliRun r;
    // std::system returns a wait status, not the exit code itself, so it has to be unpacked. A
    // death by signal becomes 128 plus its number, as shells report it: signal 9 gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// Keeps the shell from splitting or expanding the path. A path that itself holds a single quote
// would end the quoting early, so it must not have one.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

TEST(CliOptions, VersionIsTheReleaseVersionOfCMakeLists) {
    const std::string cmake = slurp(std::string(SOURCE_DIR) + "/CMakeLists.txt");
    std::smatch project;
    // The match results point into `cmake`, which therefore has to stay alive and unchanged until
    // project[1] is read below. The leading \n ties the match to the start of a line.
    ASSERT_TRUE(std::regex_search(cmake, project, std::regex(R"(\nproject\(\w+ VERSION ([0-9.]+))")))
        << "no project() line with a VERSION in CMakeLists.txt";
    const Scratch scratch("version");
    const CliRun r = gaugehost(scratch, "--version");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "gaugehost " + project[1].str() + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliOptions, AnUnknownOptionNamesTheNearestOne) {
    const Scratch scratch("unknown");
    std::ofstream(scratch.path("panel.cfg")) << "[Window00]\ngauge00=Corvane!Fuel, 0, 0\n";
    std::ofstream(scratch.path("fuel.scenario")) << "gauge Corvane!Fuel\n0 snapshot\n";
    const std::string render = "render " + quoted(test::module_path("Corvane")) + " -o " + quoted(scratch.path("r.png"));
    const std::string panel = "panel " + quoted(scratch.path("panel.cfg")) + " -o " + quoted(scratch.path("p.png"));
    const std::string run = "run " + quoted(scratch.path("fuel.scenario"));
    struct Case {
        const char* label;
        std::string args;
        std::string message;  // the line after "gaugehost: "
    };
    // The guess is not by edit distance alone: --full lacks seven characters of --full-redraw and
    // is still matched as its start, while --se, one letter short of --set, gets no guess. For
    // --cycle=3 the message leaves out the value. A mistake before any command points to the
    // general help, the others to that command's own.
    const Case cases[] = {
        {"one letter short",  render + " --cycle 3",  "--cycle: did you mean --cycles? (gaugehost render --help lists the options)"},
        {"one letter more",   render + " --sett 138=1", "--sett: did you mean --set? (gaugehost render --help lists the options)"},
        {"with its value",    render + " --cycle=3",  "--cycle: did you mean --cycles? (gaugehost render --help lists the options)"},
        {"two letters swapped", panel + " --widnow 0", "--widnow: did you mean --window? (gaugehost panel --help lists the options)"},
        {"the start of one",  render + " --full",     "--full: did you mean --full-redraw? (gaugehost render --help lists the options)"},
        {"another command's", run + " --gauge x",     "--gauge: did you mean --gauges? (gaugehost run --help lists the options)"},
        {"before the command", "--verison",           "--verison: did you mean --version? (gaugehost --help lists the options)"},
        {"nothing near",      panel + " --frobnicate", "unknown option --frobnicate (gaugehost panel --help lists the options)"},
        {"too short to guess", render + " --se 1",    "unknown option --se (gaugehost render --help lists the options)"},
    };
    for (const Case& c : cases) {
        const CliRun r = gaugehost(scratch, c.args);
        EXPECT_EQ(r.exit_code, 2) << c.label << ": " << r.err;
        // The whole of stderr is compared, so a usage text printed after the message would fail
        // here.
        EXPECT_EQ(r.err, "gaugehost: " + c.message + "\n") << c.label;
    }
}

// A file that is not a module, and a gauge the module does not have: the
// one-line message alone, naming what was wrong.
TEST(CliOptions, InspectRefusesBadInputWithTheMessageAlone) {
    const Scratch scratch("inspect");
    std::ofstream(scratch.path("notes.gau")) << "these are notes, not a module\n";
    struct Case {
        const char* label;
        std::string args, err;
    };
    // The arguments hold full paths, but the messages name the file without its folder.
    const Case cases[] = {
        {"not a module", "inspect " + quoted(scratch.path("notes.gau")),
         "gaugehost: notes.gau: not a PE file: bad MZ signature\n"},
        {"a gauge it lacks", "inspect " + quoted(test::module_path("Corvane")) + " --gauge Oil",
         "gaugehost: Corvane.gau has no gauge named \"Oil\" (it has \"Fuel\")\n"},
    };
    for (const Case& c : cases) {
        const CliRun r = gaugehost(scratch, c.args);
        EXPECT_EQ(r.exit_code, 2) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(r.out, "") << c.label;
    }
}

// The labels are keyed by the gauge's name, so a renamed copy of Halvex
// shows them: on each variable the trace names, and in inspect on the lamp's
// source and in the list of the variables the gauge uses.
TEST(CliOptions, InspectAndTraceLabelTheVariablesOfARenamedCopy) {
    const Scratch scratch("labels");
    const std::string copy = scratch.path("Renamed.gau");
    std::filesystem::copy_file(test::module_path("Halvex"), copy);
    // Looks up the expected text under "Halvex", not "Renamed", in the program's own label table,
    // so rewording a label needs no change here. A token without a label gives "(no label)" rather
    // than an exception.
    const auto label = [](uint32_t token) { return cli::known_label("Halvex", token).value_or("(no label)"); };

    const CliRun trace = gaugehost(scratch, "render " + quoted(copy) + " --trace --cycles 2 -o " + quoted(scratch.path("h.png")));
    ASSERT_EQ(trace.exit_code, 0) << trace.err;
    std::vector<std::string> calls;  // "BindVar 1", ... in order
    std::istringstream lines(trace.out);
    const std::regex var_call(R"(^(BindVar|RefreshVar)\(0x[0-9a-f]{8}\) token (\d+): (.*)$)");
    for (std::string line; std::getline(lines, line);) {
        // Other trace lines are skipped, but one that starts with either name must match the whole
        // pattern, so a call printed without its label fails the test instead of dropping out of
        // the list.
        if (!line.starts_with("BindVar") && !line.starts_with("RefreshVar")) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, var_call)) << "a trace line without its token and label: " << line;
        EXPECT_EQ(m[3].str(), label(static_cast<uint32_t>(std::stoul(m[2].str())))) << line;
        calls.push_back(m[1].str() + " " + m[2].str());
    }
    // Four binds come first, then each of the two cycles refreshes 2 and 335. Tokens 1 and 333 are
    // bound but not refreshed.
    EXPECT_EQ(calls, (std::vector<std::string>{"BindVar 1", "BindVar 333", "BindVar 335", "BindVar 2", "RefreshVar 2",
                                               "RefreshVar 335", "RefreshVar 2", "RefreshVar 335"}))
        << trace.out;

    const CliRun inspect = gaugehost(scratch, "inspect " + quoted(copy));
    ASSERT_EQ(inspect.exit_code, 0) << inspect.err;
    EXPECT_NE(inspect.out.find(": token 73, value 0, " + label(73) + "\n"), std::string::npos) << inspect.out;
    std::string listed = "  variables the gauge uses, as its module folder labels them:\n";
    // One joined string makes the check cover order and adjacency as well as the labels. Token 73,
    // the lamp's source, is listed here although the trace has no BindVar for it.
    for (uint32_t token : {73u, 2u, 335u, 1u, 333u}) listed += "    token " + std::to_string(token) + ": " + label(token) + "\n";
    EXPECT_NE(inspect.out.find(listed), std::string::npos) << inspect.out;
}

// --size draws the gauge exactly as a panel draws it at that size, alone at
// (0, 0), and a click names a pixel of that picture.
TEST(CliOptions, RenderAtASizeDrawsWhatThePanelDraws) {
    const Scratch scratch("size");
    struct Case {
        const char* module;
        const char* gauge;
        const char* size;    // --size
        // The same size as --size in the other syntax: 90x120 becomes "90, 120". A single number
        // gives the width alone; Tessaly at 218 comes out 88 high, as the last check of this test
        // shows.
        const char* placed;  // the width and height of its panel.cfg line
        // Given unchanged to both commands, so that the two pictures show the same state.
        const char* inputs;
    };
    const Case cases[] = {
        {"Corvane", "Fuel",               "138",    "138",      "--set 138=6000 --cycles 2"},
        {"Zendor",  "Zendor",             "90x120", "90, 120",  "--set 624=40 --set 643=90 --cycles 2"},
        {"Tessaly", "Pellwick omi lites", "218",    "218",      "--cycles 2 --click 26,26@1"},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the program reads it.
        std::ofstream(scratch.path("panel.cfg")) << "[Window00]\ngauge00=" << c.module << "!" << c.gauge << ", 0, 0, "
                                                 << c.placed << "\n";
        const CliRun panel = gaugehost(scratch, "panel " + quoted(scratch.path("panel.cfg")) + " --gauges '" + GAUGE_DIR +
                                                    "' -o " + quoted(scratch.path("p.png")) + " " + c.inputs);
        ASSERT_EQ(panel.exit_code, 0) << c.module << ": " << panel.err;
        const CliRun render = gaugehost(scratch, "render " + quoted(test::module_path(c.module)) + " --size " + c.size +
                                                     " -o " + quoted(scratch.path("r.png")) + " " + c.inputs);
        ASSERT_EQ(render.exit_code, 0) << c.module << ": " << render.err;
        // EXPECT_TRUE on == keeps a failure from printing two PNGs' bytes. Both exit codes are
        // asserted first, because two missing files would read as equal empty strings.
        EXPECT_TRUE(slurp(scratch.path("r.png")) == slurp(scratch.path("p.png")))
            << c.module << " --size " << c.size << " differs from the panel's picture";
    }
    // 0 and 2049 lie just outside the range; the rest have a missing or zero side, no number at
    // all, or one side too many.
    const char* bad_sizes[] = {"0", "2049", "20x", "x20", "20x0", "big", "20x20x20"};
    for (const char* size : bad_sizes) {
        const CliRun r = gaugehost(scratch, "render " + quoted(test::module_path("Corvane")) + " --size " + size + " -o " +
                                                quoted(scratch.path("bad.png")));
        EXPECT_EQ(r.exit_code, 2) << "--size " << size;
        EXPECT_EQ(r.err, "gaugehost: --size " + std::string(size) + ": expected W or WxH in pixels, each 1 to 2048\n");
    }
    // Only x is out of range: columns run from 0 to 217, while y = 20 is within the 88 rows.
    const CliRun off = gaugehost(scratch, "render " + quoted(test::module_path("Tessaly")) + " --size 218 --click 220,20 -o " +
                                              quoted(scratch.path("bad.png")));
    EXPECT_EQ(off.exit_code, 2);
    EXPECT_EQ(off.err, "gaugehost: --click 220,20 lies outside the 218 x 88 picture\n");
}

}  // namespace
}  // namespace gh
