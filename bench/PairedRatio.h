#pragma once

// Ratios that hold on a noisy machine: ours and an anchor measured in interleaved pairs
// (ours, anchor, ours, anchor, ...), each side repeated until it took a second or more so
// scheduling noise is small against it; the median of the pairs' ratios counts and the
// spread is printed with it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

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

struct PairResult {
    std::vector<double> ratios;
    double median = 0;
    double lo = 0;
    double hi = 0;
    bool ok = true;
};

// aOurs and aAnchor run one measurement each and return its seconds (negative: failed).
// Each side of a pair repeats its run until kMinSideSeconds have passed; the ratio of a
// pair is aRatio(ours' mean seconds per run, the anchor's).
inline PairResult RunPairs(const char *aName, int aPairs, const std::function<double()> &aOurs,
                           const std::function<double()> &aAnchor,
                           const std::function<double(double, double)> &aRatio) {
    PairResult r;
    // One of each first, unmeasured: it warms caches.
    if (aOurs() < 0 || aAnchor() < 0) {
        r.ok = false;
        return r;
    }
    auto side = [&r](const std::function<double()> &run, int &runs) {
        double total = 0;
        runs = 0;
        while (r.ok && (runs == 0 || total < kMinSideSeconds)) {
            const double s = run();
            r.ok = r.ok && s >= 0;
            total += s;
            ++runs;
        }
        return total;
    };
    for (int pair = 1; pair <= std::max(aPairs, kMinPairs); ++pair) {
        int oursRuns = 0, anchorRuns = 0;
        const double ours = side(aOurs, oursRuns);
        const double anchor = side(aAnchor, anchorRuns);
        if (!r.ok)
            break;
        const double ratio = aRatio(ours / oursRuns, anchor / anchorRuns);
        r.ratios.push_back(ratio);
        std::printf("%s pair %d: ours %.3f s (%d runs), anchor %.3f s (%d runs), ratio %.3f\n",
                    aName, pair, ours, oursRuns, anchor, anchorRuns, ratio);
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

// Loopback only: a proxy from the environment would stand between the sides.
inline void DropProxyEnvironment() {
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

// A file of pseudo-random bytes (nothing on the way can compress it).
inline bool WriteNoiseFile(const QString &aPath, qint64 aMiB) {
    QFile f(aPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < aMiB; ++i) {
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        if (f.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace bench
