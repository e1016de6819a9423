// metrovo-render-strip end to end: a generated track in, the window's picture and readout out.
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "tests/support/signals.h"

TEST(RenderStrip, WritesThePictureOfATrackAndPrintsItsReadout) {
    const std::string dir = ::testing::TempDir();
    const std::string raw = dir + "render_strip_120.raw";
    const std::string png = dir + "render_strip_120.png";
    const std::string log = dir + "render_strip_120.txt";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int16_t sample : testsig::ClickTrack(120, 20)) {
            const char bytes[2] = {static_cast<char>(sample & 0xFF), static_cast<char>((sample >> 8) & 0xFF)};
            out.write(bytes, 2);
        }
    }
    std::remove(png.c_str());
    const std::string command = std::string("timeout 120 ") + METROVO_RENDER_STRIP + " --raw --width 400 --height 150 " +
                                raw + " " + png + " > " + log;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(log);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("readout 120.0"), std::string::npos) << printed;

    const QImage image(QString::fromStdString(png));
    ASSERT_EQ(image.size(), QSize(400, 150));
    // The thumps on the beat fold into one lit line across the picture.
    int nLitColumns = 0;
    for (int x = 0; x < 400; ++x) {
        bool bLit = false;
        for (int y = 40; y < 150 && !bLit; ++y)
            bLit = qRed(image.pixel(x, y)) > 100;
        nLitColumns += bLit ? 1 : 0;
    }
    EXPECT_GT(nLitColumns, 100);
}
