// Sealing and opening one provider key's envelope (HKDF of the vault key, AES-256-GCM), the
// work every save and every provider call's key load does besides its SQL.

#include <benchmark/benchmark.h>

#include <string>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace {

using namespace zevadev;

void BM_VaultSealAndOpen(benchmark::State& state) {
    platform::SecretBytes key(32);
    for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(i);
    const std::string secret(static_cast<std::size_t>(state.range(0)), 'k');
    for (auto _ : state) {
        auto sealed = storage::credentials::seal_credential_envelope(
            key.view(), "ws_0123456789abcdef0123456789abcdef", "hunter",
            "cred_0123456789abcdef0123456789abcdef", platform::as_bytes(secret));
        auto opened = storage::credentials::open_credential_envelope(
            key.view(), "ws_0123456789abcdef0123456789abcdef", "hunter",
            "cred_0123456789abcdef0123456789abcdef", sealed->nonce, sealed->ciphertext);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_VaultSealAndOpen)->Arg(40)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
