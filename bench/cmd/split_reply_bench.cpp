// Splitting a domain-list reply the way the NT-domain query does: line feeds, a 260-character
// buffer per token, each name appended to a list. 10x the lines should cost about 10x.
#include "cmd/cmd_protocol.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::u16string MakeReply(std::int64_t lines) {
    std::string narrow;
    for (std::int64_t i = 0; i < lines; ++i) {
        narrow.append("DOMAIN-").append(std::to_string(i)).push_back('\n');
    }
    return std::u16string(narrow.begin(), narrow.end());
}

void SplitInto(const std::u16string& reply, std::vector<std::u16string>& names) {
    CCmdProtocol record(reply.data(), static_cast<std::uint32_t>(reply.size() * 2), nullptr);
    record.m_strSeparator = u'\n';
    char16_t name[260];
    for (;;) {
        TokenBuffer token{name, 260};
        record.GetNextToken(CopyTokenToBuffer, &token);
        if (name[0] == u'\0') {
            break;
        }
        names.emplace_back(name);
    }
}

// As the query runs: a fresh list per reply. At 100,000 lines the list's storage is large
// enough that the allocator maps fresh pages for it, so the kernel's page faults show here.
void BM_SplitReplyFreshList(benchmark::State& state) {
    const std::u16string reply = MakeReply(state.range(0));
    for (auto _ : state) {
        std::vector<std::u16string> names;
        SplitInto(reply, names);
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same split into a list whose storage is kept between replies: the record's own cost.
void BM_SplitReplyWarmList(benchmark::State& state) {
    const std::u16string reply = MakeReply(state.range(0));
    std::vector<std::u16string> names;
    for (auto _ : state) {
        names.clear();
        SplitInto(reply, names);
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SplitReplyFreshList)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitReplyWarmList)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

} // namespace
