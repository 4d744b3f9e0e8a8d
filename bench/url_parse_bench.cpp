// Parsing cost of the URLs the shell sees most: the time per iteration is the time per parse.

#include <benchmark/benchmark.h>

#include <string_view>

#include "url/url.hpp"

namespace {

using quorvane::url::Url;

constexpr std::string_view k_dashboard =
    "https://quorvane.com/app/projects/42/boards?view=compact#card-1337";
constexpr std::string_view k_sign_in =
    "https://quorvane.com/oauth/authorize?response_type=code&client_id=com.quorvane.app"
    "&redirect_uri=com.quorvane.app%3A%2F%2Foauth%2Fcallback&scope=openid%20profile"
    "&state=af0ifjsldkj&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
    "&code_challenge_method=S256";
constexpr std::string_view k_callback =
    "com.quorvane.app://oauth/callback?code=SplxlOBeZQQYbYS6WxSbIA&state=af0ifjsldkj";
constexpr std::string_view k_idn_host = "https://bücher.example/katalog?q=stra%C3%9Fe";

void parse(benchmark::State& state, std::string_view input) {
    for (auto _ : state) {
        auto url = Url::parse(input);
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

void BM_ParseDashboard(benchmark::State& state) { parse(state, k_dashboard); }
void BM_ParseSignIn(benchmark::State& state) { parse(state, k_sign_in); }
void BM_ParseCallback(benchmark::State& state) { parse(state, k_callback); }
void BM_ParseIdnHost(benchmark::State& state) { parse(state, k_idn_host); }

void BM_ParseRelativeLink(benchmark::State& state) {
    const Url base = *Url::parse(k_dashboard);
    for (auto _ : state) {
        auto url = Url::parse("../settings/profile?tab=keys", &base);
        benchmark::DoNotOptimize(url);
    }
}

// What a navigation check does after parsing: origin and a few getters.
void BM_ParseAndCompareOrigin(benchmark::State& state) {
    const auto service = Url::parse("https://quorvane.com/")->origin();
    for (auto _ : state) {
        auto url = Url::parse(k_dashboard);
        bool same = url && url->origin() == service;
        benchmark::DoNotOptimize(same);
    }
}

void BM_CopyParsed(benchmark::State& state) {
    const Url url = *Url::parse(k_sign_in);
    for (auto _ : state) {
        Url copy = url;
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(BM_ParseDashboard);
BENCHMARK(BM_ParseSignIn);
BENCHMARK(BM_ParseCallback);
BENCHMARK(BM_ParseIdnHost);
BENCHMARK(BM_ParseRelativeLink);
BENCHMARK(BM_ParseAndCompareOrigin);
BENCHMARK(BM_CopyParsed);

}  // namespace
