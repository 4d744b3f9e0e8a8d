// Verification of a 256 MiB update artifact, prehashed ("ED") and legacy ("Ed"), beside
// `minisign -V` on the same files in the same run.
//
//   update_verify_bench [--rounds N] [--size BYTES] [--dir DIR]
//
// It makes a key and both signatures with the minisign tool, then runs the rounds with the
// four measurements interleaved, so a busy machine weighs on all of them alike, and prints the
// median of each and the ratio to the tool. "memory" verifies the bytes already in memory (the
// download step); "file" first reads the artifact into memory (the install step), as the tool
// does. The goal: at most 1.05x the tool's time for each form.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_updates/verify.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvane::desktop_updates::verify_artifact;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "update_verify_bench: %s\n", what.c_str());
    std::exit(1);
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// The whole file in one buffer that is not zeroed first, as the install step reads it back.
struct Loaded {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
};
Loaded load(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0) die("cannot stat " + path.string());
    Loaded out{std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(st.st_size)),
               static_cast<std::size_t>(st.st_size)};
    std::size_t done = 0;
    while (done < out.size) {
        auto got = ::read(fd, out.bytes.get() + done, out.size - done);
        if (got <= 0) die("cannot read " + path.string());
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return out;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double timed_ms(F&& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::size_t size = 268'435'456;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--size") size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--dir") base = argv[i + 1];
        else die("unknown option " + std::string(flag));
    }
    if (sodium_init() < 0) die("libsodium failed to initialise");

    std::string pattern = (base / "quorvane-verify-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("mkdtemp failed");
    const fs::path dir = pattern;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    const std::string minisign = QUORVANE_MINISIGN;
    const auto artifact_path = dir / "artifact";
    {
        std::string bytes(size, '\0');
        const unsigned char seed[randombytes_SEEDBYTES] = {2, 5, 6};
        randombytes_buf_deterministic(bytes.data(), bytes.size(), seed);
        std::ofstream(artifact_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }
    const auto pub = dir / "key.pub", key = dir / "key";
    if (run({minisign, "-G", "-W", "-p", pub.string(), "-s", key.string()}) != 0) die("minisign -G failed");
    const std::string comment = "timestamp:1766000000\tfile:artifact\tversion:1.3.4";
    struct Form {
        const char* name;
        fs::path signature;
        std::vector<std::string> sign_flags;
        std::vector<double> memory, file, tool;
    };
    std::vector<Form> forms{{"prehashed", dir / "prehashed.minisig", {}, {}, {}, {}},
                            {"legacy", dir / "legacy.minisig", {"-l"}, {}, {}, {}}};
    for (auto& form : forms) {
        std::vector<std::string> args{minisign, "-S", "-s", key.string(), "-m", artifact_path.string(),
                                      "-x", form.signature.string(), "-t", comment};
        args.insert(args.end(), form.sign_flags.begin(), form.sign_flags.end());
        if (run(args) != 0) die("minisign -S failed");
    }

    const std::string pubkey = base64(read_text(pub));
    const auto in_memory = load(artifact_path);
    for (int round = 0; round < rounds + 1; ++round) {  // round 0 warms caches and is not counted
        for (auto& form : forms) {
            const std::string signature = base64(read_text(form.signature));
            auto check = [&](std::span<const std::byte> bytes) {
                if (!verify_artifact({.pubkey = pubkey, .signature = signature, .version = "1.3.4"}, bytes))
                    die(std::string("verification failed: ") + form.name);
            };
            double memory = timed_ms([&] { check({in_memory.bytes.get(), in_memory.size}); });
            double file = timed_ms([&] {
                auto loaded = load(artifact_path);
                check({loaded.bytes.get(), loaded.size});
            });
            double tool = timed_ms([&] {
                if (run({minisign, "-V", "-q", "-p", pub.string(), "-m", artifact_path.string(), "-x",
                         form.signature.string()}) != 0)
                    die(std::string("minisign -V failed: ") + form.name);
            });
            if (round == 0) continue;
            form.memory.push_back(memory);
            form.file.push_back(file);
            form.tool.push_back(tool);
        }
    }

    std::printf("artifact %zu bytes, %d rounds, medians in ms\n", size, rounds);
    std::printf("%-10s %12s %12s %12s %12s %12s\n", "form", "memory", "file", "minisign -V",
                "memory/tool", "file/tool");
    for (const auto& form : forms) {
        double memory = median(form.memory), file = median(form.file), tool = median(form.tool);
        std::printf("%-10s %12.1f %12.1f %12.1f %11.3fx %11.3fx\n", form.name, memory, file, tool,
                    memory / tool, file / tool);
    }
    return 0;
}
