// Writing a panel's layout back into its panel.cfg without disturbing
// anything else in the file: only the gaugeNN lines whose placement changed
// are rewritten, each in its own spacing, the lines of gauges taken off are
// deleted and gauges added get new lines; comments, other sections, unknown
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

namespace gh::panel {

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

// A gauge placed on the bench that the file does not hold yet: its line
// goes into the [WindowNN] numbered `window`.
struct AddedGauge {
    int            window = 0;
    GaugePlacement placement;  // its number and line are chosen when it is written
};

// `text` with the gaugeNN line of every placement in `now` whose position or
// size differs from the same gauge in `loaded` (the same gauge number on the
// same line, since windows repeat numbers) rewritten in place. A number
// keeps its field's leading spacing, shortened or lengthened so that
// right-aligned columns stay aligned; new fields copy the spacing of the one
// before. Lines are found by `loaded`'s line numbers. The line of a gauge of
// `loaded` that `now` no longer holds is deleted. Each of `added` gets a
// line "gaugeNN=Module!Gauge, x, y[, width[, height]]" after the last gauge
// line its window had (after the window's [WindowNN] line when it had none),
// numbered on from the highest number left in that window, in the file's
// own line ends. `placed`, when given, receives the placements of `now`
// then of `added` with the numbers and lines they have in the new text.
std::string rewrite_layout(std::string_view text, std::span<const GaugePlacement> loaded,
                           std::span<const GaugePlacement> now, std::span<const AddedGauge> added = {},
                           std::vector<GaugePlacement>* placed = nullptr);

// Saves `now` into the file. Refused, with the reason in `message`, when the
// file on disk no longer holds the bytes it was loaded with. The first save
// of a session copies the loaded file to PATH.bak, written in the file's
// folder as its own entry, never through a symlink of that name; the file
// itself may be a symlink, and is written where it points. Every write goes
// to a temporary file beside its target and is renamed over it. A text that
// would not read back as a panel.cfg (a gauge number past 9999) is refused
// and nothing is written. On success `file` holds the new text and its
// placements, `placed` (when given) what rewrite_layout gives it, and
// `message` says how many lines changed, were added and were removed.
bool save_layout(LayoutFile& file, std::span<const GaugePlacement> now, std::string& message,
                 std::span<const AddedGauge> added = {}, std::vector<GaugePlacement>* placed = nullptr);

}  // namespace gh::panel
