#include "platform/windows/instance_lock.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>

#include "platform/windows/instance_message.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform::windows {

namespace {

using namespace std::chrono;

constexpr DWORD k_server_read_ms = 1000;
constexpr std::size_t k_max_message_bytes = k_max_instance_message_bytes;

// The calls used here report failure differently: CreateFileW and CreateNamedPipeW return
// INVALID_HANDLE_VALUE, OpenProcess and CreateEventW return null. Neither value is closed, but a
// UniqueHandle holding INVALID_HANDLE_VALUE still tests true, so pipe users must compare for it as
// well.
struct HandleCloser {
    void operator()(void* h) const noexcept {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
    std::wstring out(text);
    LocalFree(text);
    return out;
}

// Asks twice: the first call has no buffer and is expected to fail, yielding only the size. The
// TOKEN_USER at the front of the buffer holds a pointer to a SID stored further along in it, so
// the buffer must outlive every use of that SID.
std::optional<std::vector<unsigned char>> token_user(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
    return buffer;
}

// The SID of the user `process` runs as, as text.
std::wstring process_user_sid(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    auto user = token_user(raw);
    if (!user) return {};
    return sid_text(reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid);
}

// The owner of the object behind `handle`, as text. Only a process with the restore privilege
// can give an object an owner other than its own user or one of its owner groups, so a pipe
// owned by this user was made by this user; unlike the server process's token, the owner can be
// read also when that process runs elevated.
std::wstring object_owner_sid(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return {};
    std::wstring sid = sid_text(owner);
    LocalFree(descriptor);
    return sid;
}

// Gives an empty string when the process has gone or cannot be opened, which never equals a real
// SID, so the peer checks in serve_loop and forward then turn that peer away.
std::wstring process_user_sid(DWORD pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    return process_user_sid(process.get());
}

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
    const auto units = [](const std::string& utf8) {
        const std::wstring wide = widen(utf8);
        return std::u16string(wide.begin(), wide.end());
    };
    InstanceMessage message;
    for (const auto& arg : args) message.args.push_back(units(arg));
    message.cwd = units(cwd);
    return encode_instance_message(message);
}

struct Decoded {
    std::vector<std::string> args;
    std::string cwd;
};

std::optional<Decoded> decode(std::string_view bytes) {
    auto message = decode_instance_message(bytes);
    if (!message) return std::nullopt;
    const auto utf8 = [](const std::u16string& units) { return narrow(std::wstring(units.begin(), units.end())); };
    Decoded out;
    for (const auto& arg : message->args) out.args.push_back(utf8(arg));
    out.cwd = utf8(message->cwd);
    return out;
}

// One overlapped read or write on `pipe`, waited for at most `ms`; the bytes moved, or nothing.
std::optional<DWORD> overlapped_io(HANDLE pipe, bool write, void* data, DWORD size, DWORD ms,
                                   HANDLE stop = nullptr) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED io{};
    io.hEvent = event.get();
    DWORD moved = 0;
    const BOOL done = write ? WriteFile(pipe, data, size, &moved, &io) : ReadFile(pipe, data, size, &moved, &io);
    if (!done) {
        if (GetLastError() != ERROR_IO_PENDING) return std::nullopt;
        HANDLE waits[2] = {event.get(), stop};
        // The I/O event stands first because the lowest signalled index is returned: an operation
        // that finished just as the stop event was set still counts. Without a stop event only the
        // first entry is waited on.
        const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, ms);
        if (woke != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &io);
            // Cancelling only asks for the end. This call waits for it, since the system may use
            // `io` and the caller's buffer until then, and both can vanish once this function
            // returns.
            GetOverlappedResult(pipe, &io, &moved, TRUE);
            return std::nullopt;
        }
        if (!GetOverlappedResult(pipe, &io, &moved, FALSE)) return std::nullopt;
    }
    return moved;
}

}  // namespace

// GetCurrentProcess returns a pseudo handle, which needs no closing.
std::wstring current_user_sid() { return process_user_sid(GetCurrentProcess()); }

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& identifier, ForwardTiming timing) {
    std::unique_ptr<InstanceLock> lock(new InstanceLock());
    lock->m_timing = timing;
    const std::wstring sid = current_user_sid();
    if (sid.empty()) return std::unexpected(Error{"cannot tell which user this process runs as"});
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring id = widen(identifier);
    lock->m_pipe_name = L"\\\\.\\pipe\\" + id + L"." + std::to_wstring(session) + L"." + sid;
    // Owned by this user, only this user with full access, nothing inherited; labelled medium,
    // so that a copy at medium integrity may write to an elevated copy's objects.
    lock->m_sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")S:(ML;;NW;;;ME)";

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(lock->m_sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return std::unexpected(Error{"cannot make the security descriptor: " + error_text(GetLastError())});
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring mutex_name = L"Local\\" + id;
    lock->m_mutex = CreateMutexW(&attributes, FALSE, mutex_name.c_str());
    DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!lock->m_mutex && code == ERROR_ACCESS_DENIED) {
        // The mutex exists but not for full access (made by an elevated copy, or without the
        // label): a copy is running, which waiting on the mutex is enough to tell.
        lock->m_mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
        if (lock->m_mutex) code = ERROR_ALREADY_EXISTS;
    }
    if (!lock->m_mutex) {
        // Another user's object of that name in this session: no copy of ours can be reached.
        return std::unexpected(Error{"cannot create the instance mutex: " + error_text(code)});
    }
    lock->m_remote = code == ERROR_ALREADY_EXISTS;
    lock->m_grant_foreground = [](unsigned long process_id) { AllowSetForegroundWindow(process_id); };
    return lock;
}

// The order matters: the thread waits on the stop event, so the event is closed only after the
// join. The mutex goes last, so the name stays taken until the pipe has stopped being served.
InstanceLock::~InstanceLock() {
    if (m_stop_event) SetEvent(m_stop_event);
    if (m_server.joinable()) m_server.join();
    if (m_stop_event) CloseHandle(m_stop_event);
    if (m_mutex) CloseHandle(m_mutex);
}

Result<> InstanceLock::serve(CommandLineHandler handler) {
    if (m_remote) return std::unexpected(Error{"another copy is running"});
    if (m_server.joinable()) return std::unexpected(Error{"already serving"});
    m_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop_event) return std::unexpected(Error{"cannot create an event: " + error_text(GetLastError())});
    m_server = std::thread([this, handler = std::move(handler)]() mutable noexcept {
        try {
            serve_loop(handler);
        } catch (...) {
            std::cerr << "[instance] the instance pipe stopped\n";
        }
    });
    return {};
}

namespace {

// One client of the pipe, on a thread of its own: reads its command line within the client's
// own deadline, hands it to `handler`, answers, and lets it go.
void serve_client(HANDLE pipe, HANDLE stop, const std::wstring& own_sid,
                  const InstanceLock::CommandLineHandler& handler) {
    // Only a process of this user may hand over a command line.
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe, &client) || process_user_sid(client) != own_sid) return;
    std::string message;
    std::string buffer(4096, '\0');
    bool complete = false;
    const auto deadline = steady_clock::now() + milliseconds(k_server_read_ms);
    while (message.size() <= k_max_message_bytes) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        auto got = overlapped_io(pipe, false, buffer.data(), static_cast<DWORD>(buffer.size()),
                                 static_cast<DWORD>(left), stop);
        if (!got) {
            complete = GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_MORE_DATA;
            break;
        }
        message.append(buffer.data(), *got);
        // A pipe has no half close, so the message is complete when it decodes.
        if (decode(message)) {
            complete = true;
            break;
        }
    }
    unsigned char answer = 0;
    if (complete) {
        if (auto decoded = decode(message); decoded && within_forwarding_limits(decoded->args, decoded->cwd)) {
            if (handler) handler(std::move(decoded->args), std::move(decoded->cwd));
            answer = 1;
        } else {
            std::cerr << "[instance] ignored a forwarded command line over the size limits\n";
        }
    }
    overlapped_io(pipe, true, &answer, 1, k_server_read_ms, stop);
    FlushFileBuffers(pipe);
}

}  // namespace

void InstanceLock::serve_loop(const CommandLineHandler& handler) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(m_sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring own_sid = current_user_sid();
    const auto make_instance = [&](bool first) {
        HANDLE made = CreateNamedPipeW(
            m_pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 4096,
            4096, 0, &attributes);
        return UniqueHandle(made == INVALID_HANDLE_VALUE ? nullptr : made);
    };

    // Clients being served, each on its thread; the finished ones are joined as the loop goes.
    struct Client {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Client> clients;
    const auto join_finished = [&clients] {
        std::erase_if(clients, [](Client& client) {
            if (!client.done->load()) return false;
            client.thread.join();
            return true;
        });
    };

    // The first instance makes the name ours; from then on one instance of ours is always open.
    UniqueHandle listening = make_instance(true);
    if (!listening) std::cerr << "[instance] cannot open the instance pipe\n";  // someone else has its name
    while (listening) {
        join_finished();
        UniqueHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED io{};
        io.hEvent = connected.get();
        if (!ConnectNamedPipe(listening.get(), &io)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_PENDING) {
                HANDLE waits[2] = {m_stop_event, connected.get()};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                    CancelIoEx(listening.get(), &io);
                    DWORD ignored = 0;
                    GetOverlappedResult(listening.get(), &io, &ignored, TRUE);
                    break;  // stopping
                }
                DWORD ignored = 0;
                if (!GetOverlappedResult(listening.get(), &io, &ignored, FALSE)) {
                    DisconnectNamedPipe(listening.get());
                    continue;
                }
            } else if (code != ERROR_PIPE_CONNECTED) {
                DisconnectNamedPipe(listening.get());
                continue;
            }
        }
        // The next instance is made while this one is still open, so the name is never free.
        UniqueHandle next = make_instance(false);
        if (!next) {
            // No room for another instance now: serve this client here and listen on it again.
            serve_client(listening.get(), m_stop_event, own_sid, handler);
            DisconnectNamedPipe(listening.get());
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([this, pipe = std::move(listening), done, &own_sid, &handler]() noexcept {
            try {
                serve_client(pipe.get(), m_stop_event, own_sid, handler);
            } catch (...) {
                std::cerr << "[instance] serving a later launch failed\n";
            }
            DisconnectNamedPipe(pipe.get());
            done->store(true);
        });
        clients.push_back(Client{std::move(thread), std::move(done)});
        listening = std::move(next);
    }
    for (auto& client : clients) client.thread.join();
    LocalFree(descriptor);
}

Forwarded InstanceLock::forward(const std::vector<std::string>& args, const std::string& cwd) const {
    const auto deadline = steady_clock::now() + m_timing.budget;
    std::string message = encode(args, cwd);
    const std::wstring own_sid = current_user_sid();
    for (int attempt = 0; attempt < m_timing.attempts; ++attempt) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        UniqueHandle pipe(CreateFileW(m_pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                      nullptr));
        if (!pipe || pipe.get() == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_PIPE_BUSY) {
                WaitNamedPipeW(m_pipe_name.c_str(), static_cast<DWORD>(std::min<long long>(left, m_timing.pause.count())));
                continue;
            }
            if (code != ERROR_FILE_NOT_FOUND) return Forwarded::Failed;
            Sleep(static_cast<DWORD>(m_timing.pause.count()));  // the running copy is still starting
            continue;
        }
        // Hand the command line only to a pipe this user made, and let its server come forward.
        ULONG server = 0;
        if (!GetNamedPipeServerProcessId(pipe.get(), &server) || object_owner_sid(pipe.get()) != own_sid)
            return Forwarded::Failed;
        if (m_grant_foreground) m_grant_foreground(server);
        const auto budget_left = [&] {
            return static_cast<DWORD>(std::max<long long>(1, duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
        };
        auto sent = overlapped_io(pipe.get(), true, message.data(), static_cast<DWORD>(message.size()), budget_left());
        if (!sent || *sent != message.size()) return Forwarded::NoAnswer;
        unsigned char answer = 0;
        auto got = overlapped_io(pipe.get(), false, &answer, 1, budget_left());
        if (!got || *got != 1) return Forwarded::NoAnswer;
        return answer == 1 ? Forwarded::Answered : Forwarded::NoAnswer;
    }
    return Forwarded::Unreachable;
}

}  // namespace quorvane::platform::windows
