// sphere-snapshot run as a user runs it: good calls write an 800 x 600 PNG of
// the scene; bad arguments are two lines (what is wrong, where to look),
// status 2 and nothing written; a file that cannot be written is one line and
// status 1, with nothing left behind and an existing file as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string errors;
};

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class Snapshot : public ::testing::Test {
public:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name holds one
        dir =
            fs::temp_directory_path() /
            ("sphere_snapshot_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
        MakeWritable();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        MakeWritable();
        fs::remove_all(dir);
    }
    // A case may leave a read-only folder behind.
    void MakeWritable() {
        if (fs::exists(dir)) std::system(("chmod -R u+w " + Quote(dir.string())).c_str());
    }

    // Runs the tool through sh -c: `before` (ending in ; or &&) and `after`
    // (ending in ;) are shell commands around it, in the same shell.
    Outcome Snap(const std::vector<std::string>& args, const std::string& before = "", const std::string& after = "") {
        std::string command = before + Quote(SPHERE_SNAPSHOT_PATH);
        for (const std::string& arg : args) {
            command += ' ';
            command += Quote(arg);
        }
        const fs::path errors = dir / "stderr.txt";
        command += " 2>" + Quote(errors.string()) + " >/dev/null; status=$?; " + after + "exit $status";
        Outcome run;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        run.errors = text.str();
        fs::remove(errors);
        return run;
    }

    fs::path dir;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    int Count(unsigned char r, unsigned char g, unsigned char b) const {
        int n = 0;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
        return n;
    }
};

bool ReadPng(const fs::path& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

Picture SnapOk(Snapshot& test, const std::vector<std::string>& extra, const std::string& name) {
    const fs::path out = test.dir / name;
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = test.Snap(args);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Picture picture;
    EXPECT_TRUE(ReadPng(out, picture)) << out;
    EXPECT_EQ(picture.width, 800);
    EXPECT_EQ(picture.height, 600);
    return picture;
}

TEST_F(Snapshot, WritesTheFirstFrameAsAn800By600Png) {
    const Picture picture = SnapOk(*this, {}, "first.png");
    const int red = picture.Count(255, 0, 0);
    const int white = picture.Count(255, 255, 255);
    const int black = picture.Count(0, 0, 0);
    EXPECT_GT(red, 20000);
    EXPECT_GT(white, 20000);
    EXPECT_EQ(red + white + black, 800 * 600) << "flat shading: no other colour";
}

TEST_F(Snapshot, FramesKeysAndSizeChangeThePicture) {
    const Picture first = SnapOk(*this, {}, "first.png");
    const Picture turned = SnapOk(*this, {"--frames", "31"}, "turned.png");
    EXPECT_NE(first.rgb, turned.rgb) << "31 frames show the sphere turned by 30 degrees";
    EXPECT_EQ(SnapOk(*this, {"--frames", "361"}, "full_turn.png").rgb, first.rgb) << "a full turn shows frame 1 again";

    // Farther away, the sphere covers fewer pixels.
    const Picture farther = SnapOk(*this, {"--keys", "PageDown*20"}, "farther.png");
    const int lit = 800 * 600 - first.Count(0, 0, 0);
    EXPECT_LT(800 * 600 - farther.Count(0, 0, 0), lit / 2);

    // Gouraud shading blends the cells.
    const Picture gouraud = SnapOk(*this, {"--keys", "F5"}, "gouraud.png");
    EXPECT_LT(gouraud.Count(255, 0, 0) + gouraud.Count(255, 255, 255) + gouraud.Count(0, 0, 0), 800 * 600 - 10000);

    // A minimised window's size: the frame after it shows nothing.
    const Picture minimised = SnapOk(*this, {"--size", "800,0", "--frames", "2"}, "minimised.png");
    EXPECT_EQ(minimised.Count(0, 0, 0), 800 * 600);
    // A wide window: the sphere is squeezed sideways on the 800 x 600 picture.
    const Picture wide = SnapOk(*this, {"--size", "1600,600"}, "wide.png");
    EXPECT_LT(800 * 600 - wide.Count(0, 0, 0), lit * 3 / 4);
}

const char kTryHelp[] = "Try 'sphere-snapshot --help' for more information.\n";

TEST_F(Snapshot, BadArgumentsAreTwoLinesStatusTwoAndWriteNothing) {
    const std::string out = (dir / "never.png").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--out"},
        {"--frames", "3"},
        {"--out", ""},
        {"--bogus", "--out", out},
        {"--out", out, "stray"},
        {"--out", out, "--out", out},
        {"--out", out, "--frames", "0"},
        {"--out", out, "--frames", "-1"},
        {"--out", out, "--frames", "+1"},
        {"--out", out, "--frames", "ten"},
        {"--out", out, "--frames", "1.5"},
        {"--out", out, "--frames", " 1"},
        {"--out", out, "--frames", "99999999999999999999"},
        {"--out", out, "--frames", "3601"},
        {"--out", out, "--size", "800"},
        {"--out", out, "--size", "800,600,1"},
        {"--out", out, "--size", "-1,600"},
        {"--out", out, "--size", "65536,600"},
        {"--out", out, "--size", ",600"},
        {"--out", out, "--keys", "Home"},
        {"--out", out, "--keys", "pageup"},
        {"--out", out, "--keys", "F8"},
        {"--out", out, "--keys", "PageUp,,Up"},
        {"--out", out, "--keys", "PageUp,"},
        {"--out", out, "--keys", "PageUp*0"},
        {"--out", out, "--keys", "PageUp*-2"},
        {"--out", out, "--keys", "PageUp*1001"},
        {"--out", out, "--keys", "PageUp*"},
        {"--out", out, "--keys",
         "PageUp*1000,Up*1000,Down*1000,Left*1000,Right*1000,F1*1000,F2*1000,F3*1000,"
         "F4*1000,F5*1000,F6*1"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) shown += " [" + arg + "]";
        const Outcome run = Snap(args);
        EXPECT_EQ(run.status, 2) << shown;
        // One line naming the problem, then where to look.
        const std::size_t firstEnd = run.errors.find('\n');
        EXPECT_EQ(run.errors.rfind("sphere-snapshot: ", 0), 0u) << shown << "\n" << run.errors;
        ASSERT_NE(firstEnd, std::string::npos) << shown;
        EXPECT_EQ(run.errors.substr(firstEnd + 1), kTryHelp) << shown << "\n" << run.errors;
        EXPECT_FALSE(fs::exists(out)) << shown;
    }
}

struct EchoCase {
    const char* name;
    std::vector<std::string> args;  // after --out
    std::string line;               // the first line, after "sphere-snapshot: "
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapshotEcho : public Snapshot, public ::testing::WithParamInterface<EchoCase> {};

// Arguments quoted in the line are escaped: control characters and bytes that
// are not UTF-8 as \xNN, a backslash doubled, valid UTF-8 as it is.
TEST_P(SnapshotEcho, NamesTheArgumentEscaped) {
    const EchoCase& c = GetParam();
    std::vector<std::string> args = {"--out", (dir / "never.png").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Snap(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, "sphere-snapshot: " + c.line + "\n" + kTryHelp);
    EXPECT_FALSE(fs::exists(dir / "never.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SnapshotEcho,
    ::testing::Values(
        EchoCase{"UnknownOption", {"--bogus\xFF"}, "unknown option '--bogus\\xFF'"},
        EchoCase{"UnknownKey", {"--keys", "Up,P\x1B[2Jage"}, "unknown key 'P\\x1B[2Jage' in --keys"},
        EchoCase{"RepeatCount", {"--keys", "Up*\xC3\xA9"}, "bad repeat count in --keys item 'Up*\xC3\xA9' (1 to 1000)"},
        EchoCase{"Frames", {"--frames", "1\\x41"}, "--frames takes a whole number from 1 to 3600, not '1\\\\x41'"},
        EchoCase{"Size", {"--size", "8\n0,6\r"}, "--size takes W,H with each from 0 to 65535, not '8\\x0A0,6\\x0D'"},
        EchoCase{
            "TooManyKeys",
            {"--keys", "F1*1000,F2*1000,F3*1000,F4*1000,F5*1000,F6*1000,F7*1000,Up*1000,Down*1000,Left*1000,Right"},
            "too many keys (at most 10000)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Snapshot, HelpStatesEveryLimitAndWhatHappensToTheOutput) {
    const std::string help = dir / "help.txt";
    ASSERT_EQ(std::system((Quote(SPHERE_SNAPSHOT_PATH) + " --help >" + Quote(help)).c_str()), 0);
    std::ifstream in(help);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* said : {"1 to 3600", "0 to 65535", "1 to 1000", "at most 10000", "symbolic link", "pipe"}) {
        EXPECT_NE(text.str().find(said), std::string::npos) << said;
    }
}

// What a folder holds, each entry described: a regular file as "png" when it
// reads as an 800 x 600 PNG or else its content, then its mode; a folder as
// "dir" and its mode; a link as "-> target"; a FIFO as "fifo".
std::map<std::string, std::string> Listing(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path path = entry.path();
        const fs::file_status status = fs::symlink_status(path);
        struct stat st {};
        lstat(path.c_str(), &st);
        char mode[8];
        std::snprintf(mode, sizeof mode, " %03o", static_cast<unsigned>(st.st_mode & 07777));
        std::string what;
        if (fs::is_symlink(status)) {
            what = "-> " + fs::read_symlink(path).string();
        } else if (fs::is_fifo(status)) {
            what = "fifo";
        } else if (fs::is_directory(status)) {
            what = std::string("dir") + mode;
        } else {
            Picture picture;
            if (ReadPng(path, picture) && picture.width == 800 && picture.height == 600) {
                what = "png";
            } else {
                std::ifstream in(path, std::ios::binary);
                std::stringstream content;
                content << in.rdbuf();
                what = content.str();
            }
            what += mode;
        }
        entries[fs::relative(path, folder).string()] = what;
    }
    return entries;
}

std::string Show(const std::map<std::string, std::string>& listing) {
    std::string text;
    for (const auto& [path, what] : listing) text += "  " + path + ": " + what + "\n";
    return text;
}

struct OutputCase {
    const char* name;
    const char* setup = "true";  // shell commands run in the folder first
    const char* before = "";     // shell run in the same shell as the tool, ending in ; or &&
    const char* after = "";      // and after it, ending in ;
    std::string out = {};        // the --out given, from within the folder
    // Success: the folder afterwards. Failure: empty, and the folder must be
    // as the setup left it.
    std::map<std::string, std::string> written = {};
    std::string reason = {};  // failure: why, as the line ends
    std::string shown = {};   // failure: the path as the line names it, when not `out`
    bool asRootToo = true;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapshotOutput : public Snapshot, public ::testing::WithParamInterface<OutputCase> {};

// The picture replaces the output whole or not at all: it is written beside
// it and renamed into place, so a failure at any point (the file size limit,
// a folder that cannot be written) leaves no temporary, no partial file, and
// an existing file as it was.
TEST_P(SnapshotOutput, ReplacesTheFileWholeOrLeavesEverythingAsItWas) {
    const OutputCase& c = GetParam();
    if (!c.asRootToo && geteuid() == 0) GTEST_SKIP() << "running as root, for whom no folder is read-only";
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const std::string inWork = "cd " + Quote(work.string()) + " && umask 022 && ";
    ASSERT_EQ(std::system((inWork + c.setup).c_str()), 0) << c.setup;
    const auto before = Listing(work);

    const Outcome run = Snap({"--out", c.out}, inWork + c.before, c.after);
    const auto after = Listing(work);
    if (!c.written.empty()) {
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(after, c.written) << "afterwards:\n" << Show(after);
    } else {
        EXPECT_EQ(run.status, 1);
        const std::string shown = c.shown.empty() ? c.out : c.shown;
        EXPECT_EQ(run.errors, "sphere-snapshot: cannot write " + shown + ": " + c.reason + "\n");
        EXPECT_EQ(after, before) << "before:\n" << Show(before) << "afterwards:\n" << Show(after);
    }
}

const char kLimit[] = "ulimit -f 4 && ";  // 4 KiB: the PNG is larger

INSTANTIATE_TEST_SUITE_P(
    Files, SnapshotOutput,
    ::testing::Values(
        // Written whole, with the mode any new file gets (umask 022), and
        // nothing else left in the folder.
        OutputCase{.name = "NewFile", .out = "sphere.png", .written = {{"sphere.png", "png 644"}}},
        OutputCase{.name = "InAFolder",
                   .setup = "mkdir pictures",
                   .out = "pictures/sphere.png",
                   .written = {{"pictures", "dir 755"}, {"pictures/sphere.png", "png 644"}}},
        OutputCase{.name = "OldFileReplaced",
                   .setup = "printf old >sphere.png && chmod 600 sphere.png",
                   .out = "sphere.png",
                   .written = {{"sphere.png", "png 644"}}},
        // A link is replaced, as mv does; what it pointed to is untouched.
        OutputCase{.name = "LinkReplacedNotFollowed",
                   .setup = "printf old >target.png && ln -s target.png sphere.png",
                   .out = "sphere.png",
                   .written = {{"sphere.png", "png 644"}, {"target.png", "old 644"}}},
        OutputCase{.name = "DanglingLinkReplaced",
                   .setup = "ln -s gone.png sphere.png",
                   .out = "sphere.png",
                   .written = {{"sphere.png", "png 644"}}},
        // A pipe has no file to replace: the picture goes through it.
        OutputCase{.name = "PipeWrittenThrough",
                   .setup = "mkfifo sphere.png",
                   .before = "{ timeout 20 cat sphere.png >got.png & } && ",
                   .after = "wait; ",
                   .out = "sphere.png",
                   .written = {{"sphere.png", "fifo"}, {"got.png", "png 644"}}},

        // Failures: one line, status 1, the folder as it was.
        OutputCase{.name = "PastTheFileSizeLimit", .before = kLimit, .out = "sphere.png", .reason = "File too large"},
        OutputCase{.name = "PastTheLimitOverAnOldFile",
                   .setup = "printf old >sphere.png",
                   .before = kLimit,
                   .out = "sphere.png",
                   .reason = "File too large"},
        OutputCase{.name = "PastTheLimitThroughALink",
                   .setup = "printf old >target.png && ln -s target.png sphere.png",
                   .before = kLimit,
                   .out = "sphere.png",
                   .reason = "File too large"},
        OutputCase{.name = "NoSuchFolder", .out = "missing/sphere.png", .reason = "No such file or directory"},
        OutputCase{.name = "OutputIsAFolder",
                   .setup = "mkdir sphere.png && printf x >sphere.png/inside",
                   .out = "sphere.png",
                   .reason = "Is a directory"},
        OutputCase{.name = "FolderIsAFile",
                   .setup = "printf x >pictures",
                   .out = "pictures/sphere.png",
                   .reason = "Not a directory"},
        OutputCase{.name = "NameNotUtf8",
                   .out = "missing\xFF\x1B/sph\xC3\xA8re.png",
                   .reason = "No such file or directory",
                   .shown = "missing\\xFF\\x1B/sph\xC3\xA8re.png"},
        OutputCase{.name = "ReadOnlyFolder",
                   .setup = "mkdir pictures && printf old >pictures/sphere.png && chmod 555 pictures",
                   .out = "pictures/sphere.png",
                   .reason = "Permission denied",
                   .asRootToo = false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
