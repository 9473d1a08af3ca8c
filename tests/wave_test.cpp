// The RIFF/WAVE walk on crafted images: which chunk supplies the format and
// the samples, when the walk stops, and that it never reads past the image or
// the declared RIFF end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sound/wave.h"
#include "support.h"

namespace {

// The declared size and the bytes written are separate so that a chunk can lie about its length.
// {"LIST", 0xFFFFF000, 62} claims almost 4 GiB and supplies 62 bytes.
struct Chunk {
    std::string tag;
    uint32_t    declared;    // the body size field
    uint32_t    body;        // bytes actually written
    bool        pad = true;  // write the fill byte after an odd body
};

// Offsets are kept rather than pointers because the vector reallocates as it grows and the image
// is copied into the case table. Either would leave a stored pointer dangling.
struct Image {
    std::vector<uint8_t> bytes;
    std::vector<size_t>  body_at;  // offset of each chunk's body
};

// Low byte first, the order RIFF uses on any host: 0x2B11 becomes 11 2B 00 00.
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// "RIFF", size, "WAVE", then the chunks; the RIFF size counts what follows
// it unless `riff_size` overrides it.
Image wave_image(const std::vector<Chunk>& chunks, int64_t riff_size = -1, const char* riff = "RIFF",
                 const char* wave = "WAVE") {
    Image image;
    auto& b = image.bytes;
    b.insert(b.end(), riff, riff + 4);
    // Holds the place of the RIFF size, which is not known until the chunks have been written.
    put_u32(b, 0);
    b.insert(b.end(), wave, wave + 4);
    for (const Chunk& c : chunks) {
        b.insert(b.end(), c.tag.begin(), c.tag.end());
        put_u32(b, c.declared);
        // Taken after the tag and the size field, so it marks the body and not the header. The
        // first chunk's body is at 12 + 8 = 20.
        image.body_at.push_back(b.size());
        for (uint32_t i = 0; i < c.body; ++i) b.push_back(uint8_t(0x30 + i));
        // The fill byte follows the number of bytes written, not the declared size, and neither
        // size field of the chunk counts it. A 3-byte junk body thus takes 4 bytes, and the next
        // header starts at 12 + 8 + 4 = 24.
        if ((c.body & 1) && c.pad) b.push_back(0);
    }
    // The tag and the size field itself are left out of the count: fmt16 and data8 make 12 + 24 +
    // 16 = 52 bytes, so the field says 44. The parameter is 64 bits wide so that -1 can mean "not
    // given" while 0xFFFFFFFF is still a size a case can ask for.
    const uint32_t size = riff_size >= 0 ? uint32_t(riff_size) : uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(size >> (8 * i));
    return image;
}

// Each bit decides whether the matching output pointer is passed or left null. AskRefill wants the
// samples without the format, which is why a bad fmt chunk does not stop it.
enum Ask : unsigned { AskFormat = 1, AskData = 2, AskLength = 4, AskAll = 7, AskRefill = AskData | AskLength };

// Stands in rows where the output is not asked for or the walk is expected to fail.
constexpr int kNull = -1;

struct Case {
    const char* label;
    Image       image;
    unsigned    ask;
    bool        ok;
    int         format_chunk;  // index of the chunk whose body is handed back, or kNull
    int         data_chunk;
    uint32_t    length;
};

// With its header this chunk takes 24 bytes and data8 takes 16. After the 12-byte RIFF header the
// usual pair has its bodies at 20 and 44, the figures behind the bounds cases below.
const Chunk fmt16 = {"fmt ", 16, 16};
const Chunk data8 = {"data", 8, 8};

// The walk succeeds at the chunk that supplies the last thing asked for and looks no further, so
// an impossible LIST behind that point does no harm. Running out of chunks first is a failure, and
// so is asking for nothing. A data chunk found before fmt is remembered, but an empty one gives
// way to a later data chunk; after fmt, even an empty one completes the walk.
TEST(ParseWaveImage, FindsFormatAndSamplesAsTheChunksDictate) {
    // The bounds rows each break one limit. A RIFF size of 36 ends the form at 44, just where the
    // data body begins. A size of 32 ends it at 40, four bytes into the data header at 36. A data
    // size of 0xFFFFFFF8 added to 44 in 32 bits gives 36, which looks in range, so the check must
    // not wrap. A RIFF size of 0xFFFFFFFF has the same trap, as adding 8 gives 7, yet that image
    // must be accepted.
    const std::vector<Case> cases = {
        // A LIST chunk whose size runs far past the image: visiting it would fail.
        {"STOP layout stops at the data chunk",  wave_image({fmt16, {"data", 13142, 13142}, {"LIST", 0xFFFFF000, 62}}), AskAll, true, 0, 1, 13142},
        {"format body of exactly 14 bytes",      wave_image({{"fmt ", 14, 14}, data8}),                   AskAll,    true,  0,     1,     8},
        {"format body of 13 bytes fails",        wave_image({{"fmt ", 13, 13}, data8}),                   AskAll,    false, kNull, kNull, 0},
        {"format body of 13 bytes, refill",      wave_image({{"fmt ", 13, 13}, data8}),                   AskRefill, true,  kNull, 1,     8},
        {"odd chunk is followed by a fill byte", wave_image({{"junk", 3, 3}, fmt16, {"data", 5, 5}}),     AskAll,    true,  1,     2,     5},
        {"data before fmt succeeds at fmt",      wave_image({data8, fmt16, {"LIST", 0xFFFFF000, 4}}),     AskAll,    true,  1,     0,     8},
        {"empty data before fmt is replaced",    wave_image({{"data", 0, 0}, fmt16, data8}),              AskAll,    true,  1,     2,     8},
        {"empty data after fmt completes",       wave_image({fmt16, {"data", 0, 0}, data8}),              AskAll,    true,  0,     1,     0},
        {"RIFF size 4 leaves no room",           wave_image({fmt16, data8}, 4),                           AskAll,    false, kNull, kNull, 0},
        {"RIFF size 3 leaves no room",           wave_image({fmt16, data8}, 3),                           AskAll,    false, kNull, kNull, 0},
        {"second fmt is stepped over",           wave_image({fmt16, {"fmt ", 2, 2}, data8}),              AskAll,    true,  0,     2,     8},
        {"format alone stops at fmt",            wave_image({fmt16, {"LIST", 0xFFFFF000, 4}}),            AskFormat, true,  0,     kNull, 0},
        {"data alone, no length",                wave_image({fmt16, data8}),                              AskData,   true,  kNull, 1,     0},
        {"no data chunk before the end",         wave_image({fmt16, {"LIST", 4, 4}}),                     AskAll,    false, kNull, kNull, 0},
        {"nothing asked for walks to the end",   wave_image({fmt16, data8}),                              0,         false, kNull, kNull, 0},
        {"tag case: FMT",                        wave_image({{"FMT ", 16, 16}, data8}),                   AskAll,    false, kNull, kNull, 0},
        {"tag case: Data",                       wave_image({fmt16, {"Data", 8, 8}}),                     AskAll,    false, kNull, kNull, 0},
        {"tag case: riff",                       wave_image({fmt16, data8}, -1, "riff"),                  AskAll,    false, kNull, kNull, 0},
        {"tag case: wave",                       wave_image({fmt16, data8}, -1, "RIFF", "wave"),          AskAll,    false, kNull, kNull, 0},
        {"form type other than WAVE",            wave_image({fmt16, data8}, -1, "RIFF", "AVI "),          AskAll,    false, kNull, kNull, 0},
        // Bounds: headers and bodies must stay inside the image and the RIFF body.
        {"data body past the image end",         wave_image({fmt16, {"data", 4096, 8}}, 4096 + 36),       AskAll,    false, kNull, kNull, 0},
        {"data body past the RIFF end",          wave_image({fmt16, {"data", 8, 8}, {"LIST", 4, 4}}, 36), AskAll,    false, kNull, kNull, 0},
        {"chunk header past the image end",      wave_image({fmt16}, 1000),                               AskAll,    false, kNull, kNull, 0},
        {"chunk header past the RIFF end",       wave_image({fmt16, data8}, 4 + 24 + 4),                  AskAll,    false, kNull, kNull, 0},
        {"body size that would wrap the cursor", wave_image({fmt16, {"data", 0xFFFFFFF8, 8}}),            AskAll,    false, kNull, kNull, 0},
        {"fmt body size that would wrap",        wave_image({{"fmt ", 0xFFFFFFFF, 16}, data8}),           AskAll,    false, kNull, kNull, 0},
        {"RIFF size near 4 GiB, chunks inside",  wave_image({fmt16, data8}, 0xFFFFFFFF),                  AskAll,    true,  0,     1,     8},
        {"last odd chunk without its fill byte", wave_image({fmt16, {"junk", 3, 3, false}}),              AskAll,    false, kNull, kNull, 0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A recognisable non-null value tells an output that was left alone from one that was set
        // to null. It is compared and never dereferenced.
        const uint8_t* const poison = reinterpret_cast<const uint8_t*>(0xdeadbeef);
        const uint8_t* format = poison;
        const uint8_t* data = poison;
        uint32_t length = 0xdeadbeef;
        const auto& bytes = c.image.bytes;
        const bool ok = sound::ParseWaveImage(bytes.data(), uint32_t(bytes.size()),
                                              c.ask & AskFormat ? &format : nullptr,
                                              c.ask & AskData ? &data : nullptr,
                                              c.ask & AskLength ? &length : nullptr);
        // A wrong result ends the whole test here, since the pointer checks below would then
        // compare poison.
        ASSERT_EQ(ok, c.ok) << "ParseWaveImage returned " << ok;
        // After an expected failure nothing is required of the outputs.
        if (!c.ok) continue;
        // The walk hands back pointers into the image it was given, so the expected address is
        // built from the same vector.
        auto at = [&](int chunk) { return chunk == kNull ? nullptr : bytes.data() + c.image.body_at[chunk]; };
        if (c.ask & AskFormat) {
            EXPECT_EQ(format, at(c.format_chunk)) << "format at offset " << format - bytes.data();
        } else {
            EXPECT_EQ(format, poison) << "format was written though not asked for";
        }
        if (c.ask & AskData) {
            EXPECT_EQ(data, at(c.data_chunk)) << "data at offset " << data - bytes.data();
        }
        if (c.ask & AskLength) {
            EXPECT_EQ(length, c.length) << "length " << length;
        } else {
            EXPECT_EQ(length, 0xdeadbeefu) << "length was written though not asked for";
        }
    }
}

// Images shorter than the RIFF header are refused before anything is read.
TEST(ParseWaveImage, RefusesImagesShorterThanTheRiffHeader) {
    // The image is valid at its full 52 bytes, so the size argument alone can cause the refusal.
    const Image image = wave_image({fmt16, data8});
    // 0, 4 and 8 fall on the edges of the header fields, and 11 is one byte short of the 12-byte
    // header.
    for (uint32_t size : {0u, 4u, 8u, 11u}) {
        const uint8_t* format = nullptr;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_FALSE(sound::ParseWaveImage(image.bytes.data(), size, &format, &data, &length))
            << "ParseWaveImage accepted an image of " << size << " bytes";
    }
}

// The module's own "STOP" as the host maps it: fmt, data, then a LIST chunk
// the walk never reaches, all inside the resource.
TEST(ParseWaveImage, ReadsTheModulesOwnStopResource) {
    gh::test::LoadedGauge g("Halvex");
    ASSERT_NE(g.module, nullptr) << g.error;
    const gh::pe::Resource* stop =
        g.module->find_resource(gh::pe::ResourceKey::string("WAV"), gh::pe::ResourceKey::string("STOP"));
    ASSERT_NE(stop, nullptr) << "Halvex.gau has no WAV resource STOP";
    const uint8_t* image = stop->data.data();
    // The exact size ties the offsets below together: the data body ends at 44 + 13142 = 13186,
    // which leaves 70 bytes for the LIST chunk, 8 of header and 62 of body. The first row of the
    // table above copies this layout.
    ASSERT_EQ(stop->data.size(), 13256u) << "STOP resource size";

    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(sound::ParseWaveImage(image, uint32_t(stop->data.size()), &format, &data, &length));
    // 12 bytes of RIFF header and 8 of chunk header come first; the 16-byte format body and
    // another 8-byte header then put the samples at 44.
    EXPECT_EQ(format - image, 20) << "format body offset";
    EXPECT_EQ(data - image, 44) << "data body offset";
    EXPECT_EQ(length, 13142u) << "data length";
    // 13142 is even, so no fill byte follows and the next tag starts right at the end of the
    // samples.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + length), 4), "LIST");
    // The fields are little-endian: 0x11, 0x2B is 0x2B11, or 11025. Samples per second and bytes
    // per second agree because one mono 8-bit sample is one byte.
    const uint8_t want_format[16] = {1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0, 8, 0};
    EXPECT_EQ(std::vector<uint8_t>(format, format + 16), std::vector<uint8_t>(want_format, want_format + 16))
        << "PCM, mono, 11025 Hz, 11025 bytes/s, block 1, 8 bits";

    // One byte short of the resource, the data chunk no longer fits.
    EXPECT_FALSE(sound::ParseWaveImage(image, 44 + 13141, &format, &data, &length))
        << "ParseWaveImage accepted a data chunk cut one byte short";
}

}  // namespace
