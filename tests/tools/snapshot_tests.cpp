// sphere-snapshot run as a user runs it: good calls write an 800 x 600 PNG of
// the scene, bad arguments print the usage, exit with 2 and write nothing,
// and a file that cannot be written gives status 1.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        dir = fs::temp_directory_path() /
              ("sphere_snapshot_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome Snap(const std::vector<std::string>& args) {
        std::string command = Quote(SPHERE_SNAPSHOT_PATH);
        for (const std::string& arg : args) {
            command += ' ';
            command += Quote(arg);
        }
        const fs::path errors = dir / "stderr.txt";
        command += " 2>" + Quote(errors.string()) + " >/dev/null";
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

TEST_F(Snapshot, BadArgumentsPrintTheUsageExitWithTwoAndWriteNothing) {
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
        EXPECT_NE(run.errors.find("usage: sphere-snapshot"), std::string::npos) << shown << "\n" << run.errors;
        EXPECT_FALSE(fs::exists(out)) << shown;
    }
}

TEST_F(Snapshot, AFileThatCannotBeWrittenGivesStatusOne) {
    const Outcome run = Snap({"--out", (dir / "no_such_folder" / "x.png").string()});
    EXPECT_EQ(run.status, 1);
    // One line that names the file once and says why.
    const std::string line = "sphere-snapshot: cannot write " + (dir / "no_such_folder" / "x.png").string() + ": ";
    EXPECT_EQ(run.errors.rfind(line, 0), 0u) << run.errors;
    EXPECT_EQ(run.errors.find("cannot", line.size()), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.find("usage"), std::string::npos);
}

}  // namespace
