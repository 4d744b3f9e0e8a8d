// libFuzzer target for the update manifest reader. Beyond "no crash, no leak, no sanitizer
// report" it checks that errors come only as values (nothing thrown) and what must hold for
// every manifest read: its version prints as semantic-version text that reads back to the same
// version, every artifact URL reparses to itself, and choosing an artifact never fails on
// what was read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_updates/manifest.hpp"
#include "url/url.hpp"

namespace {

using namespace quorvane;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

void check_artifact(const desktop_updates::Artifact& artifact, std::string_view input) {
    auto again = url::Url::parse(artifact.url.href());
    if (!again || again->href() != artifact.url.href()) fail("artifact URL does not reparse to itself", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        auto manifest = desktop_updates::read_manifest(input);
        if (!manifest) {
            if (manifest.error().empty()) fail("an error without text", input);
            return 0;
        }
        const auto text = manifest->version.to_string();
        auto reread = support::Version::parse(text);
        if (!reread || !support::identical(*reread, manifest->version)) fail("version does not reread", input);
        if (manifest->platforms.has_value() == manifest->flat.has_value())
            fail("exactly one of platforms and flat must be set", input);
        if (manifest->flat) check_artifact(*manifest->flat, input);
        if (manifest->platforms)
            for (const auto& [key, artifact] : *manifest->platforms) check_artifact(artifact, input);
        const std::vector<std::string> keys = {"linux-x86_64-deb", "linux-x86_64"};
        (void)desktop_updates::artifact_for(*manifest, keys);
    } catch (...) {
        fail("an exception escaped the reader", input);
    }
    return 0;
}
