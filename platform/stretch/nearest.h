// Nearest-sample stretching of pictures, as presenting does it: each
// destination pixel takes the source pixel under its centre. Shared by the
// device's resolve straight into a window and the window's own present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stretch {

// The source index under the centre of destination pixel i, when n source
// pixels are stretched over d: floor((i + ½)·n/d), always in 0…n−1 for i < d.
constexpr int NearestSample(int i, int n, int d) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * n / (2 * static_cast<std::int64_t>(d)));
}

// The columns of a stretch of `n` source columns starting at `first` over
// `d` destination columns, made once per geometry: each destination
// column's source column, and runs of destination columns whose source
// columns follow one another, so that a destination a little smaller than
// the source (a window frame took a few pixels) is a few copies per row
// rather than a gather per pixel. With `band` > 0 no run crosses a multiple
// of `band` source columns, and each band met has its range of destination
// columns and of runs.
class ColumnPlan {
public:
    struct Run {
        int to, from, length;
    };

    // Makes the plan unless it is already this one (std::bad_alloc).
    void Make(int first, int n, int d, int band) {
        if (first == first_ && n == n_ && d == d_ && band == band_) return;
        first_ = n_ = d_ = band_ = -1;  // until complete
        source_.resize(static_cast<std::size_t>(d));
        runs_.clear();
        bandColumn_.clear();
        bandRun_.clear();
        firstBand_ = band > 0 ? (first + NearestSample(0, n, d)) / band : 0;
        for (int c = 0; c < d; ++c) {
            const int x = first + NearestSample(c, n, d);
            source_[static_cast<std::size_t>(c)] = x;
            // The source column only grows with the destination's, so a
            // band's destination columns are contiguous; one it skips is empty.
            const int b = band > 0 ? x / band - firstBand_ : 0;
            while (b >= static_cast<int>(bandColumn_.size())) {
                bandColumn_.push_back(c);
                bandRun_.push_back(runs_.size());
            }
            Run* last = runs_.empty() ? nullptr : &runs_.back();
            if (last != nullptr && last->from + last->length == x && (band <= 0 || last->from / band == x / band))
                ++last->length;
            else
                runs_.push_back(Run{c, x, 1});
        }
        bandColumn_.push_back(d);
        bandRun_.push_back(runs_.size());
        // Source columns up to a destination column's source, and past the
        // column before's, reach that destination column first.
        reach_.assign(static_cast<std::size_t>(n) + 1, d);
        for (int c = 0, v = 0; c < d; ++c)
            for (; v <= source_[static_cast<std::size_t>(c)] - first; ++v) reach_[static_cast<std::size_t>(v)] = c;
        first_ = first;
        n_ = n;
        d_ = d;
        band_ = band;
    }

    int source(int c) const { return source_[static_cast<std::size_t>(c)]; }
    // Every destination column's source column, from column 0.
    const int* sources() const { return source_.data(); }
    // The first destination column whose source column is `value` or more
    // (d when none): the destination columns that sample source columns
    // [lo, hi) are [reach(lo), reach(hi)).
    int reach(int value) const {
        if (value <= first_) return 0;
        if (value >= first_ + n_) return d_;
        return reach_[static_cast<std::size_t>(value - first_)];
    }
    // Every source column of the n has a destination column (d >= n).
    bool enlarges() const { return d_ >= n_; }
    // Short runs (enlarging, or shrinking by much) gather faster than they copy.
    bool gather() const { return runs_.size() * 16 > static_cast<std::size_t>(d_); }
    const std::vector<Run>& runs() const { return runs_; }

    // Bands met, counted from the first: band firstBand() + k covers
    // destination columns [bandColumn(k), bandColumn(k + 1)) and runs
    // [bandRun(k), bandRun(k + 1)).
    int firstBand() const { return firstBand_; }
    std::size_t bands() const { return bandColumn_.size() - 1; }
    int bandColumn(std::size_t k) const { return bandColumn_[k]; }
    std::size_t bandRun(std::size_t k) const { return bandRun_[k]; }

private:
    int first_ = -1, n_ = -1, d_ = -1, band_ = -1;
    int firstBand_ = 0;
    std::vector<int> source_;
    std::vector<int> reach_;  // reach(first + k) for k in 0 .. n
    std::vector<Run> runs_;
    std::vector<int> bandColumn_;
    std::vector<std::size_t> bandRun_;
};

}  // namespace stretch
