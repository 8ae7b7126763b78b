// How the layer makes the tick count, sleeping, process ids, the module path, module loading
// and security descriptors of POSIX ones.
#include "platform/win32/test_hooks.h"
#include "platform/win32/win32.h"
#include "tests/win32/pipe_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class TickCount : public ::testing::Test {
protected:
    void TearDown() override { win32_test::UseRealTickCount(); }
};

TEST_F(TickCount, TestsSetItAndStepItWithoutSleeping) {
    struct Step {
        DWORD advance;
        DWORD expected;
    };
    win32_test::SetTickCount(4294967000u);
    EXPECT_EQ(GetTickCount(), 4294967000u);
    const Step steps[] = {{0, 4294967000u}, {295, 4294967295u}, {1, 0u}, {5000, 5000u}};
    for (const Step& s : steps) {
        win32_test::AdvanceTickCount(s.advance);
        EXPECT_EQ(GetTickCount(), s.expected) << "after +" << s.advance;
    }
}

TEST_F(TickCount, RealCountIsMillisecondsOfTheMonotonicClock) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto expected =
        static_cast<DWORD>(static_cast<unsigned long long>(now.tv_sec) * 1000 +
                           static_cast<unsigned long long>(now.tv_nsec) / 1000000);
    EXPECT_LE(GetTickCount() - expected, 50u);
    const DWORD before = GetTickCount();
    Sleep(30);
    const DWORD elapsed = GetTickCount() - before;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 2000u);
}

TEST_F(TickCount, AdvancingTheRealCountStartsFromNow) {
    const DWORD now = GetTickCount();
    win32_test::AdvanceTickCount(5000);
    EXPECT_LE(GetTickCount() - now - 5000, 50u);
    win32_test::UseRealTickCount();
    EXPECT_LE(GetTickCount() - now, 1000u);
}

// Sleep(0) only gives up the time slice; a writer that pauses "0 ms" between messages must
// not pay a timer each time (some 60-90 us of slack). A timer puts the thread to sleep, a
// voluntary switch; giving up the slice to a busy neighbour is an involuntary one.
TEST(Sleep, ZeroReturnsWithoutATimer) {
    constexpr int kCalls = 200;
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    for (int i = 0; i < kCalls; ++i) {
        Sleep(0);
    }
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, kCalls / 4);
}

TEST(Ids, ProcessIdIsTheKernels) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

// The ids are kept once asked for: a forked child must not go on with its parent's.
TEST(Ids, AForkedChildHasItsOwn) {
    const DWORD parentPid = GetCurrentProcessId();
    const DWORD parentTid = GetCurrentThreadId();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const DWORD ids[2] = {GetCurrentProcessId(), GetCurrentThreadId()};
        _exit(write(report[1], ids, sizeof ids) == static_cast<ssize_t>(sizeof ids) ? 0 : 1);
    }
    close(report[1]);
    DWORD ids[2] = {};
    EXPECT_EQ(read(report[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(ids[0], static_cast<DWORD>(child));
    EXPECT_EQ(ids[1], static_cast<DWORD>(child)); // a one-thread process: its thread's id is its own
    EXPECT_NE(ids[0], parentPid);
    EXPECT_NE(ids[1], parentTid);
    EXPECT_EQ(GetCurrentProcessId(), parentPid);
}

class ProcessIds : public win32test::PipeTest {};

TEST_F(ProcessIds, AnotherProcessHasItsOwnIds) {
    auto peer = StartPeer({"ids"});
    ASSERT_EQ(peer->Wait(std::chrono::seconds(10)), 0);
    std::istringstream out(peer->Stdout());
    std::string word;
    DWORD pid = 0, tid = 0;
    int realPid = 0;
    out >> word >> pid >> tid >> realPid;
    EXPECT_EQ(word, "ids");
    EXPECT_EQ(pid, static_cast<DWORD>(realPid));
    EXPECT_EQ(pid, static_cast<DWORD>(peer->Pid()));
    EXPECT_NE(pid, GetCurrentProcessId());
    EXPECT_NE(tid, GetCurrentThreadId());
}

class ModuleFileName : public ::testing::Test {
protected:
    void TearDown() override { win32_test::UseRealModuleFileName(); }
};

TEST_F(ModuleFileName, IsTheExecutableInWindowsForm) {
    char real[4096];
    const ssize_t n = readlink("/proc/self/exe", real, sizeof real - 1);
    ASSERT_GT(n, 0);
    std::string expected = "C:" + std::string(real, static_cast<std::size_t>(n));
    std::replace(expected.begin(), expected.end(), '/', '\\');

    char path[4096];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::string(path), expected);
    EXPECT_EQ(std::string(path).find('/'), std::string::npos);
    // The trace facility takes the name after the last backslash.
    EXPECT_EQ(expected.substr(expected.rfind('\\') + 1), "win32_contract_test");
}

TEST_F(ModuleFileName, ShortBufferIsCutAndTerminated) {
    win32_test::SetModuleFileName("C:\\A\\B\\prog.exe");
    char path[8];
    std::fill(std::begin(path), std::end(path), '#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(path), "C:\\A\\B\\");
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, 0), 0u);
}

TEST_F(ModuleFileName, TestsChooseThePathOrAFailure) {
    char path[64];
    win32_test::SetModuleFileName("C:\\A\\B\\prog.exe");
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 15u);
    EXPECT_STREQ(path, "C:\\A\\B\\prog.exe");
    win32_test::SetModuleFileName(nullptr);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    win32_test::UseRealModuleFileName();
    EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
}

TEST(Modules, LoadFindAndFree) {
    HMODULE m = LoadLibraryA("libm.so.6");
    ASSERT_NE(m, nullptr);
    FARPROC proc = GetProcAddress(m, "cos");
    ASSERT_NE(proc, nullptr);
    double (*cosine)(double) = nullptr;
    std::memcpy(&cosine, &proc, sizeof proc);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    EXPECT_EQ(GetProcAddress(m, "no_such_function_here"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    char path[4096];
    ASSERT_GT(GetModuleFileNameA(m, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path).rfind("C:\\", 0), 0u) << path;

    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(m, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SecurityDescriptors, NullDaclIsRecorded) {
    SECURITY_DESCRIPTOR sd;
    std::memset(&sd, 0xAB, sizeof sd);
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_EQ(sd.Revision, SECURITY_DESCRIPTOR_REVISION);
    EXPECT_EQ(sd.Dacl, nullptr);
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_NE(sd.Control & 0x0004, 0); // SE_DACL_PRESENT
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetSecurityDescriptorDacl(nullptr, TRUE, nullptr, FALSE));
}

} // namespace
