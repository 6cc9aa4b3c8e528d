#pragma once

// A pass over a long range in parts that run at once, one per processor up to eight: one thread
// alone waits on memory for most of the time.

#include <algorithm>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace core {

// How many parts a pass over `items` items runs in, each at least `per_part` long.
inline std::size_t parts_for(std::size_t items, std::size_t per_part)
{
    const std::size_t processors = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    return std::clamp<std::size_t>(items / per_part, 1, processors);
}

// Runs work(p, from, to) for each of `parts` equal ranges of [0, items) at once, the first on
// this thread; an exception thrown by any of them comes out here once all are done.
template <typename Work>
void in_parts(std::size_t items, std::size_t parts, Work&& work)
{
    auto begin = [&](std::size_t p) { return items * p / parts; };
    std::vector<std::future<void>> others;
    for (std::size_t p = 1; p < parts; ++p)
        others.push_back(std::async(std::launch::async, [&, p] { work(p, begin(p), begin(p + 1)); }));
    work(0, 0, begin(1));
    for (auto& other : others)
        other.get();
}

} // namespace core
