// The cost of one dbg_Trace: with a log server listening (open, one record, close), and with
// the route off (the gate alone).
#include "debug/dbg_State.h"
#include "debug/dbg_Trace.h"
#include "platform/win32/test_hooks.h"
#include "tests/debug/log_pipe_server.h"
#include "tests/support/pipe_dir.h"

#include <benchmark/benchmark.h>

namespace {

void BM_TraceToListeningServer(benchmark::State& state) {
    testsupport::ScopedPipeDir pipeDir;
    LogPipeServer server(LogPipeServer::Behaviour::ReadAndCount, 4096, 2);
    if (!server.Created()) {
        state.SkipWithError("cannot create the log server's pipe");
        return;
    }
    g_bLogServerOn = 1;
    std::size_t sent = 0;
    for (auto _ : state) {
        dbg_Trace(5, u".\\pipe_Util", 73, u"[PipeSendAndRecvW] pipe send failed!. err=%d", 232);
        // Untimed: let the stand-in finish this client, so the next finds an instance listening.
        state.PauseTiming();
        server.WaitForConnections(++sent);
        state.ResumeTiming();
    }
    if (g_bLogServerOn == 0) {
        state.SkipWithError("a trace failed to reach the log server");
    }
    server.Stop();
}

void BM_TraceRouteOff(benchmark::State& state) {
    // Off since a failure "now" on a clock that stands still: the check never passes.
    win32_test::SetTickCount(1000);
    g_bLogServerOn = 0;
    g_nGateCalls = 0;
    g_dwLastFailTick = 1000;
    for (auto _ : state) {
        dbg_Trace(5, u".\\pipe_Util", 73, u"[PipeSendAndRecvW] pipe send failed!. err=%d", 232);
    }
    if (g_bLogServerOn != 0) {
        state.SkipWithError("the route came back on");
    }
    g_bLogServerOn = 1;
    win32_test::UseRealTickCount();
}

BENCHMARK(BM_TraceToListeningServer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TraceRouteOff);

} // namespace
