// The gaugehost command line, run as a program: help, inspect, render, and
// one-line errors with exit code 2 for bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support.h"

namespace gh {
namespace {

struct CliRun {
    int exit_code = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string temp_path(const std::string& leaf) {
    return testing::TempDir() + "gaugehost_cli_" + std::to_string(::getpid()) + "_" + leaf;
}

CliRun gaugehost(const std::string& args) {
    const std::string out = temp_path("stdout"), err = temp_path("stderr");
    const std::string command = std::string("'") + GAUGEHOST + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    CliRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

size_t lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(Cli, HelpAndInspect) {
    const std::string corvane = "'" + test::module_path("Corvane") + "'";
    struct Case {
        const char* label;
        std::string args;
        std::vector<std::string> expected_out;
    };
    const Case cases[] = {
        {"--help", "--help", {"inspect", "render"}},
        {"render --help", "render --help", {"--set", "--cycles", "--click", "--output", "--gauge"}},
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
        const CliRun r = gaugehost(k.args);
        EXPECT_EQ(r.exit_code, 0) << k.label << ": exit code; stderr: " << r.err;
        EXPECT_EQ(r.err, "") << k.label;
        for (const auto& text : k.expected_out)
            EXPECT_NE(r.out.find(text), std::string::npos) << k.label << ": output lacks \"" << text << "\":\n" << r.out;
    }
}

TEST(Cli, RenderWritesThePicture) {
    const std::string png = temp_path("corvane.png");
    const CliRun r = gaugehost("render '" + test::module_path("Corvane") + "' --set 138=6000 --cycles 3 --click 140,140 -o '" +
                            png + "'");
    EXPECT_EQ(r.exit_code, 0) << "stderr: " << r.err;
    EXPECT_EQ(r.err, "");
    const std::string data = slurp(png);
    ASSERT_GE(data.size(), 24u) << "no PNG written";
    EXPECT_EQ(data.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
               uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
    };
    EXPECT_EQ(be32(16), 285u) << "PNG width";
    EXPECT_EQ(be32(20), 276u) << "PNG height";
    std::remove(png.c_str());
}

TEST(Cli, BadInputGivesOneLineAndExitCode2) {
    const std::string corvane = "'" + test::module_path("Corvane") + "'";
    const std::string garbage = temp_path("garbage.gau");
    std::ofstream(garbage, std::ios::binary) << "MZ this is not a gauge module";
    const std::string out = " -o '" + temp_path("bad.png") + "'";
    struct Case { const char* label; std::string args; const char* message; };
    const Case cases[] = {
        {"no subcommand",      "",                                             "subcommand"},
        {"unknown flag",       "render " + corvane + out + " --bogus",         "--bogus"},
        {"missing file",       "render /nonexistent/X.gau" + out,              "/nonexistent/X.gau"},
        {"missing output",     "render " + corvane,                            "--output"},
        {"token not a number", "render " + corvane + out + " --set abc=1",     "token must be a number"},
        {"token zero",         "render " + corvane + out + " --set 0=1",       "token must be a number"},
        {"token too large",    "render " + corvane + out + " --set 4294967296=1", "token must be a number"},
        {"value not a number", "render " + corvane + out + " --set 138=fast",  "value is not a number"},
        {"setting without =",  "render " + corvane + out + " --set 138",       "expected TOKEN=VALUE"},
        {"cycles zero",        "render " + corvane + out + " --cycles 0",      "--cycles"},
        {"cycles not a number", "render " + corvane + out + " --cycles many",  "--cycles"},
        {"click malformed",    "render " + corvane + out + " --click 3",       "expected X,Y"},
        {"click off the gauge", "render " + corvane + out + " --click 285,0",  "lies outside the 285 x 276 gauge"},
        {"unknown gauge",      "render " + corvane + out + " --gauge Oil",     "has no gauge named \"Oil\""},
        {"inspect missing",    "inspect /nonexistent/Y.gau",                   "/nonexistent/Y.gau"},
        {"not a module",       "inspect '" + garbage + "'",                    "gaugehost: "},
        {"render not a module", "render '" + garbage + "'" + out,              "gaugehost: "},
    };
    for (const Case& k : cases) {
        const CliRun r = gaugehost(k.args);
        EXPECT_EQ(r.exit_code, 2) << k.label << ": exit code; stderr: " << r.err;
        EXPECT_EQ(lines(r.err), 1u) << k.label << ": stderr is not one line: " << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.label << ": stderr: " << r.err;
        EXPECT_EQ(r.err.rfind("gaugehost: ", 0), 0u) << k.label << ": stderr: " << r.err;
    }
    std::remove(garbage.c_str());
}

}  // namespace
}  // namespace gh
