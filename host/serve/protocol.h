// The live bench's wire protocol (docs/protocol.md): what the page sends the
// server, as one flat JSON object per WebSocket text message, and the binary
// layout of the frames and sound the server sends back. Parsing is strict: a
// message that is not exactly one of the kinds below, with its fields in
// range, is refused with a one-line reason and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gh::serve {

// Largest message either side sends as one WebSocket text message.
inline constexpr size_t kMaxMessageBytes = 64 * 1024;
inline constexpr size_t kMaxNameBytes = 64;   // named variables, faults
inline constexpr size_t kMaxTextBytes = 128;  // captions, file names
inline constexpr int kMaxRate = 100;          // panel cycles per second
inline constexpr int kMaxPanelPixel = 16384;  // click and hover coordinates

// Every kind of message the page sends, one row each: its type on the wire,
// its MessageKind, and its required and optional fields, space-separated.
// The kind enum, the parser's table and the live panel's handlers
// (LivePanel::on_<type>, in host/serve/live_panel.cpp) are made from this list.
#define SERVE_PAGE_MESSAGES(X)                                                                            \
    X(set,    Set,    "token value",     ""       ) /* a host variable */                                 \
    X(named,  Named,  "name value",      ""       ) /* a 32-bit named variable */                         \
    X(click,  Click,  "x y",             "window" ) /* a left click at a pixel of a window */             \
    X(hover,  Hover,  "x y",             "window" ) /* which mouse rectangle lies under a pixel */        \
    X(pause,  Pause,  "",                ""       ) /* stops the real-time cycle */                       \
    X(resume, Resume, "",                ""       ) /* starts it again */                                 \
    X(step,   Step,   "",                ""       ) /* one cycle while paused */                          \
    X(rate,   Rate,   "value",           ""       ) /* cycles per second */                               \
    X(fault,  Fault,  "name",            ""       ) /* a sound platform fault armed from now on */        \
    X(disarm, Disarm, "",                ""       ) /* every armed sound fault cleared */                 \
    X(calls,  Calls,  "",                ""       ) /* the last cycle's service and platform calls */     \
    X(layout, Layout, "gauge x y width", "height" ) /* a gauge moved or resized */                        \
    X(save,   Save,   "",                ""       ) /* the layout into panel.cfg */                       \
    X(record, Record, "",                "file"   ) /* start again at cycle 0 and record what follows */  \
    X(mark,   Mark,   "",                "caption") /* a snapshot in the recording */                     \
    X(stop,   Stop,   "file",            "replace") /* the .scenario file the recording is saved as */

enum class MessageKind {
#define SERVE_MESSAGE_KIND(type, kind, required, optional) kind,
    SERVE_PAGE_MESSAGES(SERVE_MESSAGE_KIND)
#undef SERVE_MESSAGE_KIND
};

struct Message {
    MessageKind kind = MessageKind::Pause;
    uint32_t    token = 0;
    double      value = 0.0;   // set: any number, inf and nan spelled as strings
    int32_t     integer = 0;   // named, rate
    int         x = 0, y = 0, width = 0, height = 0;
    int         gauge = 0;     // layout: index into the hello message's gauge list
    int         window = 0;    // click, hover: index into the hello message's window list
    std::string text;          // named, fault: the name; mark: caption; record, stop: file name
    bool        replace = false;  // stop: a file of that name may be replaced
};

// Parses one message; on failure returns why, in one line, e.g. "set: token
// must be a whole number from 1 to 4294967295". The text is read by nlohmann's
// SAX parser, which sees a field given twice and a nested value; the rules
// of each kind are checked after it.
std::optional<std::string> parse_message(std::string_view text, Message& out);

// Binary messages from the server, little-endian.
inline constexpr uint32_t kFrameMessage = 1;  // u32 kind, u32 cycle, u16 width, u16 height, u16 rects, u16 0,
                                              // then per rectangle u16 x, y, w, h and w*h*4 RGBA bytes
inline constexpr uint32_t kSoundMessage = 2;  // u32 kind, u32 rate, u32 first frame, u32 count, count * i16
// A frame of a further window of the panel (the first window's are kFrameMessage):
// u32 kind, u32 cycle, u16 window, u16 width, u16 height, u16 rects, u16 flags, u16 0, then the rectangles.
inline constexpr uint32_t kWindowFrameMessage = 3;
inline constexpr size_t kFrameHeaderBytes = 16;
inline constexpr size_t kWindowFrameHeaderBytes = 20;
inline constexpr size_t kRectHeaderBytes = 8;
inline constexpr size_t kSoundHeaderBytes = 16;

}  // namespace gh::serve
