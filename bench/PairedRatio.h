#pragma once

// Ratios that hold on a noisy machine: ours and an anchor measured in interleaved pairs
// (ours, anchor, ours, anchor, ...), each side repeated until it took a second or more so
// scheduling noise is small against it; the median of the pairs' ratios counts and the
// spread is printed with it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

inline constexpr int kMinPairs = 7;
inline constexpr double kMinSideSeconds = 1.0;

inline double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How often one run must repeat for a side to last kMinSideSeconds.
inline int RepeatsFor(double aSecondsOfOneRun) {
    if (aSecondsOfOneRun <= 0)
        return 1;
    return std::max(1, int(std::ceil(kMinSideSeconds / aSecondsOfOneRun)));
}

struct PairResult {
    std::vector<double> ratios;
    double median = 0;
    double lo = 0;
    double hi = 0;
    bool ok = true;
};

// aOurs and aAnchor run one measurement each and return its seconds (negative: failed).
// The ratio of a pair is aRatio(ours seconds, anchor seconds) over the repeated sides.
inline PairResult RunPairs(const char *aName, int aPairs, const std::function<double()> &aOurs,
                           const std::function<double()> &aAnchor,
                           const std::function<double(double, double)> &aRatio) {
    PairResult r;
    // One of each first, unmeasured: it warms caches and sizes the repetitions.
    const double o0 = aOurs();
    const double a0 = aAnchor();
    if (o0 < 0 || a0 < 0) {
        r.ok = false;
        return r;
    }
    const int repeats = RepeatsFor(std::min(o0, a0));
    for (int pair = 1; pair <= std::max(aPairs, kMinPairs); ++pair) {
        double ours = 0, anchor = 0;
        for (int i = 0; i < repeats && r.ok; ++i) {
            const double s = aOurs();
            r.ok = r.ok && s >= 0;
            ours += s;
        }
        for (int i = 0; i < repeats && r.ok; ++i) {
            const double s = aAnchor();
            r.ok = r.ok && s >= 0;
            anchor += s;
        }
        if (!r.ok)
            break;
        const double ratio = aRatio(ours, anchor);
        r.ratios.push_back(ratio);
        std::printf("%s pair %d: ours %.3f s, anchor %.3f s (%d run%s each), ratio %.3f\n", aName,
                    pair, ours, anchor, repeats, repeats == 1 ? "" : "s", ratio);
        std::fflush(stdout);
    }
    if (!r.ratios.empty()) {
        r.median = Median(r.ratios);
        r.lo = *std::min_element(r.ratios.begin(), r.ratios.end());
        r.hi = *std::max_element(r.ratios.begin(), r.ratios.end());
    }
    std::printf("%s: median ratio %.3f over %zu pairs, spread %.3f-%.3f\n", aName, r.median,
                r.ratios.size(), r.lo, r.hi);
    return r;
}

} // namespace bench
