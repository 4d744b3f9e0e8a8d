#pragma once
// What the build generates from `startup/`: each built-in file Brotli-compressed, with its MIME
// type and size, and the CSP hash sources that apply to every built-in page. The definitions
// are written by tools/embed-assets at build time.

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvane::config::embedded {

struct CompressedAsset {
    std::string_view key;        // the asset path, e.g. "/index.html"
    std::string_view mime_type;
    std::size_t size;            // bytes once decompressed
    std::span<const unsigned char> brotli;
};

[[nodiscard]] std::span<const CompressedAsset> assets();
// "'sha256-<base64>'" of the scripts the built-in pages load.
[[nodiscard]] std::span<const std::string_view> global_csp_hashes();

}  // namespace quorvane::config::embedded
