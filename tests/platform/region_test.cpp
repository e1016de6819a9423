// The invalid region built in one go from many rects: the same pixels as their union, in the
// toolkit's banded form, or left to the unions where the rects overlap.
#include <gtest/gtest.h>

#include <QRegion>
#include <random>
#include <vector>

#include "platform/qt/widget_access.h"

namespace {

// Whether the region's rects are bands from top to bottom, each band's rects left to right with
// gaps between them, as QRegion::setRects requires.
bool Banded(const QRegion& region) {
    const QRect* previous = nullptr;
    for (const QRect& rect : region) {
        if (previous != nullptr) {
            const bool bSameBand = rect.top() == previous->top() && rect.bottom() == previous->bottom();
            if (bSameBand ? rect.left() <= previous->right() + 1 : rect.top() <= previous->bottom())
                return false;
        }
        previous = &rect;
    }
    return true;
}

}  // namespace

TEST(InvalidRegion, HoldsWhatTheUnionHoldsInBands) {
    std::mt19937 rng(7);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const QRect bounds(0, 0, 400, 300);
    struct Shape {
        const char* name;
        int nTallShare;  // percent of stretches that span one shared band, as a step's seams do
    };
    for (const Shape shape : {Shape{"seams and newest rows", 90}, Shape{"scattered", 0}}) {
        SCOPED_TRACE(shape.name);
        for (int nCase = 0; nCase < 500; ++nCase) {
            // Stretches of the width, right to left, some touching, each with rows of its own or
            // the shared band's; some run past the bounds.
            const int yTop = uniform(-5, 100);
            const int yBottom = uniform(yTop + 1, 320);
            std::vector<RECT> rects;
            for (int x = 410; x > 0;) {
                const int nLeft = x - uniform(1, 12);
                if (uniform(0, 2) != 0) {
                    const bool bTall = uniform(0, 99) < shape.nTallShare;
                    const int y0 = bTall ? yTop : uniform(-5, 300);
                    const int y1 = bTall ? yBottom : uniform(y0 + 1, 310);
                    rects.push_back(RECT{nLeft, y0, x, y1});
                }
                x = nLeft - uniform(0, 1) * uniform(1, 6);
            }
            QRegion expected;
            for (const RECT& r : rects)
                expected += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top).intersected(bounds);
            const QRegion region = platform::qt::regionOf(rects.data(), rects.size(), bounds);
            if (expected.isEmpty()) {
                EXPECT_TRUE(region.isEmpty());
                continue;
            }
            ASSERT_FALSE(region.isEmpty()) << "case " << nCase << ": disjoint rects left to the unions";
            ASSERT_TRUE(Banded(region)) << "case " << nCase;
            ASSERT_TRUE((region ^ expected).isEmpty()) << "case " << nCase;
            // Regions made from it work as the toolkit's own do.
            const QRegion probe(QRect(uniform(0, 200), uniform(0, 150), 150, 100));
            ASSERT_TRUE(((region & probe) ^ (expected & probe)).isEmpty()) << "case " << nCase;
            ASSERT_TRUE(((region - probe) ^ (expected - probe)).isEmpty()) << "case " << nCase;
        }
    }
}

TEST(InvalidRegion, OverlappingRectsAreLeftToTheUnions) {
    const RECT rects[] = {{10, 10, 50, 50}, {40, 20, 80, 30}};
    EXPECT_TRUE(platform::qt::regionOf(rects, 2, QRect(0, 0, 100, 100)).isEmpty());
}
