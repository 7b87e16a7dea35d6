// SPDX-License-Identifier: MIT
// The PDF and ZIP exports, checked the way a reader of the files would see them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#include <zip.h>
#include <zlib.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "test_support/programs.h"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips8>

#include "base/files.h"
#include "base/utf8.h"
#include "exporting/export.h"
#include "imaging/imaging.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace parvelo::exporting;
using parvelo::from_utf8;
using parvelo::to_utf8;
using vips::VImage;

namespace {

using TempDir = parvelo::test_support::TempDir;

// ---- fixtures ---------------------------------------------------------------------------

// The test program run as a PDF export that is killed once it has written its first page:
// what kill -9 (or a terminated process on Windows) in the middle of an export leaves behind.
constexpr const char* KILLED_EXPORT = "--pdf-export-then-kill";

#ifdef _WIN32
// The exit status that TerminateProcess gives the killed export, as a shell reports SIGKILL.
constexpr UINT KILLED_STATUS = 137;

// Ends the process at once, as kill -9 does: no destructor, no clean-up, handles closed by the
// system.
[[noreturn]] void kill_this_process() {
    ::TerminateProcess(::GetCurrentProcess(), KILLED_STATUS);
    std::abort();  // not reached
}

// Runs this test program as KILLED_EXPORT on `folder` and waits for it.
::testing::AssertionResult run_killed_export(const fs::path& folder) {
    std::wstring program(MAX_PATH, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::wstring command = L"\"" + program + L"\" " + from_utf8(KILLED_EXPORT).wstring() + L" \"" +
                           folder.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &child)) {
        return ::testing::AssertionFailure() << "CreateProcessW: error " << ::GetLastError();
    }
    ::CloseHandle(child.hThread);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hProcess);
    if (status != KILLED_STATUS) {
        return ::testing::AssertionFailure() << "exit status " << status;
    }
    return ::testing::AssertionSuccess();
}

// The folder that main() was given as argument `i`, read from the wide command line so that no
// code page narrows it.
fs::path folder_argument(char**, int i) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> args(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    return i < count ? fs::path(args.get()[i]) : fs::path();
}
#else
[[noreturn]] void kill_this_process() {
    ::raise(SIGKILL);
    std::abort();  // not reached
}

// Runs this test program as KILLED_EXPORT on `folder` and waits for it.
::testing::AssertionResult run_killed_export(const fs::path& folder) {
    const pid_t child = ::fork();
    if (child < 0) {
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (child == 0) {
        const std::string argument = folder.string();
        ::execl("/proc/self/exe", "exporting_tests", KILLED_EXPORT, argument.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return ::testing::AssertionFailure() << "waitpid failed";
    }
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        return ::testing::AssertionFailure() << "status " << status;
    }
    return ::testing::AssertionSuccess();
}

fs::path folder_argument(char** argv, int i) {
    return argv[i];
}
#endif

class KillAfterFirstPage : public parvelo::Progress {
  public:
    void count(std::size_t done, std::size_t) override {
        if (done >= 1) {
            kill_this_process();
        }
    }
    void tick() override {}
};

int die_in_pdf_export(const fs::path& folder) {
    KillAfterFirstPage progress;
    export_pdf(folder, [](const std::string&) {}, {.progress = &progress, .workers = 1});
    return 1;  // not reached
}

// A smooth colour gradient with a red block in the top-left corner, to tell turns apart.
VImage test_image(int w, int h, int bands = 3) {
    auto xy = VImage::xyz(w, h);
    auto r = xy[0] * (255.0 / w);
    auto g = xy[1] * (255.0 / h);
    auto b = (xy[0] + xy[1]) * (127.0 / (w + h));
    auto rgb = r.bandjoin(g).bandjoin(b);
    auto corner = (xy[0] < w / 4) & (xy[1] < h / 4);
    rgb = corner.ifthenelse(std::vector<double>{255, 0, 0}, rgb).cast(VIPS_FORMAT_UCHAR);
    if (bands == 1 || bands == 2) {
        rgb = rgb.colourspace(VIPS_INTERPRETATION_B_W);
    }
    if (bands == 2 || bands == 4) {
        rgb = rgb.bandjoin(VImage::black(w, h) + 200).cast(VIPS_FORMAT_UCHAR);
    }
    return rgb;
}

void save(const VImage& image, const fs::path& path) {
    image.write_to_file(to_utf8(path).c_str());
}

VImage load(const fs::path& path) {
    return VImage::new_from_file(to_utf8(path).c_str());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- reading the files back -------------------------------------------------------------

struct Entry {
    std::string name;
    int width;
    int height;
    int bands;
    VipsBandFormat format;
};

struct Page {
    double width_pt;
    double height_pt;
    int image_width;
    int image_height;
    std::string encoding;
};

// Where the image of a PDF's only page lands, in tenths of a millimetre from the page's top left.
struct Placement {
    double page_width;
    double page_height;
    double left;
    double top;
    double width;
    double height;
};

// Each platform reads the exports with what it has. On Linux the outside tools do, as readers
// independent of the libraries that wrote the files. A Windows program cannot start them, so there
// libzip reads the archive, and the PDF's cross-reference table leads to its pages and their
// drawing operators; qpdf's check of the whole structure and rendering the pages with pdftoppm
// remain Linux's alone.
//
// read_zip: tests the archive, unpacks it into `scratch`/unzipped and reads every entry back.
// read_pdf: checks the PDF and gives each page's size and the size and encoding of its image.
// placed_image: where the image of the PDF's only page lands (rendered and trimmed on Linux).

#ifdef _WIN32

// The readers below need no outside program.
#define REQUIRE_TOOLS(...)

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::vector<Entry> read_zip(const fs::path& zip, const fs::path& scratch) {
    int error = 0;
    const std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(to_utf8(zip).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        ADD_FAILURE() << "libzip cannot open the archive: " << zip_error_strerror(&reason);
        zip_error_fini(&reason);
        return {};
    }
    const auto out = scratch / "unzipped";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0) {
            ADD_FAILURE() << "entry " << i << ": " << zip_strerror(archive.get());
            continue;
        }
        const std::string name = stat.name;
        const std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive.get(), i, 0));
        if (!file) {
            ADD_FAILURE() << name << ": " << zip_strerror(archive.get());
            continue;
        }
        std::string data;
        std::array<char, 65536> buffer{};
        zip_int64_t n = 0;
        while ((n = zip_fread(file.get(), buffer.data(), buffer.size())) > 0) {
            data.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // libzip compares the CRC once the entry is read to its end.
        EXPECT_EQ(n, 0) << name << ": " << zip_file_strerror(file.get());
        EXPECT_EQ(data.size(), stat.size) << name;
        const auto path = out / from_utf8(name);
        write_text(path, data);
        const auto image = load(path);
        entries.push_back({name, image.width(), image.height(), image.bands(), image.format()});
    }
    return entries;
}

// The number of the object that `key` refers to in `dictionary` ("/key 12 0 R"), if it does.
std::optional<int> reference(const std::string& dictionary, const std::string& key) {
    std::smatch m;
    if (std::regex_search(dictionary, m, std::regex("/" + key + R"(\s+(\d+)\s+0\s+R)"))) {
        return std::stoi(m[1]);
    }
    return std::nullopt;
}

std::vector<int> references(const std::string& text) {
    std::vector<int> out;
    const std::regex ref(R"((\d+)\s+0\s+R)");
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) {
        out.push_back(std::stoi((*it)[1]));
    }
    return out;
}

// The objects of a PDF whose dictionaries are plain text, found through the cross-reference
// table that "startxref" points at, as a reader finds them.
class PdfObjects {
  public:
    explicit PdfObjects(const fs::path& pdf) : bytes_(read_file(pdf)) {
        const auto start = bytes_.rfind("startxref");
        if (start == std::string::npos) {
            ADD_FAILURE() << "no startxref";
            return;
        }
        std::istringstream table(bytes_.substr(std::stoull(bytes_.substr(start + 9, 32))));
        std::string keyword;
        int first = 0, count = 0;
        table >> keyword >> first >> count;
        EXPECT_EQ(keyword, "xref") << "startxref points at no cross-reference table";
        for (int i = 0; i < count && table; ++i) {
            std::size_t offset = 0;
            int generation = 0;
            std::string kind;
            table >> offset >> generation >> kind;
            if (kind == "n") {
                offsets_[first + i] = offset;
            }
        }
        std::string word;
        while (table >> word && word != "trailer") {
        }
        EXPECT_EQ(word, "trailer");
        trailer_.assign(std::istreambuf_iterator<char>(table), {});
    }

    const std::string& trailer() const { return trailer_; }

    // The data of stream object `n`, inflated when it is Flate-compressed.
    std::string stream(std::optional<int> n) const {
        const auto head = dictionary(n);
        std::smatch m;
        std::size_t length = 0;
        if (const auto ref = reference(head, "Length")) {
            const auto object = dictionary(ref);
            if (std::regex_search(object, m, std::regex(R"(obj\s+(\d+))"))) {
                length = std::stoul(m[1]);
            }
        } else if (std::regex_search(head, m, std::regex(R"(/Length\s+(\d+))"))) {
            length = std::stoul(m[1]);
        }
        auto start = offsets_.at(*n) + head.size();
        if (bytes_.compare(start, 6, "stream") != 0) {
            ADD_FAILURE() << "object " << *n << " is no stream";
            return {};
        }
        start += 6;
        start += bytes_.compare(start, 2, "\r\n") == 0 ? 2 : 1;
        const std::string data = bytes_.substr(start, length);
        EXPECT_EQ(bytes_.find("endstream", start + length), start + length + 1) << "stream " << *n;
        if (head.find("/FlateDecode") == std::string::npos) {
            return data;
        }
        z_stream z{};
        inflateInit(&z);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        std::string out;
        std::array<char, 65536> buffer{};
        int status = Z_OK;
        while (status == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = buffer.size();
            status = inflate(&z, Z_NO_FLUSH);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        }
        inflateEnd(&z);
        EXPECT_EQ(status, Z_STREAM_END) << "stream " << *n << " does not inflate";
        return out;
    }

    // The dictionary of object `n`, from "n 0 obj" up to its stream or its end.
    std::string dictionary(std::optional<int> n) const {
        const auto it = n ? offsets_.find(*n) : offsets_.end();
        if (it == offsets_.end()) {
            ADD_FAILURE() << "object " << (n ? std::to_string(*n) : "?") << " is not in the table";
            return {};
        }
        const std::string head = std::to_string(*n) + " 0 obj";
        if (bytes_.compare(it->second, head.size(), head) != 0) {
            ADD_FAILURE() << "the table's offset of object " << *n << " points elsewhere";
            return {};
        }
        const auto end =
            std::min(bytes_.find("stream", it->second), bytes_.find("endobj", it->second));
        return bytes_.substr(it->second, end - it->second);
    }

  private:
    std::string bytes_;
    std::map<int, std::size_t> offsets_;
    std::string trailer_;
};

// The encoding of an image's data under the name that pdfimages's list gives it.
std::string encoding(const std::string& filter) {
    if (filter == "DCTDecode") {
        return "jpeg";
    }
    if (filter == "FlateDecode" || filter.empty()) {
        return "image";
    }
    return filter;
}

std::vector<Page> read_pdf(const fs::path& pdf, const fs::path&) {
    const PdfObjects objects(pdf);
    const auto catalog = objects.dictionary(reference(objects.trailer(), "Root"));
    EXPECT_NE(catalog.find("/Type /Catalog"), std::string::npos) << catalog;
    const auto tree = objects.dictionary(reference(catalog, "Pages"));
    std::smatch m;
    std::vector<int> kids;
    if (std::regex_search(tree, m, std::regex(R"(/Kids\s*\[([^\]]*)\])"))) {
        kids = references(m[1]);
    }
    EXPECT_TRUE(std::regex_search(tree, m, std::regex(R"(/Count\s+(\d+))")) &&
                std::stoul(m[1]) == kids.size())
        << tree;

    std::vector<Page> pages;
    const std::regex media_box(
        R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])");
    for (const int kid : kids) {
        const auto page = objects.dictionary(kid);
        EXPECT_NE(page.find("/Type /Page"), std::string::npos) << page;
        Page out{0, 0, 0, 0, ""};
        if (std::regex_search(page, m, media_box)) {
            out.width_pt = std::stod(m[3]) - std::stod(m[1]);
            out.height_pt = std::stod(m[4]) - std::stod(m[2]);
        } else {
            ADD_FAILURE() << "page without a media box: " << page;
        }
        EXPECT_TRUE(reference(page, "Contents")) << page;
        const auto resources_ref = reference(page, "Resources");
        const auto resources = resources_ref ? objects.dictionary(resources_ref) : page;
        std::vector<std::string> images;
        if (std::regex_search(resources, m, std::regex(R"(/XObject\s*<<([^>]*)>>)"))) {
            for (const int x : references(m[1])) {
                const auto object = objects.dictionary(x);
                if (object.find("/Subtype /Image") != std::string::npos) {
                    images.push_back(object);
                }
            }
        }
        EXPECT_EQ(images.size(), 1u) << "one image per page";
        if (!images.empty()) {
            const auto& image = images.front();
            if (std::regex_search(image, m, std::regex(R"(/Width\s+(\d+))"))) {
                out.image_width = std::stoi(m[1]);
            }
            if (std::regex_search(image, m, std::regex(R"(/Height\s+(\d+))"))) {
                out.image_height = std::stoi(m[1]);
            }
            out.encoding = encoding(std::regex_search(image, m, std::regex(R"(/Filter\s*/(\w+))"))
                                        ? std::string(m[1])
                                        : std::string());
        }
        pages.push_back(out);
    }
    return pages;
}

// Follows the page's drawing operators to the image: each "cm" multiplies the current
// transformation, "q" and "Q" save and restore it, and "Do" draws the unit square through it.
Placement placed_image(const fs::path& pdf, const fs::path& scratch) {
    const auto pages = read_pdf(pdf, scratch);
    if (pages.size() != 1) {
        ADD_FAILURE() << pages.size() << " pages";
        return {};
    }
    const PdfObjects objects(pdf);
    const auto catalog = objects.dictionary(reference(objects.trailer(), "Root"));
    const auto tree = objects.dictionary(reference(catalog, "Pages"));
    std::smatch m;
    std::regex_search(tree, m, std::regex(R"(/Kids\s*\[\s*(\d+)\s+0\s+R)"));
    const auto content = objects.stream(reference(objects.dictionary(std::stoi(m[1])), "Contents"));

    using Matrix = std::array<double, 6>;  // a b c d e f: x' = a x + c y + e, y' = b x + d y + f
    Matrix ctm{1, 0, 0, 1, 0, 0};
    std::vector<Matrix> saved;
    std::vector<double> operands;
    std::vector<Matrix> drawn;
    std::istringstream tokens(content);
    std::string token;
    while (tokens >> token) {
        if (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' ||
            token[0] == '.') {
            operands.push_back(std::stod(token));
            continue;
        }
        if (token == "q") {
            saved.push_back(ctm);
        } else if (token == "Q" && !saved.empty()) {
            ctm = saved.back();
            saved.pop_back();
        } else if (token == "cm" && operands.size() == 6) {
            const auto& [a, b, c, d, e, f] = ctm;
            const auto& o = operands;
            ctm = {o[0] * a + o[1] * c, o[0] * b + o[1] * d,     o[2] * a + o[3] * c,
                   o[2] * b + o[3] * d, o[4] * a + o[5] * c + e, o[4] * b + o[5] * d + f};
        } else if (token == "Do") {
            drawn.push_back(ctm);
        }
        operands.clear();
    }
    if (drawn.size() != 1) {
        ADD_FAILURE() << drawn.size() << " drawings in: " << content;
        return {};
    }
    const auto& [a, b, c, d, e, f] = drawn.front();
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        x0 = std::min(x0, a * x + c * y + e);
        x1 = std::max(x1, a * x + c * y + e);
        y0 = std::min(y0, b * x + d * y + f);
        y1 = std::max(y1, b * x + d * y + f);
    }
    constexpr double TENTHS_OF_MM = 254 / 72.0;  // per point
    const auto& page = pages.front();
    return {page.width_pt * TENTHS_OF_MM,
            page.height_pt * TENTHS_OF_MM,
            x0 * TENTHS_OF_MM,
            (page.height_pt - y1) * TENTHS_OF_MM,
            (x1 - x0) * TENTHS_OF_MM,
            (y1 - y0) * TENTHS_OF_MM};
}

#else

bool on_path(const std::string& tool) {
    return parvelo::test_support::find_on_path(tool).has_value();
}

#define REQUIRE_TOOLS(...)                             \
    for (const char* tool : {__VA_ARGS__}) {           \
        if (!on_path(tool))                            \
            GTEST_SKIP() << tool << " is not on PATH"; \
    }

std::string quote(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct Run {
    int status;
    std::string output;
};

Run run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
        output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe.release());
    return {status, output};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Tests the archive with unzip, then unpacks it and reads every entry back.
std::vector<Entry> read_zip(const fs::path& zip, const fs::path& scratch) {
    const auto test = run("unzip -t " + quote(zip));
    EXPECT_EQ(test.status, 0) << test.output;
    const auto names = lines(run("unzip -Z1 " + quote(zip)).output);
    const auto out = scratch / "unzipped";
    fs::remove_all(out);
    const auto unpack = run("unzip -q " + quote(zip) + " -d " + quote(out));
    EXPECT_EQ(unpack.status, 0) << unpack.output;
    std::vector<Entry> entries;
    for (const auto& name : names) {
        const auto image = VImage::new_from_file((out / name).c_str());
        entries.push_back({name, image.width(), image.height(), image.bands(), image.format()});
    }
    return entries;
}

// Checks the PDF with qpdf and renders every page with pdftoppm; returns page and image sizes.
std::vector<Page> read_pdf(const fs::path& pdf, const fs::path& scratch) {
    const auto check = run("qpdf --check " + quote(pdf));
    EXPECT_EQ(check.status, 0) << check.output;
    const auto info = run("pdfinfo -f 1 -l 100000 " + quote(pdf)).output;
    std::vector<Page> pages;
    const std::regex size_line(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    for (const auto& line : lines(info)) {
        std::smatch m;
        if (std::regex_search(line, m, size_line)) {
            pages.push_back({std::stod(m[1]), std::stod(m[2]), 0, 0, ""});
        }
    }
    // pdfimages -list: page num type width height color comp bpc enc ...
    const auto list = lines(run("pdfimages -list " + quote(pdf)).output);
    std::size_t k = 0;
    for (std::size_t i = 2; i < list.size(); ++i) {
        std::stringstream row(list[i]);
        int page = 0, num = 0, width = 0, height = 0;
        std::string type, color, comp, bpc, enc;
        row >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
        if (page >= 1 && static_cast<std::size_t>(page) <= pages.size()) {
            pages[page - 1].image_width = width;
            pages[page - 1].image_height = height;
            pages[page - 1].encoding = enc;
            ++k;
        }
    }
    EXPECT_EQ(k, pages.size()) << "one image per page";
    const auto render_dir = scratch / "render";
    fs::remove_all(render_dir);
    fs::create_directories(render_dir);
    const auto render = run("pdftoppm -r 10 " + quote(pdf) + " " + quote(render_dir / "p"));
    EXPECT_EQ(render.status, 0) << render.output;
    std::size_t rendered = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(render_dir)) {
        ++rendered;
    }
    EXPECT_EQ(rendered, pages.size());
    return pages;
}

// Renders the page in grey at 254 dpi, a pixel per tenth of a millimetre, and trims the white.
Placement placed_image(const fs::path& pdf, const fs::path& scratch) {
    const auto prefix = scratch / "page";
    const auto render =
        run("pdftoppm -r 254 -singlefile -gray " + quote(pdf) + " " + quote(prefix));
    EXPECT_EQ(render.status, 0) << render.output;
    const auto page = VImage::new_from_file((scratch / "page.pgm").c_str());
    int top = 0, width = 0, height = 0;
    const int left = page.find_trim(&top, &width, &height);
    return {static_cast<double>(page.width()), static_cast<double>(page.height()),
            static_cast<double>(left),         static_cast<double>(top),
            static_cast<double>(width),        static_cast<double>(height)};
}

#endif

struct Logged {
    std::vector<std::string> lines;
    Log log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

constexpr double A4_W = 595.276;
constexpr double A4_H = 841.89;

bool is_a4(const Page& p, bool landscape) {
    const double w = landscape ? A4_H : A4_W;
    const double h = landscape ? A4_W : A4_H;
    return std::abs(p.width_pt - w) < 0.5 && std::abs(p.height_pt - h) < 0.5;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        out.push_back(to_utf8(p.filename()));
    }
    return out;
}

class ExportTest : public ::testing::Test {
  protected:
    TempDir temp;
    fs::path share = temp.path() / "Freigabe";
    fs::path scratch = temp.path() / "scratch";
    void SetUp() override {
        fs::create_directories(share / "preview");
        fs::create_directories(scratch);
    }
};

// ---- source rules -----------------------------------------------------------------------

TEST_F(ExportTest, SourcesAreDirectPhotoFilesInCaseFoldedCodePointOrder) {
    for (const char* name : {"b.JPG", "A.jpeg", "Zebra.Tiff", "Äpfel.png", "apfel.HEIC",
                             "IMG_2.jpg", "IMG_10.jpg", "x.y.WebP", "c.heif", "d.tif", "notes.txt",
                             "Bilder.pdf", "Bilder.zip", ".jpg", "e.", "jpg"}) {
        write_text(share / from_utf8(name), "x");
    }
    fs::create_directory(share / "folder.jpg");
    write_text(share / "preview" / "a.webp", "x");

    // "Ä" folds to "ä" (U+00E4), which sorts after every ASCII letter.
    EXPECT_EQ(
        names(source_photos(share)),
        (std::vector<std::string>{"A.jpeg", "apfel.HEIC", "b.JPG", "c.heif", "d.tif", "IMG_10.jpg",
                                  "IMG_2.jpg", "x.y.WebP", "Zebra.Tiff", "Äpfel.png"}));
}

TEST_F(ExportTest, FolderWithOnlyPreviewWritesNothing) {
    Logged pdf_log, zip_log;
    EXPECT_EQ(export_pdf(share, pdf_log.log()).file, std::nullopt);
    EXPECT_EQ(export_zip(share, zip_log.log()).file, std::nullopt);
    EXPECT_EQ(pdf_log.lines, std::vector<std::string>{"Keine Bilder für PDF gefunden."});
    EXPECT_EQ(zip_log.lines, std::vector<std::string>{"Keine Bilder für ZIP gefunden."});
    EXPECT_FALSE(fs::exists(share / "Bilder.pdf"));
    EXPECT_FALSE(fs::exists(share / "Bilder.zip"));
    // Nothing else was left in the folder either (no temporary PDF).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(share)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// ---- sizes, orientation and formats in both exports -------------------------------------

TEST_F(ExportTest, BothExportsFitEveryPhotoAndKeepItUpright) {
    REQUIRE_TOOLS("qpdf", "pdfinfo", "pdfimages", "pdftoppm", "unzip");
    struct Case {
        std::string name;
        int w, h;
        int out_w, out_h;
    };
    const std::vector<Case> cases = {
        {"a_big.JPG", 4000, 3000, 2048, 1536},
        {"b_small.jpg", 1000, 800, 1000, 800},
        {"c_tall.jpg", 3000, 4000, 1536, 2048},
        {"d_strip.jpg", 9000, 3, 2048, 1},
        {"e_edge.jpg", 2048, 2048, 2048, 2048},
        {"f_round.jpg", 4097, 1001, 2048, 500},
        {"f_shrunk_on_load.jpg", 8200, 4100, 2048, 1024},  // decoded at a quarter first
    };
    for (const auto& c : cases) {
        save(test_image(c.w, c.h), share / c.name);
    }
    // Stored 300 × 200 with orientation 6 (turn 90° clockwise): upright it is 200 × 300 and the
    // red corner moves from the top left to the top right.
    auto sideways = test_image(300, 200).copy();
    sideways.set("orientation", 6);
    save(sideways, share / "g_sideways.jpg");

    Logged log;
    const auto zip = export_zip(share, log.log(), {.workers = 4}).file;
    const auto pdf = export_pdf(share, log.log(), {.workers = 4}).file;
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(zip, share / "Bilder.zip");
    ASSERT_EQ(pdf, share / "Bilder.pdf");

    const auto entries = read_zip(*zip, scratch);
    const auto pages = read_pdf(*pdf, scratch);
    ASSERT_EQ(entries.size(), cases.size() + 1);
    ASSERT_EQ(pages.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries[i].name, fs::path(c.name).stem().string() + ".jpg");
        EXPECT_EQ(entries[i].width, c.out_w);
        EXPECT_EQ(entries[i].height, c.out_h);
        EXPECT_EQ(pages[i].image_width, c.out_w);
        EXPECT_EQ(pages[i].image_height, c.out_h);
        EXPECT_EQ(pages[i].encoding, "jpeg");  // DCT data, not re-encoded as a flat image
        EXPECT_TRUE(is_a4(pages[i], c.out_w > c.out_h));
    }
    EXPECT_EQ(entries.back().name, "g_sideways.jpg");
    EXPECT_EQ(entries.back().width, 200);
    EXPECT_EQ(entries.back().height, 300);
    EXPECT_EQ(pages.back().image_width, 200);
    EXPECT_EQ(pages.back().image_height, 300);
    EXPECT_TRUE(is_a4(pages.back(), false));

    // The red corner, top right after the turn, in the copy and on the rendered page.
    const auto copy = load(scratch / "unzipped" / "g_sideways.jpg");
    const auto top_right = copy.getpoint(190, 10);
    EXPECT_GT(top_right[0], 200);
    EXPECT_LT(top_right[1], 60);
    const auto top_left = copy.getpoint(10, 10);
    EXPECT_LT(top_left[0], 100);
}

TEST_F(ExportTest, PagesAreCentredInsideTheMargin) {
    REQUIRE_TOOLS("pdftoppm");
    // A 1000 × 800 photo on landscape A4 (297 × 210 mm): the height limits it to 190 mm,
    // 237.5 mm wide, so 29.75 mm of white on the left and right and 10 mm above and below.
    save(VImage::black(1000, 800) + 0, share / "dark.jpg");  // black: easy to find on white
    Logged log;
    const auto pdf = export_pdf(share, log.log()).file;
    ASSERT_TRUE(pdf);
    // In tenths of a millimetre: page 2970 × 2100.
    const auto placed = placed_image(*pdf, scratch);
    ASSERT_NEAR(placed.page_width, 2970, 1);
    ASSERT_NEAR(placed.page_height, 2100, 1);
    EXPECT_NEAR(placed.left, 297.5, 3);
    EXPECT_NEAR(placed.top, 100, 3);
    EXPECT_NEAR(placed.width, 2375, 3);
    EXPECT_NEAR(placed.height, 1900, 3);
}

TEST_F(ExportTest, AlphaGivesPngInItsPixelFormatOtherwiseJpeg) {
    REQUIRE_TOOLS("unzip", "pdfimages", "pdfinfo", "qpdf", "pdftoppm");
    struct Case {
        std::string source;
        VImage image;
        std::string entry;
        int bands;
        VipsBandFormat format;
    };
    const auto rgba16 =
        (test_image(40, 30, 4).cast(VIPS_FORMAT_USHORT) * 257)
            .cast(VIPS_FORMAT_USHORT)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    const std::vector<Case> cases = {
        {"a.png", test_image(40, 30, 4), "a.png", 4, VIPS_FORMAT_UCHAR},
        {"b.PNG", test_image(40, 30, 3), "b.jpg", 3, VIPS_FORMAT_UCHAR},
        {"c.webp", test_image(40, 30, 4), "c.png", 4, VIPS_FORMAT_UCHAR},
        {"d.webp", test_image(40, 30, 3), "d.jpg", 3, VIPS_FORMAT_UCHAR},
        {"e.tif", test_image(40, 30, 4), "e.png", 4, VIPS_FORMAT_UCHAR},
        {"f.TIFF", test_image(40, 30, 3), "f.jpg", 3, VIPS_FORMAT_UCHAR},
        {"g.png", test_image(40, 30, 2), "g.png", 2, VIPS_FORMAT_UCHAR},  // grey + alpha
        {"h.png", test_image(40, 30, 1), "h.jpg", 3, VIPS_FORMAT_UCHAR},  // grey → RGB
        {"i.png", rgba16, "i.png", 4, VIPS_FORMAT_USHORT},                // 16 bits stay
    };
    for (const auto& c : cases) {
        save(c.image, share / c.source);
    }
    Logged log;
    const auto zip = export_zip(share, log.log(), {.workers = 3}).file;
    const auto pdf = export_pdf(share, log.log(), {.workers = 3}).file;
    EXPECT_TRUE(log.lines.empty());
    ASSERT_TRUE(zip && pdf);
    const auto entries = read_zip(*zip, scratch);
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].source);
        EXPECT_EQ(entries[i].name, cases[i].entry);
        EXPECT_EQ(entries[i].bands, cases[i].bands);
        EXPECT_EQ(entries[i].format, cases[i].format);
        EXPECT_EQ(entries[i].width, 40);
    }
    // Every page is plain RGB JPEG data, alpha or not.
    for (const auto& page : read_pdf(*pdf, scratch)) {
        EXPECT_EQ(page.encoding, "jpeg");
        EXPECT_EQ(page.image_width, 40);
    }
}

TEST_F(ExportTest, CompactCopiesLeaveTheCameraAndThePositionOut) {
    // libvips writes the EXIF block anew from the tags it read; those tags must go too.
    auto photo = test_image(3000, 2000).copy();
    photo.set("exif-ifd0-Make", "Kamera");
    photo.set("exif-ifd3-GPSLatitudeRef", "N");
    save(photo, share / "gps.jpg");
    const auto copy = load(compress_to(share / "gps.jpg", scratch / "gps"));
    EXPECT_EQ(copy.width(), 2048);
    EXPECT_EQ(copy.get_typeof("exif-ifd0-Make"), 0u);
    EXPECT_EQ(copy.get_typeof("exif-ifd3-GPSLatitudeRef"), 0u);
}

TEST_F(ExportTest, HeicKeepsItsInnerDots) {
    REQUIRE_TOOLS("unzip");
    if (!parvelo::imaging::heif_available()) {
        GTEST_SKIP() << "no HEIF support in libvips";
    }
    try {
        test_image(64, 48).heifsave(to_utf8(share / "IMG.2024.heic").c_str());
    } catch (const vips::VError& e) {
        GTEST_SKIP() << "no HEIF encoder: " << e.what();
    }
    Logged log;
    const auto zip = export_zip(share, log.log()).file;
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    ASSERT_TRUE(zip);
    const auto entries = read_zip(*zip, scratch);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "IMG.2024.jpg");
    EXPECT_EQ(entries[0].width, 64);
}

TEST_F(ExportTest, CompactNamesThatCollideAreAllKept) {
    REQUIRE_TOOLS("unzip");
    // All three become "photo.jpg"; "photo (2).jpg" is also taken by a source of its own, and
    // names that differ only in case collide on the disks the archive is unpacked to.
    save(test_image(10, 10), share / "photo.jpg");
    save(test_image(20, 20), share / "photo.png");
    save(test_image(30, 30), share / "Photo.webp");
    save(test_image(40, 40), share / "photo (2).tif");
    Logged log;
    const auto zip = export_zip(share, log.log(), {.workers = 4}).file;
    ASSERT_TRUE(zip);
    const auto entries = read_zip(*zip, scratch);
    // Sources in order: photo (2).tif, photo.jpg, photo.png, Photo.webp.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "photo (2).jpg");
    EXPECT_EQ(entries[0].width, 40);
    EXPECT_EQ(entries[1].name, "photo (3).jpg");
    EXPECT_EQ(entries[1].width, 20);
    EXPECT_EQ(entries[2].name, "Photo (4).jpg");
    EXPECT_EQ(entries[2].width, 30);
    EXPECT_EQ(entries[3].name, "photo.jpg");
    EXPECT_EQ(entries[3].width, 10);
}

TEST_F(ExportTest, SecondExportReplacesTheFirstAndNeverReadsIt) {
    REQUIRE_TOOLS("unzip", "pdfinfo", "qpdf", "pdfimages", "pdftoppm");
    save(test_image(50, 40), share / "a.jpg");
    Logged log;
    ASSERT_TRUE(export_zip(share, log.log()).file);
    ASSERT_TRUE(export_pdf(share, log.log()).file);
    save(test_image(60, 40), share / "b.jpg");
    ASSERT_TRUE(export_zip(share, log.log()).file);
    ASSERT_TRUE(export_pdf(share, log.log()).file);
    EXPECT_TRUE(log.lines.empty());

    const auto entries = read_zip(share / "Bilder.zip", scratch);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "b.jpg");
    EXPECT_EQ(read_pdf(share / "Bilder.pdf", scratch).size(), 2u);
    // Nothing but the photos, the preview folder and the two files: no temporary leftovers.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(share)) {
        left.push_back(to_utf8(e.path().filename()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"Bilder.pdf", "Bilder.zip", "a.jpg", "b.jpg", "preview"}));
}

TEST_F(ExportTest, UndecodablePhotosAreSkippedInSourceOrder) {
    REQUIRE_TOOLS("unzip", "pdfinfo", "qpdf", "pdfimages", "pdftoppm");
    save(test_image(50, 40), share / "a.jpg");
    write_text(share / "b.jpg", "not a photo");
    save(test_image(50, 40), share / "c.png");
    // Known as JPEG by its signature, broken after it.
    write_text(share / "d.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + "garbage");
    // A JPEG cut off in the middle fails only while its pixels are read.
    save(test_image(400, 300), share / "e.jpg");
    fs::resize_file(share / "e.jpg", fs::file_size(share / "e.jpg") / 2);
    save(test_image(50, 40), share / "f.webp");

    // What failed, in German, with libvips's own text behind it.
    const std::pair<std::string, std::string> skipped[] = {
        {"b.jpg", "Foto kann nicht gelesen werden: "},
        {"d.jpg", "Foto kann nicht gelesen werden: "},
        {"e.jpg", "Foto ist beschädigt oder unvollständig: "},
    };
    for (const bool pdf : {false, true}) {
        SCOPED_TRACE(pdf ? "pdf" : "zip");
        Logged log;
        const auto result = pdf ? export_pdf(share, log.log(), {.workers = 4})
                                : export_zip(share, log.log(), {.workers = 4});
        const auto& file = result.file;
        ASSERT_TRUE(file);
        EXPECT_EQ(result.skipped, 3u);
        ASSERT_EQ(log.lines.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& [name, reason] = skipped[k];
            const auto start = "Übersprungen: " + name + " (" + reason;
            EXPECT_TRUE(log.lines[k].starts_with(start)) << log.lines[k];
            EXPECT_TRUE(log.lines[k].ends_with(")")) << log.lines[k];
            EXPECT_GT(log.lines[k].size(), start.size() + 1) << log.lines[k];
        }
        // Each line carries its own photo's error, not a neighbour's from another thread.
        EXPECT_EQ(log.lines[0].find("datastream"), std::string::npos) << log.lines[0];
        EXPECT_EQ(log.lines[1].find("b.jpg"), std::string::npos) << log.lines[1];
        if (pdf) {
            EXPECT_EQ(read_pdf(*file, scratch).size(), 3u);
        } else {
            std::vector<std::string> got;
            for (const auto& e : read_zip(*file, scratch)) {
                got.push_back(e.name);
            }
            EXPECT_EQ(got, (std::vector<std::string>{"a.jpg", "c.jpg", "f.jpg"}));
        }
    }

    // Only bad photos: the same as none, and no file.
    fs::remove(share / "Bilder.zip");
    fs::remove(share / "Bilder.pdf");
    for (const char* name : {"a.jpg", "c.png", "f.webp"}) {
        fs::remove(share / name);
    }
    Logged log;
    EXPECT_EQ(export_zip(share, log.log()).file, std::nullopt);
    EXPECT_EQ(export_pdf(share, log.log()).file, std::nullopt);
    ASSERT_EQ(log.lines.size(), 8u);
    EXPECT_EQ(log.lines[3], "Keine Bilder für ZIP gefunden.");
    EXPECT_EQ(log.lines[7], "Keine Bilder für PDF gefunden.");
    EXPECT_FALSE(fs::exists(share / "Bilder.zip"));
    EXPECT_FALSE(fs::exists(share / "Bilder.pdf"));
}

// ---- the temporary folder and failed writes ---------------------------------------------

// Points the system's temporary folder at `folder` for as long as it lives: TMPDIR on POSIX,
// TMP on Windows, the first place GetTempPathW looks.
class TemporaryFolderAt {
  public:
#ifdef _WIN32
    explicit TemporaryFolderAt(const fs::path& folder) {
        std::wstring old(32768, L'\0');
        const DWORD n = ::GetEnvironmentVariableW(VARIABLE, old.data(), 32768);
        if (n > 0) {
            old.resize(n);
            saved_ = old;
        }
        ::SetEnvironmentVariableW(VARIABLE, folder.c_str());
    }
    ~TemporaryFolderAt() {
        ::SetEnvironmentVariableW(VARIABLE, saved_ ? saved_->c_str() : nullptr);
    }

  private:
    static constexpr const wchar_t* VARIABLE = L"TMP";
    std::optional<std::wstring> saved_;
#else
    explicit TemporaryFolderAt(const fs::path& folder) {
        if (const char* old = std::getenv(VARIABLE)) {
            saved_ = old;
        }
        ::setenv(VARIABLE, folder.c_str(), 1);
    }
    ~TemporaryFolderAt() {
        if (saved_) {
            ::setenv(VARIABLE, saved_->c_str(), 1);
        } else {
            ::unsetenv(VARIABLE);
        }
    }

  private:
    static constexpr const char* VARIABLE = "TMPDIR";
    std::optional<std::string> saved_;
#endif
  public:
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;
};

class TempFolderTest : public ExportTest {
  protected:
    TempDir tmpdir;
    std::optional<TemporaryFolderAt> temporary;
    void SetUp() override {
        ExportTest::SetUp();
        temporary.emplace(tmpdir.path());
    }
    void TearDown() override { temporary.reset(); }
    std::vector<fs::path> temp_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmpdir.path())) {
            if (to_utf8(e.path().filename()).starts_with("pvo_zip_")) {
                out.push_back(e.path());
            }
        }
        return out;
    }
};

TEST_F(TempFolderTest, IsPrivateWhileInUseAndGoneAfterwards) {
    // The log line for the bad photo comes while the export runs: look at the folder then.
    write_text(share / "a.jpg", "broken");
    save(test_image(20, 20), share / "b.jpg");
    std::vector<fs::path> during;
    fs::perms perms{};
    const Log log = [&](const std::string&) {
        during = temp_folders();
        if (during.size() == 1) {
            perms = fs::status(during[0]).permissions();
        }
    };
    ASSERT_TRUE(export_zip(share, log).file);
    ASSERT_EQ(during.size(), 1u);
#ifndef _WIN32
    // Windows has no mode bits; the folder's access list is the file layer's, read back by the
    // file layer's own Windows tests.
    EXPECT_EQ(perms, fs::perms::owner_all);
#endif
    EXPECT_TRUE(temp_folders().empty());
}

TEST_F(TempFolderTest, FailedWritesLeaveNoTemporaryFilesBehind) {
    save(test_image(20, 20), share / "a.jpg");
    // Folders in the files' places: the finished file cannot be put there.
    fs::create_directories(share / "Bilder.zip" / "keep");
    fs::create_directories(share / "Bilder.pdf" / "keep");
    Logged log;
    EXPECT_THROW(export_zip(share, log.log()), std::exception);
    EXPECT_THROW(export_pdf(share, log.log()), std::exception);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(temp_folders().empty());
    EXPECT_TRUE(fs::exists(share / "Bilder.pdf" / "keep"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(share)) {
        left.push_back(to_utf8(e.path().filename()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Bilder.pdf", "Bilder.zip", "a.jpg", "preview"}));
}

TEST_F(TempFolderTest, UnwritableShareFolderFailsAndKeepsTheEarlierPdf) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder made read-only by its mode bits is POSIX's: Windows ignores a "
                    "folder's read-only attribute, and Wine enforces no access lists";
#else
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
#endif
    save(test_image(20, 20), share / "a.jpg");
    Logged log;
    ASSERT_TRUE(export_pdf(share, log.log()).file);
    const auto before = fs::file_size(share / "Bilder.pdf");
    save(test_image(30, 20), share / "b.jpg");
    fs::permissions(share, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(export_pdf(share, log.log()), std::exception);
    EXPECT_THROW(export_zip(share, log.log()), std::exception);
    fs::permissions(share, fs::perms::owner_all);
    EXPECT_EQ(fs::file_size(share / "Bilder.pdf"), before);
    EXPECT_FALSE(fs::exists(share / "Bilder.zip"));
    EXPECT_TRUE(temp_folders().empty());
}

TEST_F(ExportTest, PdfExportKilledMidwayLeavesAFileThatTheNextExportRemoves) {
    REQUIRE_TOOLS("pdfinfo", "qpdf", "pdfimages", "pdftoppm");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        save(test_image(400, 300), share / name);
    }
    write_text(share / "Bilder.pdf", "an earlier PDF");
    ASSERT_TRUE(run_killed_export(share));

    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(share)) {
        const std::string name = to_utf8(e.path().filename());
        if (name.starts_with("~$parvelo-Bilder.pdf.") && name.ends_with(".tmp")) {
            left.push_back(e.path());
        }
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_file(share / "Bilder.pdf"), "an earlier PDF");

    Logged log;
    ASSERT_TRUE(export_pdf(share, log.log()).file);
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_EQ(read_pdf(share / "Bilder.pdf", scratch).size(), 3u);
}

TEST_F(ExportTest, NextExportRemovesWhatACrashedExportLeftBehind) {
    REQUIRE_TOOLS("unzip", "pdfinfo", "qpdf", "pdfimages", "pdftoppm");
    save(test_image(50, 40), share / "a.jpg");
    save(test_image(60, 40), share / "b.jpg");
    Logged log;
    for (const bool pdf : {true, false}) {
        SCOPED_TRACE(pdf ? "pdf" : "zip");
        const fs::path target = share / (pdf ? "Bilder.pdf" : "Bilder.zip");
        ASSERT_TRUE((pdf ? export_pdf(share, log.log()) : export_zip(share, log.log())).file);
        const std::string earlier = read_file(target);
        // What kill -9 leaves in the middle of the next run: the PDF's replacing file, or the
        // ZIP's staged archive and libzip's file beside it, under the names the export gives
        // them, with the clean-up never run.
        std::vector<fs::path> leftovers;
        if (pdf) {
            parvelo::files::ReplacingFile file(target);
            leftovers.push_back(file.temp_path());
        } else {
            const fs::path staged = parvelo::files::temp_name_beside(target);
            leftovers = {staged, from_utf8(to_utf8(staged) + ".Xy12Ab")};
        }
        for (const auto& leftover : leftovers) {
            write_text(leftover, "an unfinished " + leftover.filename().string());
        }
        // A file of the user's that merely looks like one.
        const fs::path lookalike = share / (to_utf8(target.filename()) + ".alt.tmp");
        write_text(lookalike, "mine");
        EXPECT_EQ(read_file(target), earlier);

        ASSERT_TRUE((pdf ? export_pdf(share, log.log()) : export_zip(share, log.log())).file);
        for (const auto& leftover : leftovers) {
            EXPECT_FALSE(fs::exists(leftover)) << leftover;
        }
        EXPECT_EQ(read_file(lookalike), "mine");
        if (pdf) {
            EXPECT_EQ(read_pdf(target, scratch).size(), 2u);
        } else {
            EXPECT_EQ(read_zip(target, scratch).size(), 2u);
        }
        fs::remove(lookalike);
    }
    EXPECT_TRUE(log.lines.empty());
}

// ---- progress and cancel ----------------------------------------------------------------

// Writes its counts into the same list as the log; cancels at the first tick once
// `cancel_after` photos are counted.
class EventProgress : public parvelo::Progress {
  public:
    explicit EventProgress(std::vector<std::string>& events, std::size_t cancel_after = SIZE_MAX)
        : events_(events), cancel_after_(cancel_after) {}
    void count(std::size_t done, std::size_t total) override {
        events_.push_back(std::to_string(done) + " of " + std::to_string(total));
        counted_ = done;
    }
    void tick() override {
        if (counted_ >= cancel_after_) {
            throw parvelo::Cancelled{};
        }
    }

  private:
    std::vector<std::string>& events_;
    std::size_t cancel_after_;
    std::size_t counted_ = 0;
};

TEST_F(ExportTest, BothExportsCountEveryPhotoInSourceOrder) {
    save(test_image(50, 40), share / "a.jpg");
    write_text(share / "b.jpg", "not a photo");
    save(test_image(60, 40), share / "c.png");
    save(test_image(70, 40), share / "d.jpg");
    for (const bool pdf : {false, true}) {
        SCOPED_TRACE(pdf ? "pdf" : "zip");
        std::vector<std::string> events;
        EventProgress progress(events);
        const Log log = [&](const std::string& line) { events.push_back(line); };
        const parvelo::imaging::RunOptions run{.progress = &progress, .workers = 3};
        ASSERT_TRUE((pdf ? export_pdf(share, log, run) : export_zip(share, log, run)).file);
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(events[0], "1 of 4");
        EXPECT_TRUE(events[1].starts_with("Übersprungen: b.jpg (")) << events[1];
        EXPECT_EQ((std::vector<std::string>(events.begin() + 2, events.end())),
                  (std::vector<std::string>{"2 of 4", "3 of 4", "4 of 4"}));
    }
}

TEST_F(TempFolderTest, CancelKeepsTheEarlierFilesAndLeavesNothingBehind) {
    for (int i = 0; i < 8; ++i) {
        save(test_image(3000, 2000), share / ("p" + std::to_string(i) + ".jpg"));
    }
    write_text(share / "Bilder.pdf", "an earlier PDF");
    write_text(share / "Bilder.zip", "an earlier archive");
    for (const bool pdf : {false, true}) {
        SCOPED_TRACE(pdf ? "pdf" : "zip");
        std::vector<std::string> events;
        EventProgress progress(events, 2);
        Logged log;
        const parvelo::imaging::RunOptions run{.progress = &progress, .workers = 2};
        EXPECT_THROW(pdf ? export_pdf(share, log.log(), run) : export_zip(share, log.log(), run),
                     parvelo::Cancelled);
        EXPECT_EQ(events, (std::vector<std::string>{"1 of 8", "2 of 8"}));
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_EQ(read_file(share / "Bilder.pdf"), "an earlier PDF");
    EXPECT_EQ(read_file(share / "Bilder.zip"), "an earlier archive");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(share)) {
        ++entries;
    }
    EXPECT_EQ(entries, 8u + 3u);  // the photos, the preview folder and the two earlier files
    EXPECT_TRUE(temp_folders().empty());
}

// ---- the size rule ----------------------------------------------------------------------

TEST(SizeRule, TableOfSizes) {
    TempDir temp;
    struct Case {
        std::uint64_t bytes;
        bool too_large;
        std::string mb;
    };
    const std::vector<Case> cases = {
        {0, false, "0.0"},
        {18874368, false, "18.0"},
        {18874369, true, "18.0"},
        {20000000, true, "19.1"},
        {19136512, true, "18.2"},
        {19660800, true, "18.8"},
        {104857600, true, "100.0"},
        {1048576 + 104858, false, "1.1"},  // just above x.05
        {1048576 + 52428, false, "1.0"},   // just below x.05
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(size_in_mb(c.bytes), c.mb);
        const auto file = temp.path() / "Bilder.zip";
        { std::ofstream create(file); }
        fs::resize_file(file, c.bytes);  // sparse: no real disk space
        Logged log;
        EXPECT_EQ(maybe_warn_too_large(file, log.log()), c.too_large);
        if (c.too_large) {
            EXPECT_EQ(log.lines,
                      std::vector<std::string>{"Bilder.zip: " + c.mb +
                                               " MB > 18 MB. Empfehlung: nur Link senden."});
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    Logged log;
    EXPECT_THROW(maybe_warn_too_large(temp.path() / "missing.pdf", log.log()), std::exception);
}

}  // namespace

int main(int argc, char** argv) {
    parvelo::imaging::startup(argv[0]);
    if (argc == 3 && std::string(argv[1]) == KILLED_EXPORT) {
        return die_in_pdf_export(folder_argument(argv, 2));
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    parvelo::imaging::shutdown();
    return status;
}
