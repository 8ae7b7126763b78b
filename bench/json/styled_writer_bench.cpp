// Lays out a response document of N domain names; the time should grow linearly with N.
#include "tests/json/response_document.h"
#include "json/styled_writer.h"
#include "json/value.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Names run "DOMAIN-0", "DOMAIN-1", and so on, growing with the digits; at 100,000 the longest has
// 12 characters.
std::vector<std::u16string> domainNames(std::size_t count) {
    std::vector<std::u16string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string digits = std::to_string(i);
        names.push_back(u"DOMAIN-" + std::u16string(digits.begin(), digits.end()));
    }
    return names;
}

void writeResponse(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    // The document is built once, outside the timed loop, so only the layout is measured.
    const Json::Value root = pellorin_test::buildResponse(0, domainNames(count));
    Json::StyledWriter writer;
    std::size_t written = 0;
    for (auto _ : state) {
        const std::u16string text = writer.write(root);
        written = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    // This is the length of the last output, which is the same on every iteration because the root
    // never changes.
    state.counters["code_units"] = static_cast<double>(written);
    // Together with Complexity(oN), this lets the library fit a linear curve across the two sizes.
    state.SetComplexityN(state.range(0));
}

BENCHMARK(writeResponse)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
