// SPDX-License-Identifier: MIT
// The Windows libraries that scripts/windows-deps builds, each linked and used for real: Qt
// Widgets and Test, SQLite, zlib, libzip, libjpeg, libpng, cairo's PDF surface, libheif with
// libde265, libvips through its C++ wrapper, cpp-httplib, nlohmann-json and curl.
// Usage: toolchain_smoke PHOTO.heic OUTPUT_FOLDER [gtest options]
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libheif/heif.h>
#include <png.h>
#include <sqlite3.h>
#include <zip.h>
#include <zlib.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include <cairo-pdf.h>
#include <cairo.h>
#include <jpeglib.h>

namespace {

// Puts the libraries through small jobs whose results can be checked: round trips, a rendered
// widget, written files, a request over loopback. The two command-line arguments travel from main
// through the static in paths() to the libzip, cairo, libheif and libvips tests, so main must
// store them before it runs the tests. Libvips and curl are started once before the run and shut
// down after it. The tests share no other state and may run in any order; gradient feeds both the
// JPEG and the PNG test, and collect receives the body in the curl test.
struct Paths {
    std::filesystem::path photo;
    std::filesystem::path output;
};

// Setter and getter in one: main passes a pointer once, and the tests call it without an argument.
// The value is copied, so main's object is not referred to afterwards. Until it is set, both paths
// are empty.
const Paths& paths(const Paths* set = nullptr) {
    static Paths value;
    if (set != nullptr)
        value = *set;
    return value;
}

// Binary mode keeps Windows from translating line ends, so the bytes arrive as written. A file
// that cannot be opened gives an empty string, which the caller's checks then reject.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An RGB gradient: red grows to the right, green downwards.
std::vector<unsigned char> gradient(int width, int height) {
    // Rows follow each other without padding, so row y starts at y * width * 3. The JPEG test
    // computes its row pointers from that, and the PNG test passes a stride of 0 for it.
    std::vector<unsigned char> rgb(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = &rgb[static_cast<size_t>((y * width + x) * 3)];
            // Both callers use 32 by 16: the last column gives 31 * 8 = 248 and the last row 15 *
            // 16 = 240. A wider or taller image would wrap round to 0, as 32 * 8 = 256 does not
            // fit a byte.
            p[0] = static_cast<unsigned char>(x * 8);
            p[1] = static_cast<unsigned char>(y * 16);
            p[2] = 128;
        }
    }
    return rgb;
}

TEST(Qt, WidgetsRenderOffscreenAndStylesLoad) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QLabel label(QStringLiteral("Grüße aus Windows"));
    label.resize(200, 40);
    label.show();
    const QPixmap pixmap = label.grab();
    EXPECT_FALSE(pixmap.isNull());
    // The pixmap is measured in device pixels: at a ratio of 2, the label of 200 by 40 gives 400
    // by 80.
    EXPECT_EQ(pixmap.size(), label.size() * pixmap.devicePixelRatio());
    // Text was drawn: some pixels differ from the background.
    const QImage image = pixmap.toImage();
    // The corner pixel stands for the background. Asking for more than 50 different ones keeps a
    // few stray pixels from passing as text.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                ++inked;
        }
    }
    EXPECT_GT(inked, 50);

    // The list of keys comes from the plugins' metadata, while create() below has to load the
    // plugin and build the style. A plugin that is found but cannot be loaded fails at the second
    // check.
    const QStringList styles = QStyleFactory::keys();
    EXPECT_TRUE(styles.contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive))
        << styles.join(u' ').toStdString();
    const std::unique_ptr<QStyle> vista(QStyleFactory::create(QStringLiteral("windowsvista")));
    EXPECT_NE(vista, nullptr);
}

// The windows platform plugin needs a desktop to start, but loading it resolves all its imports.
TEST(Qt, WindowsPlatformPluginLoads) {
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    QPluginLoader loader(plugins.filePath(QStringLiteral("platforms/qwindows.dll")));
    EXPECT_TRUE(loader.load()) << loader.errorString().toStdString();
    // The interface ID is part of the plugin's embedded metadata and ends in the interface's
    // version, so a plugin built for another one is noticed here.
    EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString().toStdString(),
              "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3");
}

TEST(Qt, TestLibrarySpiesOnSignals) {
    QTimer timer;
    timer.setSingleShot(true);
    // The spy has to be connected before the timer starts. wait() runs an event loop, without
    // which the timer could not fire, and returns at the first signal or after two seconds.
    QSignalSpy spy(&timer, &QTimer::timeout);
    timer.start(10);
    EXPECT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.count(), 1);
}

TEST(Sqlite, StoresAndReadsUtf8Text) {
    // The version comes from the linked library at run time, not from the header. This text has to
    // change together with the SQLite that is built.
    EXPECT_STREQ(sqlite3_libversion(), "3.40.1");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // sqlite3_close refuses with SQLITE_BUSY while a statement is open, so stmt must be finalized
    // before this owner goes out of scope.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(name TEXT); INSERT INTO t VALUES('Brücke');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT name FROM t", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement and is gone after sqlite3_finalize, hence the comparison
    // first.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "Brücke");
    sqlite3_finalize(stmt);
}

TEST(Zlib, RoundTrip) {
    const std::string text(1000, 'a');
    std::vector<Bytef> packed(compressBound(text.size()));
    // Goes in as the buffer's capacity and comes out as the number of bytes written; back_size
    // below works the same way.
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()),
                        text.size(), 9),
              Z_OK);
    // A thousand equal letters shrink to far less than this, whereas data merely stored would take
    // more than 1000 bytes.
    EXPECT_LT(packed_size, 100u);
    std::string back(text.size(), '\0');
    uLongf back_size = back.size();
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size, packed.data(), packed_size),
        Z_OK);
    EXPECT_EQ(back, text);
}

TEST(Libzip, WritesAndReadsAnArchive) {
    const std::string path = (paths().output / "smoke.zip").string();
    const std::string content = "Inhalt mit Umlauten: äöü";
    int error = 0;
    zip_t* out = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(out, nullptr) << error;
    // The last argument, 0, leaves the buffer with the caller and nothing is copied: content must
    // live until zip_close, which is when libzip reads it.
    zip_source_t* source = zip_source_buffer(out, content.data(), content.size(), 0);
    // Once added, the source belongs to the archive, so it is not freed here.
    ASSERT_GE(zip_file_add(out, "grüße.txt", source, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(out), 0);

    // The archive reaches the disk in zip_close, so reading starts from a newly opened file rather
    // than from what libzip still held in memory.
    zip_t* in = zip_open(path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(in, nullptr) << error;
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(in, "grüße.txt", 0, &stat), 0);
    EXPECT_EQ(stat.size, content.size());
    zip_file_t* file = zip_fopen(in, "grüße.txt", 0);
    ASSERT_NE(file, nullptr);
    std::string back(content.size(), '\0');
    EXPECT_EQ(zip_fread(file, back.data(), back.size()), static_cast<zip_int64_t>(back.size()));
    zip_fclose(file);
    zip_close(in);
    EXPECT_EQ(back, content);
}

TEST(Libjpeg, CompressesAndDecompresses) {
    constexpr int width = 32, height = 16;
    const std::vector<unsigned char> rgb = gradient(width, height);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard handler ends the process on a fatal error.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and enlarges it as needed. data and size are final after
    // jpeg_finish_compress, and the buffer is the caller's to free, at the end of this test.
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that must be set first; the quality comes
    // after, or the defaults would replace it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which ends the loop after 16 rows.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[c.next_scanline * width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    ASSERT_GT(size, 100u);

    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, size);
    ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    jpeg_start_decompress(&d);
    EXPECT_EQ(d.output_width, static_cast<JDIMENSION>(width));
    EXPECT_EQ(d.output_height, static_cast<JDIMENSION>(height));
    std::vector<unsigned char> row(width * 3);
    JSAMPROW out = row.data();
    jpeg_read_scanlines(&d, &out, 1);
    // The expected value is 31 * 8 = 248; JPEG is lossy, so a difference of up to 8 is accepted.
    EXPECT_NEAR(row[(width - 1) * 3], rgb[(width - 1) * 3], 8);  // the red ramp's far end
    // One of 16 rows has been read. jpeg_finish_decompress would treat the missing rows as an
    // error, while aborting allows an early stop.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    free(data);
}

TEST(Libpng, RoundTripIsExact) {
    constexpr int width = 32, height = 16;
    const std::vector<unsigned char> rgb = gradient(width, height);
    png_image image{};
    // The simplified API wants the structure zeroed and its version set, and refuses it otherwise.
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Without a buffer this call just reports the size needed; the second one writes into a buffer
    // of that size.
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
    std::vector<unsigned char> encoded(size);
    ASSERT_TRUE(
        png_image_write_to_memory(&image, encoded.data(), &size, 0, rgb.data(), 0, nullptr));

    png_image back{};
    back.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&back, encoded.data(), size));
    // Reading the header has filled in the size and the file's own format. Setting the format now
    // chooses the output's layout, and PNG_IMAGE_SIZE depends on it: 32 * 16 * 3 = 1536 bytes.
    back.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(back));
    ASSERT_TRUE(png_image_finish_read(&back, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, rgb);
}

TEST(Cairo, WritesAPdfFile) {
    const std::filesystem::path path = paths().output / "smoke.pdf";
    cairo_surface_t* surface = cairo_pdf_surface_create(path.string().c_str(), 200, 100);
    // cairo returns a surface object even when creation failed, so the status has to be asked, not
    // the pointer.
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_rectangle(cr, 10, 10, 100, 50);
    cairo_fill(cr);
    cairo_show_page(cr);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    // Finishing writes the end of the PDF and closes the file. Errors in writing show in the
    // status afterwards, and the file is complete enough to read back from here on.
    cairo_surface_finish(surface);
    EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);

    const std::string pdf = read_file(path);
    EXPECT_EQ(pdf.rfind("%PDF-1.", 0), 0u);
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
}

// libvips's Windows build decodes no HEVC: libheif decodes, libvips takes the pixels.
TEST(Heif, DecodesAPhotoThatVipsThenResizes) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(),
                                                                    heif_context_free);
    heif_error error =
        heif_context_read_from_file(ctx.get(), paths().photo.string().c_str(), nullptr);
    ASSERT_EQ(error.code, heif_error_Ok) << error.message;
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(ctx.get(), &handle);
    ASSERT_EQ(error.code, heif_error_Ok) << error.message;
    heif_image* image = nullptr;
    error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                              nullptr);
    ASSERT_EQ(error.code, heif_error_Ok) << error.message;
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    EXPECT_EQ(width, heif_image_handle_get_width(handle));
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    ASSERT_NE(plane, nullptr);
    ASSERT_GT(width, 1);
    ASSERT_GT(height, 1);

    // libheif may pad its rows, while libvips expects them packed. With a width of 100 and a
    // stride of 320, each step copies 300 bytes and skips 20.
    std::vector<uint8_t> packed(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        std::memcpy(&packed[static_cast<size_t>(y * width * 3)], plane + y * stride,
                    static_cast<size_t>(width * 3));
    }
    // plane points into image, so the release has to wait until the rows are copied.
    heif_image_release(image);
    heif_image_handle_release(handle);

    vips::VImage photo = vips::VImage::new_from_memory_copy(packed.data(), packed.size(), width,
                                                            height, 3, VIPS_FORMAT_UCHAR);
    vips::VImage half = photo.resize(0.5);
    // Odd sizes round up: 101 pixels give 51, and 100 give 50.
    EXPECT_EQ(half.width(), (width + 1) / 2);
    EXPECT_EQ(half.height(), (height + 1) / 2);
    EXPECT_GT(photo.deviate(), 1.0);  // a photo, not a flat plane
}

TEST(Vips, ResizesEncodesAndReportsErrors) {
    vips::VImage grey = vips::VImage::black(200, 100) + 128;
    vips::VImage small = grey.resize(0.5);
    EXPECT_EQ(small.width(), 100);
    EXPECT_EQ(small.height(), 50);
    EXPECT_NEAR(small.avg(), 128.0, 0.5);

    // Adding 128 made the image floating-point, so it is cast back to bytes before three copies of
    // the grey band are joined as RGB.
    vips::VImage rgb = small.cast(VIPS_FORMAT_UCHAR).bandjoin({small, small});
    void* jpeg = nullptr;
    size_t size = 0;
    rgb.write_to_buffer(".jpg", &jpeg, &size, vips::VImage::option()->set("Q", 90));
    ASSERT_GT(size, 2u);
    EXPECT_EQ(static_cast<unsigned char*>(jpeg)[0], 0xFF);
    EXPECT_EQ(static_cast<unsigned char*>(jpeg)[1], 0xD8);
    // The buffer is not copied and pixels are decoded on demand. The width comes from the header;
    // nothing may ask for pixels of back after g_free.
    vips::VImage back = vips::VImage::new_from_buffer(jpeg, size, "");
    EXPECT_EQ(back.width(), 100);
    g_free(jpeg);

    EXPECT_THROW(vips::VImage::new_from_file((paths().output / "fehlt.jpg").string().c_str()),
                 vips::VError);
}

// libcurl delivers the body in pieces of any size, so they are appended. Returning a number other
// than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

TEST(Curl, FetchesJsonFromAnHttplibServerOnLoopback) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info->ssl_version, nullptr);
    // The request below is plain HTTP, so this is the one check of the TLS backend.
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos)
        << info->ssl_version;

    httplib::Server server;
    server.Get("/hallo", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"gruss", "Grüezi"}, {"zahl", 42}}.dump(),
                        "application/json");
    });
    // The socket is bound before the thread starts, so the port is known and curl cannot come too
    // early.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hallo";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    // The result is kept and asserted after the join. An ASSERT that returned from here would
    // destroy a running std::thread, which terminates the process.
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl.reset();  // closes the kept-alive connection, which the server would wait for
    server.stop();
    thread.join();

    ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    EXPECT_EQ(status, 200);
    const auto json = nlohmann::json::parse(body);
    EXPECT_EQ(json.at("gruss"), "Grüezi");
    EXPECT_EQ(json.at("zahl"), 42);
}

}  // namespace

// Returns 2 for wrong arguments or when libvips does not start, otherwise the result of the test
// run.
int main(int argc, char** argv) {
    // Wine passes no QT_ variables through, so the platform is chosen here.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    // The offscreen platform reads its fonts from a folder: Windows's own.
    qputenv("QT_QPA_FONTDIR", (qEnvironmentVariable("WINDIR") + QStringLiteral("/Fonts")).toUtf8());
    // Qt reads the variables above while the application is constructed, so they must be set
    // before this line.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has removed its own options, so a call with two paths and a --gtest_filter
    // arrives here with argc 3, not 4.
    if (argc != 3) {
        std::fprintf(stderr, "usage: toolchain_smoke PHOTO.heic OUTPUT_FOLDER\n");
        return 2;
    }
    const Paths given{std::filesystem::u8path(argv[1]), std::filesystem::u8path(argv[2])};
    paths(&given);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "libvips did not start: %s\n", vips_error_buffer());
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = RUN_ALL_TESTS();
    curl_global_cleanup();
    vips_shutdown();
    return status;
}
