#include "tests/debug/log_pipe_server.h"
#include "tests/support/accept_client.h"

namespace {

constexpr const char16_t* kPipePath = u"\\\\.\\pipe\\Log_ServerNamePipe";

} // namespace

std::vector<BYTE> LogPipeServer::Connection::Bytes() const {
    std::vector<BYTE> bytes;
    for (const Piece& piece : pieces) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

std::u16string LogPipeServer::Connection::Text() const {
    const std::vector<BYTE> bytes = Bytes();
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

std::vector<BYTE> RecordBytes(const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text + u'\0') {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

LogPipeServer::LogPipeServer(Behaviour behaviour, DWORD inBufferSize, DWORD instances)
    : behaviour_(behaviour) {
    for (DWORD i = 0; i < instances; ++i) {
        HANDLE pipe = CreateNamedPipeW(kPipePath, PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       instances, 0, inBufferSize, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            createError_ = GetLastError();
            Stop();
            return;
        }
        pipes_.push_back(pipe);
    }
    running_ = pipes_.size();
    for (HANDLE pipe : pipes_) {
        threads_.emplace_back([this, pipe] { Run(pipe); });
    }
}

LogPipeServer::~LogPipeServer() {
    Stop();
}

void LogPipeServer::Run(HANDLE pipe) {
    while (!stop_) {
        if (!testsupport::AcceptClient(pipe)) {
            break;
        }
        if (stop_) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        changed_.notify_all();
        Connection connection;
        if (behaviour_ == Behaviour::Read || behaviour_ == Behaviour::ReadAndCount) {
            std::vector<BYTE> buffer(64 * 1024);
            for (;;) {
                DWORD read = 0;
                if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                              nullptr)) {
                    break; // the client closed
                }
                if (behaviour_ == Behaviour::Read) {
                    connection.pieces.emplace_back(buffer.begin(), buffer.begin() + read);
                }
            }
        } else if (behaviour_ == Behaviour::NeverRead) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_.load(); });
        }
        DisconnectNamedPipe(pipe);
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(std::move(connection));
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

void LogPipeServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Listeners may be waiting for a client: be one until every one has noticed.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (running_ == 0) {
                break;
            }
        }
        HANDLE client =
            CreateFileW(kPipePath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
    for (HANDLE pipe : pipes_) {
        CloseHandle(pipe);
    }
    pipes_.clear();
}

bool LogPipeServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

bool LogPipeServer::WaitForAccepted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ > 0; });
}

std::vector<LogPipeServer::Connection> LogPipeServer::Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
}
