// Writing a panel's layout back into its panel.cfg without disturbing
// anything else in the file: only the gaugeNN lines whose placement changed
// are rewritten, each in its own spacing; comments, other sections, unknown
// keys and line endings stay byte for byte. The write is atomic, the first
// save keeps the file as it was in panel.cfg.bak, and a file edited by
// someone else since it was loaded is never overwritten.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/files.h"
#include "host/panel/panel_config.h"

namespace gh {

// The panel.cfg a layout was loaded from, as it was read (or last saved).
struct LayoutFile {
    std::string                 path;
    base::Folder                folder;  // the folder it was named in, opened once: PATH.bak and others go there
    std::string                 text;  // the file's bytes; a save compares the disk with them
    std::vector<int>            windows;     // the NN of each [WindowNN] being edited, in file order
    std::vector<GaugePlacement> placements;  // of those windows, one after another, as the file holds them
    bool                        backed_up = false;  // panel.cfg.bak written this session
};

// Reads the file and its window `window`, or with -1 every window that has
// gauges (the first window when none has), and opens its folder; false
// with a one-line message.
bool load_layout_file(const std::string& path, int window, LayoutFile& out, PanelConfig& config, std::string& error);

// `text` with the gaugeNN line of every placement in `now` whose position or
// size differs from the same gauge in `loaded` (the same gauge number on the
// same line, since windows repeat numbers) rewritten in place. A number
// keeps its field's leading spacing, shortened or lengthened so that
// right-aligned columns stay aligned; new fields copy the spacing of the one
// before. Lines are found by `loaded`'s line numbers.
std::string rewrite_layout(std::string_view text, std::span<const GaugePlacement> loaded,
                           std::span<const GaugePlacement> now);

// Saves `now` into the file. Refused, with the reason in `message`, when the
// file on disk no longer holds the bytes it was loaded with. The first save
// of a session copies the loaded file to PATH.bak, written in the file's
// folder as its own entry, never through a symlink of that name; the file
// itself may be a symlink, and is written where it points. Every write goes
// to a temporary file beside its target and is renamed over it. On success `file` holds the new
// text, and `message` says how many lines changed.
bool save_layout(LayoutFile& file, std::span<const GaugePlacement> now, std::string& message);

}  // namespace gh
