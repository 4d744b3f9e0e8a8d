// libFuzzer target for the update check's and the download's handling of HTTP answers: any
// status, declared length (or none), body in pieces of any size, and a transfer that fails
// before or after the head. The transport here answers from the input and, like the real
// clients, stops delivering as soon as a handler says Stop. Beyond "no crash, no sanitizer
// report":
// - the manifest exchange finds an update only for a 2xx other than 204 that completed, with a
//   body within its cap, of a release above this build (or any other with downgrades allowed);
//   it reports no update for a 204; a status outside 2xx or a body past the cap is an error;
// - the download keeps exactly the body delivered, never more than its cap; a 4xx or 5xx, a
//   declared length past the cap (before any of the body is read) or a failed transfer is an
//   error;
// - neither reads the body on past its cap: the handler stops the transfer at the piece that
//   would cross it.
//
// Input layout: a selector byte (manifest or download, downgrades allowed or not), then the
// answer's status, length, piece size, failures and body.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_updates/check.hpp"
#include "desktop_updates/download.hpp"
#include "desktop_updates/manifest.hpp"
#include "http/client.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quorvane;
using desktop_updates::k_manifest_limit;
using desktop_updates::k_size_limit;

using fuzz::fail;

// A long run of one byte, for bodies at and past the caps without building them per input.
std::string_view filler(std::size_t size) {
    static const std::string bytes(k_size_limit + 4096, 'u');
    return std::string_view(bytes).substr(0, size);
}

struct Answer {
    long status = 200;
    std::optional<std::uint64_t> content_length;
    std::size_t piece = 4096;
    std::optional<http::Error> send_error;   // before any response
    std::optional<http::Error> after_error;  // after the body
    std::string body;
    std::size_t bulk = 0;  // a first piece of this many filler bytes, before `body`
};

// Answers one request from the input, recording what the handlers took.
class InputTransport final : public http::Transport {
public:
    explicit InputTransport(const Answer& answer) : m_answer(answer) {}

    std::expected<http::Head, http::Error> get(const http::Request& request, const http::Handlers& handlers,
                                               std::stop_token) override {
        ++requests;
        last_request = request;
        if (m_answer.send_error) return std::unexpected(*m_answer.send_error);
        const http::Head head{.status = m_answer.status, .content_length = m_answer.content_length};
        const auto stopped = std::unexpected(http::Error{http::Error::Kind::Stopped, "stopped"});
        if (handlers.on_head(head) == http::Flow::Stop) return stopped;
        head_continued = true;
        if (m_answer.bulk && !deliver(handlers, filler(m_answer.bulk))) return stopped;
        for (std::size_t at = 0; at < m_answer.body.size(); at += m_answer.piece) {
            if (!deliver(handlers, std::string_view(m_answer.body).substr(at, m_answer.piece))) return stopped;
        }
        if (m_answer.after_error) return std::unexpected(*m_answer.after_error);
        completed = true;
        return head;
    }

    int requests = 0;
    http::Request last_request;
    bool head_continued = false;
    bool completed = false;
    std::size_t taken = 0;                // bytes of pieces the handler went on after
    std::optional<std::size_t> stopped_at;  // the total before the piece the handler stopped at
    std::size_t stopped_piece = 0;          // that piece's size
    std::string delivered;                // the pieces taken, for the download's check

private:
    bool deliver(const http::Handlers& handlers, std::string_view piece) {
        if (handlers.on_body(piece) == http::Flow::Stop) {
            stopped_at = taken;
            stopped_piece = piece.size();
            return false;
        }
        taken += piece.size();
        if (keep_delivered) delivered.append(piece);
        return true;
    }
    const Answer& m_answer;

public:
    bool keep_delivered = false;
};

http::Error error_from(FuzzedDataProvider& in) {
    constexpr std::array kinds = {http::Error::Kind::NotHttps, http::Error::Kind::Timeout, http::Error::Kind::Stopped,
                                  http::Error::Kind::Transfer};
    return http::Error{kinds[in.ConsumeIntegralInRange<std::size_t>(0, kinds.size() - 1)], "transfer failed"};
}

Answer answer_from(FuzzedDataProvider& in, std::size_t cap) {
    Answer answer;
    constexpr std::array<long, 12> statuses = {200, 204, 206, 299, 300, 302, 304, 399, 400, 404, 500, 599};
    const auto pick = in.ConsumeIntegralInRange(0, 15);
    answer.status = pick < 12 ? statuses[static_cast<std::size_t>(pick)] : in.ConsumeIntegral<std::int16_t>();
    if (in.ConsumeBool()) answer.send_error = error_from(in);
    if (in.ConsumeIntegralInRange(0, 3) == 0) answer.after_error = error_from(in);
    answer.piece = in.ConsumeIntegralInRange<std::size_t>(1, 8192);
    // Sizes around the cap, for a filler piece and for declared lengths.
    const auto near_cap = [&] { return cap - 2 + in.ConsumeIntegralInRange<std::size_t>(0, 4); };
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: answer.bulk = near_cap(); break;
        case 1: answer.bulk = in.ConsumeIntegralInRange<std::size_t>(0, 4096); break;
        default: break;
    }
    // The filler's copy past the download's cap would cost a quarter of a gigabyte per input;
    // the exact-cap case is left to the unit tests, the crossing kept here.
    if (cap == k_size_limit && answer.bulk > 4096 && answer.bulk <= cap) answer.bulk = cap + 1;
    const auto length_kind = in.ConsumeIntegralInRange(0, 4);
    answer.body = in.ConsumeRemainingBytesAsString();
    const std::uint64_t size = answer.bulk + answer.body.size();
    switch (length_kind) {
        case 0: break;  // undeclared
        // Around the cap, picked by the size (the input is used up by now); for the download
        // only past it: one within it has the whole buffer reserved at the head, a quarter of a
        // gigabyte per input, and the unit tests hold the exact-cap case.
        case 1: answer.content_length = cap == k_size_limit ? cap + 1 + size % 2 : cap - 2 + size % 5; break;
        case 2: answer.content_length = std::numeric_limits<std::uint64_t>::max() - (size & 3); break;
        default: answer.content_length = size; break;
    }
    return answer;
}

bool successful(long status) { return status >= 200 && status <= 299; }

void manifest_exchange(FuzzedDataProvider& in, bool downgrades) {
    const auto& current = fuzz::built_in_context().package.version;
    const desktop_updates::CheckContext context{
        .manifest_url = desktop_updates::manifest_url(),
        .current = current,
        .platform_keys = {"linux-x86_64-deb", "linux-x86_64"},
        .settings = downgrades ? nlohmann::json{{"allowDowngrades", true}} : nlohmann::json::object(),
        .user_agent = "quorvane-updater/" + current.to_string(),
    };
    const Answer answer = answer_from(in, k_manifest_limit);
    InputTransport transport(answer);
    transport.keep_delivered = answer.bulk == 0;  // a filler piece is no manifest: nothing to reread
    const auto found = desktop_updates::find_update(transport, context, {});

    if (transport.requests != 1) fail("the check did not ask exactly once");
    if (transport.last_request.url != context.manifest_url.href()) fail("the check asked another URL");
    if (transport.taken > k_manifest_limit) fail("the check read the manifest on past its cap");
    if (transport.stopped_at && *transport.stopped_at + transport.stopped_piece <= k_manifest_limit)
        fail("the check stopped a manifest within its cap");
    if (!found) {
        if (found.error().text.empty()) fail("a check error without text");
        return;
    }
    if (answer.send_error) fail("the check answered although the request failed");
    if (answer.status == 204) {
        if (*found) fail("an update found in a 204");
        return;
    }
    if (!successful(answer.status)) fail("a check succeeded on a status outside 2xx", std::to_string(answer.status));
    if (!transport.completed) fail("a check succeeded on a transfer that failed");
    if (transport.taken > k_manifest_limit) fail("a manifest past its cap was read");
    if (!*found) return;
    const auto& update = **found;
    auto version = support::Version::parse(update.version);
    if (!version || !desktop_updates::is_update(*version, current, downgrades))
        fail("an update found that is not one of this build", update.version);
    auto again = url::Url::parse(update.download_url.href());
    if (!again || again->href() != update.download_url.href()) fail("the artifact URL does not reparse to itself");
    if (!transport.keep_delivered) fail("an update found in a body that starts with filler");
    auto reread = desktop_updates::read_manifest(transport.delivered);
    if (!reread) fail("an update found in a manifest that does not read");
}

void download(FuzzedDataProvider& in) {
    static const url::Url artifact = *url::Url::parse("https://quorvane.com/downloads/native-updates/1.3.4/q.deb");
    const Answer answer = answer_from(in, k_size_limit);
    InputTransport transport(answer);
    transport.keep_delivered = answer.bulk == 0;  // a filler piece is never kept whole
    const auto fetched = desktop_updates::fetch_artifact(transport, artifact, {});

    if (transport.requests != 1) fail("the download did not ask exactly once");
    if (transport.taken > k_size_limit) fail("the download read on past its cap");
    if (transport.stopped_at && *transport.stopped_at + transport.stopped_piece <= k_size_limit)
        fail("the download stopped a body within its cap");
    if (answer.content_length && *answer.content_length > k_size_limit && transport.head_continued &&
        answer.status < 400)
        fail("a declared length past the cap went on to the body");
    if (!fetched) {
        if (fetched.error().text.empty()) fail("a download error without text");
        return;
    }
    if (answer.send_error || !transport.completed) fail("a download succeeded on a transfer that failed");
    if (answer.status >= 400 && answer.status <= 599) fail("a download succeeded on a 4xx or 5xx");
    if (fetched->size() > k_size_limit) fail("a download kept more than its cap");
    if (fetched->size() != transport.taken) fail("a download kept other than the body delivered");
    if (transport.keep_delivered && *fetched != transport.delivered) fail("a download changed the body delivered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: manifest_exchange(in, false); break;
        case 1: manifest_exchange(in, true); break;
        case 2: download(in); break;
    }
    return 0;
}
