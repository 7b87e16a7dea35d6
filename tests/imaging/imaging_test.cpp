// SPDX-License-Identifier: MIT
#include "imaging/imaging.h"
#include "imaging/pipeline.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "base/utf8.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using parvelo::imaging::make_preview;
using parvelo::imaging::open_upright;
using parvelo::imaging::preview_path;
using parvelo::imaging::preview_size;
using parvelo::imaging::render_previews;
using parvelo::imaging::Size;

namespace {

using TempDir = parvelo::test_support::TempDir;

// Keeps libvips running for the whole test program: started once before the first test and shut
// down after the last, so tests can use vips calls and the imaging functions without any set-up of
// their own.
class VipsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { parvelo::imaging::startup("imaging_tests"); }
    void TearDown() override { parvelo::imaging::shutdown(); }
};
// The initialiser makes the call during static initialisation, before the tests run. googletest
// takes ownership of the environment and deletes it itself, hence release().
const auto* const vips_environment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<VipsEnvironment>().release());

// A grey photo of width × height; the format follows the file name.
fs::path write_photo(const fs::path& file, int width, int height) {
    // Callers can name a file in a folder that does not exist yet, such as dir / "a" /
    // "IMG_1.jpg"; a folder already there is no error.
    fs::create_directories(file.parent_path());
    // Black is 0 in three bands, and the sum adds one constant per band. The arithmetic leaves
    // 8-bit pixels, so the result is cast back and labelled sRGB before a saver sees it.
    const auto image =
        (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{90, 120, 150})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.write_to_file(file.string().c_str());
    return file;
}

// Binary mode keeps Windows from rewriting line ends. The stream is a temporary, so the file is
// flushed and closed when the statement ends and can be read straight away.
void write_bytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stored width and height: new_from_file does not apply an EXIF orientation, so a sideways
// picture is reported sideways. A file libvips cannot read throws, which fails the calling test.
Size size_of(const fs::path& image_file) {
    const auto image = vips::VImage::new_from_file(image_file.string().c_str());
    return {image.width(), image.height()};
}

// Directory iteration has no fixed order, so the names are sorted to be comparable with a literal
// list. Everything directly in the folder is listed, so a leftover temporary file shows up too. A
// missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(parvelo::to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

namespace parvelo::imaging {
// googletest finds this by argument-dependent lookup, so it has to stand in the namespace of Size;
// failed comparisons then print "1600 x 1199" instead of raw bytes.
void PrintTo(const Size& size, std::ostream* out) {
    *out << size.width << " x " << size.height;
}
}  // namespace parvelo::imaging

// The sizes are pinned exactly, including those a pixel short of the limit: a change in how the
// scale is computed or rounded shows up here before it changes preview files.
TEST(PreviewSize, FollowsTheSizeTable) {
    struct Row {
        int w, h;
        std::optional<Size> preview;
    };
    // Sides are cut down, not rounded: 1601 x 1200 gives 1200 * 1600 / 1601 = 1199.25, so 1199.
    // The longer side may itself end at 1599, as for 6240 and 9248. Small photos are not enlarged.
    // For 16000 x 5 the short side comes to 0.5, cut to 0, and there is no size at all.
    const Row rows[] = {
        {1200, 900, Size{1200, 900}},   {1600, 1200, Size{1600, 1200}},
        {1601, 1200, Size{1600, 1199}}, {1920, 1080, Size{1600, 900}},
        {4000, 3000, Size{1600, 1200}}, {4032, 3024, Size{1600, 1200}},
        {3024, 4032, Size{1200, 1600}}, {6000, 4000, Size{1600, 1066}},
        {6240, 4160, Size{1599, 1066}}, {9248, 6936, Size{1599, 1200}},
        {16000, 5, std::nullopt},       {5, 16000, std::nullopt},
        {6400, 4800, Size{1600, 1200}}, {1, 1, Size{1, 1}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(preview_size(row.w, row.h), row.preview) << row.w << " x " << row.h;
    }
}

// The other rounding rule, with a different outcome for the same photos: 6240 x 4160 keeps its
// longer side at exactly 2048 here, while preview_size lets it slip to 1599 of 1600.
TEST(FittedSize, NearestKeepsTheLongerSideAtTheBoxAndTheShorterAtLeastOne) {
    using parvelo::imaging::fitted_size;
    const parvelo::imaging::Fit fit{2048, parvelo::imaging::Rounding::nearest};
    struct Row {
        int w, h;
        Size fitted;
    };
    // 4160 * 2048 / 6240 = 1365.33 gives 1365, and 1003 * 2048 / 4097 = 501.38 gives 501. For 9000
    // x 3 the short side is 0.68 and becomes 1, so extreme strips still get a size.
    const Row rows[] = {
        {4000, 3000, {2048, 1536}}, {3000, 4000, {1536, 2048}}, {1000, 800, {1000, 800}},
        {2048, 2048, {2048, 2048}}, {4097, 1001, {2048, 500}},  {4097, 1003, {2048, 501}},
        {9000, 3, {2048, 1}},       {16000, 5, {2048, 1}},      {6240, 4160, {2048, 1365}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fitted_size({row.w, row.h}, fit), row.fitted) << row.w << " x " << row.h;
    }
}

// The photo's folder is dropped and its file name alone decides, so photos of one stem in
// different folders share a preview path. A leading dot does not start an extension. The dot
// ending "name." stays, unlike with std::filesystem's replace_extension, which would give
// "name.webp".
TEST(PreviewPath, CutsOnlyTheLastExtension) {
    const fs::path dir = "preview";
    EXPECT_EQ(preview_path(dir, "a/IMG_0001.JPG"), dir / "IMG_0001.webp");
    EXPECT_EQ(preview_path(dir, "a.b.jpg"), dir / "a.b.webp");
    EXPECT_EQ(preview_path(dir, ".hidden"), dir / ".hidden.webp");
    EXPECT_EQ(preview_path(dir, "name."), dir / "name..webp");
}

// Real files through the whole pipeline, JPEG rows included: their decoder shrinks on load and
// the resize must still land on the exact size.
TEST(MakePreview, WritesTheTableSizes) {
    TempDir dir;
    struct Row {
        const char* name;
        int w, h;
        Size preview;
    };
    const Row rows[] = {
        {"small.png", 1200, 900, {1200, 900}},   {"odd.png", 1601, 1200, {1600, 1199}},
        {"phone.jpg", 4032, 3024, {1600, 1200}}, {"camera.jpg", 6240, 4160, {1599, 1066}},
        {"large.jpg", 9248, 6936, {1599, 1200}}, {"exact.jpg", 6400, 4800, {1600, 1200}},
        {"tall.tif", 3024, 4032, {1200, 1600}},
    };
    // The full name plus ".webp" is the target, so make_preview is tested with a path of the
    // caller's choice, apart from the naming rule of preview_path.
    for (const auto& row : rows) {
        const auto photo = write_photo(dir / row.name, row.w, row.h);
        const auto preview = dir / (std::string(row.name) + ".webp");
        make_preview(photo, preview);
        EXPECT_EQ(size_of(preview), row.preview) << row.name;
        // Lossy WebP: the image chunk is "VP8 " (lossless would be "VP8L"), first in a simple
        // file or after the 18 bytes of an extended file's header chunk.
        const auto bytes = read_bytes(preview);
        // The RIFF header fills bytes 0 to 11, so the first chunk's name is at 12 and, after an
        // extended header, the next one's at 12 + 18 = 30. A chunk placed before the image, such
        // as a colour profile, would therefore fail the check as well.
        const auto image_chunk =
            bytes.substr(12, 4) == "VP8X" ? bytes.substr(30, 4) : bytes.substr(12, 4);
        EXPECT_EQ(image_chunk, "VP8 ") << row.name;
    }
}

// Field names of the picture's EXIF tags that libvips read from the file.
std::vector<std::string> exif_tags(const fs::path& file) {
    const auto image = vips::VImage::new_from_file(file.string().c_str());
    std::vector<std::string> tags;
    // The array ends with a null pointer and belongs to the caller, names included; g_strfreev
    // below frees both. The names are copied into strings before that.
    gchar** fields = vips_image_get_fields(image.get_image());
    for (gchar** field = fields; *field != nullptr; ++field) {
        // libvips lists each tag as "exif-ifd", the directory number and the tag name. The prefix
        // leaves out the raw block, which is the field "exif-data".
        if (std::string(*field).starts_with("exif-ifd")) {
            tags.emplace_back(*field);
        }
    }
    g_strfreev(fields);
    return tags;
}

TEST(MakePreview, LeavesTheCameraAndThePositionOut) {
    // libvips writes the EXIF block anew from the tags it read, so dropping the block is not
    // enough: the tags have to go too.
    TempDir dir;
    auto photo = (vips::VImage::black(2000, 1500, vips::VImage::option()->set("bands", 3)) + 90)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    photo.set("exif-ifd0-Make", "Kamera");
    photo.set("exif-ifd3-GPSLatitudeRef", "N");
    photo.write_to_file((dir / "gps.jpg").string().c_str());
    // Proves that the position really reached the JPEG. Without it the checks on the preview could
    // pass just because there was nothing to remove.
    const auto written = exif_tags(dir / "gps.jpg");
    ASSERT_EQ(std::count(written.begin(), written.end(), "exif-ifd3-GPSLatitudeRef"), 1);

    make_preview(dir / "gps.jpg", dir / "gps.webp");
    // Directory 3 holds the GPS tags, so none of them may remain, not just the one set above.
    // Other tags are allowed: the list need not be empty.
    for (const auto& tag : exif_tags(dir / "gps.webp")) {
        EXPECT_FALSE(tag.starts_with("exif-ifd3-")) << tag;
        EXPECT_NE(tag, "exif-ifd0-Make");
    }
}

// make_preview reports the missing size by throwing, where preview_size returns nullopt. The
// folder listing at the end also rules out a temporary file under another name.
TEST(MakePreview, ThrowsWhenASideWouldBeZero) {
    TempDir dir;
    const auto photo = write_photo(dir / "strip.png", 16000, 5);
    EXPECT_THROW(make_preview(photo, dir / "strip.webp"), std::exception);
    EXPECT_FALSE(fs::exists(dir / "strip.webp"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"strip.png"});
}

namespace {

// A photo whose four quadrants have distinct colours, stored with an EXIF orientation.
constexpr int RED = 0, GREEN = 1, BLUE = 2, WHITE = 3;
// Indexed by the constants above, so the order must match theirs. Any two colours differ by 255 in
// at least one band, which lets colour_at tell them apart with a wide tolerance.
const std::array<std::vector<double>, 4> COLOURS = {
    std::vector<double>{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Width and height are those of the stored picture, before any turn, and should be even since each
// quadrant gets half. Unlike write_photo, this does not create the folder.
fs::path write_quadrants(const fs::path& file, int width, int height, int orientation) {
    const auto quadrant = vips::VImage::black(width / 2, height / 2);
    // Two across fills the grid row by row: red and green on top, blue and white below.
    auto image =
        vips::VImage::arrayjoin(
            {quadrant.new_from_image(COLOURS[RED]), quadrant.new_from_image(COLOURS[GREEN]),
             quadrant.new_from_image(COLOURS[BLUE]), quadrant.new_from_image(COLOURS[WHITE])},
            vips::VImage::option()->set("across", 2))
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The tag only describes the turn; the pixels stay as stored. Turning them is left to the code
    // under test.
    image.set(VIPS_META_ORIENTATION, orientation);
    image.write_to_file(file.string().c_str(), vips::VImage::option()->set("Q", 95));
    return file;
}

// Returns the index into COLOURS, or -1 if nothing is near. The tolerance of 60 absorbs lossy
// compression: {250, 20, 10} is RED, while a mix at a border such as {128, 128, 0} matches none.
// As -1 is no expected value, a blurred or wrong colour fails the comparison.
int colour_at(const vips::VImage& image, int x, int y) {
    const auto pixel = image.getpoint(x, y);
    for (int c = 0; c < 4; ++c) {
        bool match = true;
        for (int band = 0; band < 3; ++band) {
            match = match && std::abs(pixel[band] - COLOURS[c][band]) < 60;
        }
        if (match) {
            return c;
        }
    }
    return -1;
}

// Top left, top right, bottom left, bottom right, sampled well inside each quadrant.
std::array<int, 4> corners(const vips::VImage& image) {
    // An eighth in from each edge is far from the borders between quadrants. In a 1600 x 800
    // preview the top left sample is at (200, 100), with the borders at x = 800 and y = 400.
    const int w = image.width(), h = image.height();
    return {colour_at(image, w / 8, h / 8), colour_at(image, w - w / 8, h / 8),
            colour_at(image, w / 8, h - h / 8), colour_at(image, w - w / 8, h - h / 8)};
}

// Stored quadrants red, green / blue, white; what an upright view shows for each EXIF value.
struct Turn {
    int orientation;
    // True where the turn swaps width and height, as values 5 to 8 do.
    bool sideways;
    // In the order corners() returns, so the two compare directly.
    std::array<int, 4> upright;
};
// Value 6 asks for a quarter turn clockwise: the stored bottom left (blue) moves to the top left
// and the stored top left (red) to the top right, which gives blue, red / white, green.
const Turn TURNS[] = {
    {1, false, {RED, GREEN, BLUE, WHITE}}, {2, false, {GREEN, RED, WHITE, BLUE}},
    {3, false, {WHITE, BLUE, GREEN, RED}}, {4, false, {BLUE, WHITE, RED, GREEN}},
    {5, true, {RED, BLUE, GREEN, WHITE}},  {6, true, {BLUE, RED, WHITE, GREEN}},
    {7, true, {WHITE, GREEN, BLUE, RED}},  {8, true, {GREEN, WHITE, RED, BLUE}},
};

}  // namespace

TEST(Orientation, PreviewsStandUprightForAllEightValues) {
    TempDir dir;
    for (const auto& turn : TURNS) {
        const auto name = "o" + std::to_string(turn.orientation);
        // Big enough for the JPEG decoder to shrink on load and for the preview to be resized.
        const auto photo = write_quadrants(dir / (name + ".jpg"), 4000, 2000, turn.orientation);
        const auto preview = dir / (name + ".webp");
        make_preview(photo, preview);

        const auto image = vips::VImage::new_from_file(preview.string().c_str());
        // The limit applies to the upright picture: 4000 x 2000 scales by 0.4 to 1600 x 800, and
        // turned sideways 2000 x 4000 becomes 800 x 1600.
        EXPECT_EQ((Size{image.width(), image.height()}),
                  (turn.sideways ? Size{800, 1600} : Size{1600, 800}))
            << name;
        EXPECT_EQ(corners(image), turn.upright) << name;
        // A tag left in the preview would make viewers turn it a second time.
        EXPECT_EQ(
            image.get_typeof(VIPS_META_ORIENTATION) ? image.get_int(VIPS_META_ORIENTATION) : 1, 1)
            << name;
    }
}

TEST(Orientation, OpenUprightTurnsLargePhotosReadInOnePass) {
    // Large enough that the turn cannot be served from the rows a sequential read keeps.
    TempDir dir;
    for (const auto& turn : TURNS) {
        const auto photo = write_quadrants(dir / ("o" + std::to_string(turn.orientation) + ".jpg"),
                                           3000, 2000, turn.orientation);
        // libvips computes pixels on demand, so opening alone would prove little. copy_memory runs
        // the whole decode and turn here, so a read out of order fails at this line, and the
        // corner samples then come from memory.
        const auto image = open_upright(photo).copy_memory();
        EXPECT_EQ((Size{image.width(), image.height()}),
                  (turn.sideways ? Size{2000, 3000} : Size{3000, 2000}))
            << turn.orientation;
        EXPECT_EQ(corners(image), turn.upright) << turn.orientation;
    }
}

// Photos with the same stem compete for one preview file. The last usable one in the list wins,
// whatever its folder or extension, and an unusable one falls back to the one before it.
TEST(RenderPreviews, LaterPhotoOfTheSameStemWinsUnlessItFails) {
    TempDir dir;
    // Distinct sizes tell which photo a preview was made from.
    const auto first = write_photo(dir / "a" / "IMG_1.jpg", 300, 200);
    const auto second = write_photo(dir / "b" / "IMG_1.jpg", 400, 300);
    const auto other_ext = write_photo(dir / "b" / "IMG_1.png", 500, 400);
    const auto corrupt = dir / "c" / "IMG_1.jpg";
    write_bytes(corrupt, "not a photo at all");
    const auto missing = dir / "d" / "IMG_1.jpg";

    struct Case {
        const char* what;
        std::vector<fs::path> sources;
        std::optional<Size> preview;
    };
    const Case cases[] = {
        {"later folder wins", {first, second}, Size{400, 300}},
        {"list order, not folder order", {second, first}, Size{300, 200}},
        {"another extension, same stem", {first, second, other_ext}, Size{500, 400}},
        {"later one corrupt", {first, corrupt}, Size{300, 200}},
        {"later ones missing and corrupt", {first, second, missing, corrupt}, Size{400, 300}},
        {"none usable", {missing, corrupt}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A folder for each case, so a preview from an earlier case cannot pass for this one's.
        // render_previews has to create it, even when no photo is usable: names_in would throw on
        // a missing folder.
        const auto out = dir / "preview" / c.what;
        render_previews(c.sources, out);
        const auto preview = out / "IMG_1.webp";
        EXPECT_EQ(fs::exists(preview) ? std::optional(size_of(preview)) : std::nullopt, c.preview)
            << c.what;
        EXPECT_EQ(names_in(out),
                  c.preview ? std::vector<std::string>{"IMG_1.webp"} : std::vector<std::string>{})
            << c.what;
    }
}

TEST(RenderPreviews, SkipsMissingAndBrokenPhotosAndKeepsGoing) {
    TempDir dir;
    const auto good = write_photo(dir / "good.jpg", 2000, 1500);
    const auto later = write_photo(dir / "later.png", 640, 480);
    const auto strip = write_photo(dir / "strip.png", 16000, 5);
    const auto truncated = dir / "truncated.jpg";
    // Starts like a JPEG but ends long before the pixel data, so it fails later in loading than
    // the garbage file, which has no known signature.
    write_bytes(truncated, read_bytes(good).substr(0, 200));
    const auto garbage = dir / "garbage.heic";
    write_bytes(garbage, std::string(4096, '\x7f'));
    fs::create_directory(dir / "folder.jpg");

    const auto out = dir / "preview";
    // Failures stand before, between and after the good photos, so one that stopped the run would
    // cost "later.webp". The caller learns of a failed photo by its missing preview, not by an
    // exception.
    EXPECT_NO_THROW(render_previews(
        {dir / "deleted.jpg", garbage, truncated, good, strip, dir / "folder.jpg", later}, out));
    // No preview and no temporary file of the failures remain.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"good.webp", "later.webp"}));
    EXPECT_EQ(size_of(out / "good.webp"), (Size{1600, 1200}));
    EXPECT_EQ(size_of(out / "later.webp"), (Size{640, 480}));
}

TEST(RenderPreviews, KeepsOddFileNames) {
    TempDir dir;
    // Umlauts, spaces, several dots, a leading dash, brackets, and on Linux a byte that is no
    // UTF-8.
    std::vector<std::string> stems{"K\u00e4se \u00dcbersicht 1", "2024.03.05 Feier", "-x",
                                   "Foto [1]"};
#ifndef _WIN32
    // Windows file names are UTF-16 and cannot hold a lone byte. On Linux the byte has to survive
    // from_utf8 and to_utf8 unchanged for the names to match.
    stems.push_back("raw\xff");
#endif
    std::vector<fs::path> sources;
    std::vector<std::string> expected;
    for (const auto& stem : stems) {
        const auto photo = dir / "src" / parvelo::from_utf8(stem + ".jpg");
        // Saved under a plain name and renamed afterwards, so write_photo's libvips call does not
        // meet the odd name and a failure points to render_previews.
        write_photo(dir / "src" / "plain.jpg", 200, 100);
        fs::rename(dir / "src" / "plain.jpg", photo);
        sources.push_back(photo);
        expected.push_back(stem + ".webp");
    }
    std::sort(expected.begin(), expected.end());
    render_previews(sources, dir / "preview");
    EXPECT_EQ(names_in(dir / "preview"), expected);
}

TEST(RenderPreviews, ReplacesAnExistingPreviewButNeverWithAFailure) {
    TempDir dir;
    const auto out = dir / "preview";
    fs::create_directories(out);
    // Not a readable image, so size_of below succeeds only once the file has been replaced.
    write_bytes(out / "IMG_2.webp", "an old preview");
    write_bytes(out / "unrelated.txt", "stays");

    render_previews({write_photo(dir / "IMG_2.jpg", 320, 240)}, out);
    EXPECT_EQ(size_of(out / "IMG_2.webp"), (Size{320, 240}));
    const auto made = read_bytes(out / "IMG_2.webp");

    // Another folder but the same stem, so it aims at the preview just made. That file must keep
    // its exact bytes after the failed run.
    const auto corrupt = dir / "again" / "IMG_2.jpg";
    write_bytes(corrupt, "broken");
    render_previews({corrupt}, out);
    EXPECT_EQ(read_bytes(out / "IMG_2.webp"), made);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"IMG_2.webp", "unrelated.txt"}));
}

// A regular file stands where a parent folder is needed, so the output folder cannot be created.
// That concerns the whole run and is thrown, unlike the failure of a single photo.
TEST(RenderPreviews, ThrowsWhenThePreviewFolderCannotBeMade) {
    TempDir dir;
    write_bytes(dir / "share", "a file where the share folder should be");
    const auto photo = write_photo(dir / "IMG_3.jpg", 100, 100);
    try {
        render_previews({photo}, dir / "share" / "preview");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
}

TEST(RenderPreviews, ParallelGivesTheSameFilesAsOneWorker) {
    TempDir dir;
    std::vector<fs::path> sources;
    // Stems are i % 5, and photos 3, 7 and 11 are broken. IMG_1 comes from 1, 6 and 11, so its
    // preview is made from 6; IMG_2 comes from 2 and 7 and falls back to 2. Each of the five stems
    // keeps a usable photo, hence five previews.
    for (int i = 0; i < 12; ++i) {
        // Stems repeat across folders and extensions; every fourth photo is broken.
        const auto folder = dir / ("src" + std::to_string(i % 3));
        const auto name = "IMG_" + std::to_string(i % 5) + (i % 2 ? ".png" : ".jpg");
        if (i % 4 == 3) {
            write_bytes(folder / name, "broken " + std::to_string(i));
            sources.push_back(folder / name);
        } else {
            // The size and the proportions change with i, so a preview made from the wrong photo
            // of a stem has other bytes.
            sources.push_back(write_photo(folder / name, 1700 + 40 * i, 900 + 30 * i));
        }
    }
    sources.push_back(dir / "missing.jpg");

    // A process-wide libvips setting, read before both runs to check that it is restored.
    const int concurrency = vips_concurrency_get();
    render_previews(sources, dir / "one", {.workers = 1});
    render_previews(sources, dir / "many", {.workers = 8});
    // The previews tune libvips's threads per image for their own run only.
    EXPECT_EQ(vips_concurrency_get(), concurrency);
    const auto names = names_in(dir / "one");
    // Stops here if previews are missing, since the loop below compares just the files listed.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names_in(dir / "many"), names);
    for (const auto& name : names) {
        // Equal bytes mean that neither the number of workers nor the order in which they finish
        // affects the result.
        EXPECT_EQ(read_bytes(dir / "many" / name), read_bytes(dir / "one" / name)) << name;
    }
}

TEST(RenderPreviews, MakesHeicPreviews) {
    if (!parvelo::imaging::heif_available()) {
        GTEST_SKIP() << "libvips has no HEIF loader here";
    }
    TempDir dir;
    const auto photo = dir / "IMG_4.heic";
    // Reading and writing HEIF are separate abilities of a libvips build: the loader may be there
    // without an encoder. In that case the test is skipped, not failed.
    try {
        write_quadrants(dir / "source.png", 2400, 1800, 1);
        vips::VImage::new_from_file((dir / "source.png").string().c_str())
            .heifsave(photo.string().c_str());
    } catch (const vips::VError& e) {
        GTEST_SKIP() << "no HEIF encoder to make the test photo: " << e.what();
    }
    render_previews({photo}, dir / "preview");
    const auto preview = dir / "preview" / "IMG_4.webp";
    ASSERT_TRUE(fs::exists(preview));
    const auto image = vips::VImage::new_from_file(preview.string().c_str());
    EXPECT_EQ((Size{image.width(), image.height()}), (Size{1600, 1200}));
    EXPECT_EQ(corners(image), (std::array<int, 4>{RED, GREEN, BLUE, WHITE}));
}

// An HEVC photo as phones write it: libvips decodes it where its HEIF loader has HEVC, libheif
// where it has not (Windows). Either way the same pixels, in their place.
TEST(OpenUpright, DecodesAnHevcPhoto) {
    const auto image = open_upright(fs::path(PARVELO_TEST_PHOTOS) / "photo.heic");
    ASSERT_EQ((Size{image.width(), image.height()}), (Size{64, 48}));
    ASSERT_EQ(image.bands(), 3);
    // The four corners differ clearly, so a turned or mirrored picture fails as surely as wrong
    // colours. The tolerance of 6 leaves room for decoders that round the colour conversion
    // differently.
    const struct {
        int x, y;
        std::array<double, 3> rgb;
    } corners[] = {
        {0, 0, {1, 6, 61}},
        {63, 0, {240, 7, 134}},
        {0, 47, {6, 242, 114}},
        {63, 47, {250, 238, 188}},
    };
    for (const auto& corner : corners) {
        const auto pixel = image.getpoint(corner.x, corner.y);
        for (int band = 0; band < 3; ++band) {
            EXPECT_NEAR(pixel[band], corner.rgb[band], 6) << corner.x << "," << corner.y;
        }
    }
}

namespace {

// Keeps the counts; cancels at the first tick once `cancel_after` photos are counted.
class CountingProgress : public parvelo::Progress {
  public:
    // The default is a count no run reaches, so such an object records and does not cancel.
    explicit CountingProgress(std::size_t cancel_after = SIZE_MAX) : cancel_after_(cancel_after) {}
    void count(std::size_t done, std::size_t total) override { counts.emplace_back(done, total); }
    // Throwing is the way to cancel: the exception has to travel out of render_previews to its
    // caller. The vector has no lock, so count and tick must not be called at the same time.
    void tick() override {
        if (counts.size() >= cancel_after_) {
            throw parvelo::Cancelled{};
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> counts;

  private:
    std::size_t cancel_after_;
};

}  // namespace

TEST(RenderPreviews, CountsEveryPhotoInListOrderAndStopsWhenCancelled) {
    TempDir dir;
    std::vector<fs::path> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(write_photo(dir / ("IMG_" + std::to_string(i) + ".jpg"), 3200, 2400));
    }
    // The first photo's stem comes again last: its item is empty, its count still comes first.
    sources.push_back(write_photo(dir / "again" / "IMG_0.png", 320, 240));

    CountingProgress all;
    render_previews(sources, dir / "all", {.progress = &all, .workers = 3});
    // Pairs (1, 7) to (7, 7): the total is the number of photos in the list, not of the six
    // previews they give. The order holds although three workers may finish out of turn.
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    for (std::size_t i = 1; i <= sources.size(); ++i) {
        expected.emplace_back(i, sources.size());
    }
    EXPECT_EQ(all.counts, expected);
    EXPECT_EQ(size_of(dir / "all" / "IMG_0.webp"), (Size{320, 240}));

    CountingProgress cancelling(2);
    EXPECT_THROW(
        render_previews(sources, dir / "cancelled", {.progress = &cancelling, .workers = 2}),
        parvelo::Cancelled);
    // The exception comes at the first tick after the second count; exactly two means that nothing
    // is counted after the cancellation.
    EXPECT_EQ(cancelling.counts.size(), 2u);
    // Photos not started yet get no preview, and no part file is left of those cut short.
    const auto made = names_in(dir / "cancelled");
    EXPECT_LT(made.size(), 6u);
    for (const auto& name : made) {
        EXPECT_TRUE(name.ends_with(".webp")) << name;
    }
}

TEST(RenderPreviews, MakesTheLargestPhotoFirst) {
    // The photo whose file is largest takes longest; it is started first, so that it does not
    // run on alone at the end. Cancelled at the first count on one worker, the run has made it.
    TempDir dir;
    std::vector<fs::path> sources;
    for (const char* stem : {"IMG_1", "IMG_2", "IMG_3"}) {
        sources.push_back(write_photo(dir / (std::string(stem) + ".jpg"), 1600, 1200));
    }
    // Fourth in the list, so working in list order would reach it after three other photos.
    sources.push_back(write_photo(dir / "large.jpg", 4800, 3600));
    sources.push_back(write_photo(dir / "small.jpg", 200, 100));

    CountingProgress cancelling(1);
    EXPECT_THROW(render_previews(sources, dir / "preview", {.progress = &cancelling, .workers = 1}),
                 parvelo::Cancelled);
    const auto made = names_in(dir / "preview");
    std::string listed;
    for (const auto& name : made) {
        listed += name + " ";
    }
    EXPECT_NE(std::find(made.begin(), made.end(), "large.webp"), made.end()) << listed;
    // Without this the check above would prove nothing: a run that finished all five photos would
    // contain large.webp whatever the order.
    EXPECT_LT(made.size(), sources.size()) << listed;
}
