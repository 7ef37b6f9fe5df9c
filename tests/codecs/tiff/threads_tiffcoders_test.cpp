// The TIFF coders on several threads at once, as strips decode on job threads: each
// thread's rows equal the ones decoded alone (no state shared between strips).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tiff_coder_support.h"

using namespace tiffctest;

TEST(TiffCodersThreads, StripsDecodeInParallel)
{
    struct TJob {
        int w, h;
        bool fax;
        TBytes src;
        std::string strip;
    };
    std::vector<TJob> jobs;
    for (int i = 0; i < 4; ++i) {
        const int w = 200 + 37 * i, h = 60;
        TBytes grey(size_t(w) * size_t(h));
        uint32_t s = uint32_t(i + 1);
        for (size_t k = 0; k < grey.size(); ++k)
            grey[k] = uint8_t((k % size_t(w)) / 5 + ((NextRandom(s) & 15) == 0 ? NextRandom(s) : 0));
        jobs.push_back({w, h, false, grey, EncodeLZWStrips(grey, w, h, h)[0]});
        const TBytes page = MakeBilevel(TPattern::Text, w, h, uint32_t(i));
        jobs.push_back({w, h, true, MaskPadding(page, w), EncodeFaxStrip(TFax::G4, page, w, 0, h, 1 + (i & 1))});
    }
    std::vector<int> bad(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs.size(); ++j)
        threads.emplace_back([&, j] {
            const TJob& job = jobs[j];
            const int fillOrder = 1 + (int(j / 2) & 1);
            for (int round = 0; round < 30; ++round) {
                TBytes out;
                if (job.fax)
                    out = DecodeFaxStrip(TFax::G4, job.strip, job.w, job.h, fillOrder);
                else if (!DecodeLZWStrip(job.strip, job.w, job.h, out))
                    out.clear();
                bad[j] += out != job.src;
            }
        });
    for (auto& t : threads)
        t.join();
    for (size_t j = 0; j < jobs.size(); ++j)
        EXPECT_EQ(bad[j], 0) << j;
}
